// The application object: start-up, the event loop with its posted-call service, the error display.
// Failures never cross Qt's event loop: they end in the error display.
//
//   TApplication Application;
//   Application.CreateForm(HadrelPandeckSeekwell);  // registers; nothing is created yet
//   return Application.Run();  // creates, shows, runs; 0, or 1 after a failed start
#pragma once

#include <QApplication>
#include <QWidget>
#include <exception>
#include <functional>
#include <memory>
#include <vector>

#include "discovery/PostedCalls.h"
#include "ui/Failures.h"
#include "ui/PostedCallNotifier.h"
#include "ui/RunHandler.h"

class TApplication : public QApplication {
  Q_OBJECT

 public:
  // The program's application object. The program reads no command line: Qt is given a fixed
  // argument list (the program's name, and the window systems to try as Platform::WindowSystems
  // names them), so none of Qt's own options (-reverse, -qwindowtitle, -platform, -style, ...)
  // reach the window from the user.
  TApplication();
  // On the given arguments, which Qt reads (tests pass their own). Both constructors prepare the
  // process before Qt's application object exists (Platform::PrepareProcess: on Windows COM for the
  // main thread and no declared awareness of display scaling; on Linux status 1 and one line where
  // no window system starts), and make every TListBox answer
  // assistive technology as a list of its entries (InstallListBoxAccessibility).
  TApplication(int& argc, char** argv);
  ~TApplication() override;

  // The running application object, or none.
  static TApplication* Instance() noexcept;

  // Calls that listener threads hand to the main thread. The event loop runs them as soon as it is
  // woken, also inside modal message boxes (TPostedCallNotifier).
  TPostedCallService& PostedCalls() noexcept { return calls_; }

  // Registers a window class to be created by Run, which makes `reference` name the window while
  // it exists. The class is constructed with the posted-call service.
  template <class TForm>
  void CreateForm(TForm*& reference) {
    registered_.push_back([this, &reference] {
      reference = nullptr;
      auto form = std::make_unique<TForm>(calls_);
      reference = form.get();
      forms_.push_back(Form{std::move(form), [&reference] { reference = nullptr; }});
    });
  }

  // Creates the registered windows, shows the first (the main window), runs the event loop until
  // Terminate, destroys the windows and returns 0. A failure while it creates them ends start-up
  // instead: the half-made window is gone, the "Application Error" box names the failure, and Run
  // returns 1.
  int Run();
  // Ends the event loop once the event in hand has been handled.
  void Terminate();
  QWidget* MainForm() const noexcept { return mainForm_; }

  // The error display: the "Error" box for a failure that escaped one of the program's event
  // handlers, which run through RunHandler (RunHandler.h) so that it is caught before it could
  // unwind through Qt's own frames; the program runs on.
  void HandleException(std::exception_ptr failure);
  void ShowException(const TDisplayedFailure& failure);

  // Shows anything else that escapes the handling of an event in the "Error" box too, as a last
  // resort.
  bool notify(QObject* receiver, QEvent* event) override;

 private:
  struct Form {
    std::unique_ptr<QWidget> widget;
    std::function<void()> forget;  // sets the global reference back to none
  };

  void ShowStartupFailure(std::exception_ptr failure);
  void DestroyForms() noexcept;

  TPostedCallService calls_;
  TPostedCallNotifier wake_{calls_};  // declared after calls_, so it goes first
  std::vector<std::function<void()>> registered_;
  std::vector<Form> forms_;
  QWidget* mainForm_ = nullptr;
};
