#include "ui/Application.h"

#include <QFileInfo>
#include <array>
#include <utility>

#include "SeekwellConfig.h"
#include "ui/Dialogs.h"
#include "ui/ListBoxAccessible.h"
#include "ui/platform/Platform.h"

namespace {

// Qt keeps referring to the argument list it was given for the life of the application object:
// the program's name, and the window systems to try where the program chooses them.
auto programName = std::to_array(SeekwellConfig::ProgramName);
char platformOption[] = "-platform";
QByteArray platformNames;
int fixedArgumentCount = 1;
char* fixedArguments[] = {programName.data(), nullptr, nullptr, nullptr};

int& FixedArgumentCount() {
  platformNames = Platform::WindowSystems();
  fixedArgumentCount = 1;
  if (!platformNames.isEmpty()) {
    fixedArguments[fixedArgumentCount++] = platformOption;
    fixedArguments[fixedArgumentCount++] = platformNames.data();
  }
  fixedArguments[fixedArgumentCount] = nullptr;
  return fixedArgumentCount;
}

// What the process needs before the application object exists (Platform::PrepareProcess), done on
// the way into QApplication's constructor; the argument count passes through unchanged.
int& PreparedProcess(int& argc) {
  Platform::PrepareProcess();
  return argc;
}

}  // namespace

TApplication::TApplication() : TApplication(FixedArgumentCount(), fixedArguments) {}

TApplication::TApplication(int& argc, char** argv) : QApplication(PreparedProcess(argc), argv) {
  Platform::WindowSystemStarted();
  // Only closing the main window ends the program.
  setQuitOnLastWindowClosed(false);
  // Lets the desktop match the window to its launcher entry and icon.
  setDesktopFileName(QString::fromLatin1(SeekwellConfig::AppId));
  // Assistive technology sees every TListBox as a list of its entries.
  InstallListBoxAccessibility();
  // What escapes an event handler is shown in the "Error" box.
  SetHandlerFailureSink(
      [this](std::exception_ptr failure) { HandleException(std::move(failure)); });
}

TApplication::~TApplication() {
  DestroyForms();
  SetHandlerFailureSink({});
}

TApplication* TApplication::Instance() noexcept {
  return qobject_cast<TApplication*>(QCoreApplication::instance());
}

int TApplication::Run() {
  try {
    for (const auto& create : std::exchange(registered_, {})) create();
  } catch (...) {
    const std::exception_ptr failure = std::current_exception();
    DestroyForms();
    ShowStartupFailure(failure);
    return 1;
  }
  if (forms_.empty()) return 0;
  mainForm_ = forms_.front().widget.get();
  mainForm_->show();
  mainForm_->activateWindow();
  const int status = exec();
  DestroyForms();
  calls_.RunPending();
  return status;
}

void TApplication::Terminate() { QCoreApplication::exit(0); }

void TApplication::DestroyForms() noexcept {
  mainForm_ = nullptr;
  while (!forms_.empty()) {
    Form form = std::move(forms_.back());
    forms_.pop_back();
    form.forget();
    form.widget.reset();
  }
}

bool TApplication::notify(QObject* receiver, QEvent* event) {
  // The program's handlers catch their failures themselves (RunHandler): one that reached here has
  // unwound through Qt's frames, which are built without exceptions and clean nothing up.
  try {
    return QApplication::notify(receiver, event);
  } catch (...) {
    try {
      HandleException(std::current_exception());
    } catch (...) {
      // The error display itself failed; there is nowhere left to show that.
    }
    return false;
  }
}

void TApplication::HandleException(std::exception_ptr failure) {
  ShowException(DescribeFailure(failure));
}

void TApplication::ShowException(const TDisplayedFailure& failure) {
  QWidget* owner = activeWindow() ? activeWindow() : mainForm_;
  TDialogService::ShowError(owner, QStringLiteral("Error"), ErrorBoxText(failure.innermostMessage));
}

void TApplication::ShowStartupFailure(std::exception_ptr failure) {
  const QString module = QFileInfo(applicationFilePath()).fileName();
  TDialogService::ShowApplicationError(QStringLiteral("Application Error"),
                                       ApplicationErrorText(DescribeFailure(failure), module));
}
