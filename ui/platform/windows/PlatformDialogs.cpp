// The message boxes on Windows: the system's own, MessageBoxIndirectW for the "Error" box and
// MessageBoxW for the "Application Error" box. Their modal loops dispatch the messages of Qt's
// event dispatcher too, so timers and posted calls run while a box is up.
//
// A shown-hook learns of a box by looking for it: a timer, running inside the box's loop, finds
// the dialog window that this thread made since the call, and hands it to the hook once it is
// visible. What the hook reads (title, text, icon, buttons, owner) comes from that window.
#include <windows.h>

#include <QGuiApplication>
#include <QObject>
#include <QTimer>
#include <QWidget>
#include <QWindow>
#include <optional>
#include <set>

#include "ui/platform/Platform.h"

namespace {

const wchar_t* Wide(const QString& text) { return reinterpret_cast<const wchar_t*>(text.utf16()); }

QString WindowText(HWND window) {
  if (!window) return QString();
  const int length = GetWindowTextLengthW(window);
  std::wstring text(std::size_t(length) + 1, L'\0');
  const int read = GetWindowTextW(window, text.data(), length + 1);
  return QString::fromWCharArray(text.data(), read);
}

QString ClassName(HWND window) {
  wchar_t name[64] = {};
  const int read = GetClassNameW(window, name, 64);
  return QString::fromWCharArray(name, read);
}

// The dialog windows (class "#32770") of the calling thread.
std::set<HWND> ThreadDialogs() {
  std::set<HWND> dialogs;
  EnumThreadWindows(
      GetCurrentThreadId(),
      [](HWND window, LPARAM found) -> BOOL {
        if (ClassName(window) == QLatin1String("#32770"))
          reinterpret_cast<std::set<HWND>*>(found)->insert(window);
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&dialogs));
  return dialogs;
}

// The message box's static control that holds its text.
constexpr int TextControlId = 0xFFFF;

class TShownSystemBox final : public TShownBox {
 public:
  TShownSystemBox(HWND box, QObject& life) : box_(box), life_(life) {}

  QString Title() const override { return WindowText(box_); }
  QString Text() const override { return WindowText(GetDlgItem(box_, TextControlId)); }
  // The error icon is the system's shared IDI_HAND icon, set on one of the box's static controls.
  bool ErrorIcon() const override {
    const auto errorIcon = LPARAM(LoadIconW(nullptr, MAKEINTRESOURCEW(32513) /* IDI_HAND */));
    bool found = false;
    for (HWND child : Children())
      if (ClassName(child).compare(QLatin1String("Static"), Qt::CaseInsensitive) == 0 &&
          SendMessageW(child, STM_GETICON, 0, 0) == errorIcon)
        found = true;
    return found;
  }
  QStringList Buttons() const override {
    QStringList captions;
    for (HWND child : Children())
      if (ClassName(child).compare(QLatin1String("Button"), Qt::CaseInsensitive) == 0 &&
          IsWindowVisible(child))
        captions << WindowText(child).remove(u'&');
    return captions;
  }
  QWidget* Owner() const override {
    HWND owner = GetWindow(box_, GW_OWNER);
    return owner ? QWidget::find(WId(owner)) : nullptr;
  }
  QObject& Life() override { return life_; }
  void Confirm() override {
    PostMessageW(box_, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), LPARAM(GetDlgItem(box_, IDOK)));
  }

 private:
  std::vector<HWND> Children() const {
    std::vector<HWND> children;
    EnumChildWindows(
        box_,
        [](HWND child, LPARAM found) -> BOOL {
          reinterpret_cast<std::vector<HWND>*>(found)->push_back(child);
          return TRUE;
        },
        reinterpret_cast<LPARAM>(&children));
    return children;
  }

  HWND box_;
  QObject& life_;
};

// Runs `show` (which shows one box and returns once it is answered). With a hook, a timer inside
// the box's loop finds the new dialog window and hands it to the hook, once.
template <class Show>
void ShowWatched(const TDialogService::ShownHook& hook, Show show) {
  if (!hook) {
    show();
    return;
  }
  QObject life;
  std::optional<TShownSystemBox> shown;  // lives as long as the box: a hook may keep it
  const std::set<HWND> before = ThreadDialogs();
  auto* watch = new QTimer(&life);
  QObject::connect(watch, &QTimer::timeout, &life, [&life, &shown, watch, &before, hook] {
    for (HWND dialog : ThreadDialogs()) {
      if (before.count(dialog) || !IsWindowVisible(dialog)) continue;
      watch->stop();
      shown.emplace(dialog, life);
      hook(*shown);
      return;
    }
  });
  watch->start(5);
  show();
}

// The native window of the top-level window around `owner`, when it has one on the desktop.
HWND OwnerHandle(QWidget* owner) {
  if (!owner || QGuiApplication::platformName() != QLatin1String("windows")) return nullptr;
  QWidget* top = owner->window();
  if (!top->windowHandle()) return nullptr;
  const auto handle = reinterpret_cast<HWND>(top->winId());
  return IsWindow(handle) ? handle : nullptr;
}

}  // namespace

namespace Platform {

void ShowErrorBox(QWidget* owner, const QString& title, const QString& text,
                  const TDialogService::ShownHook& hook) {
  MSGBOXPARAMSW params{};
  params.cbSize = sizeof params;
  params.hwndOwner = OwnerHandle(owner);
  params.lpszText = Wide(text);
  params.lpszCaption = Wide(title);
  params.dwStyle = MB_OK | MB_ICONERROR;
  ShowWatched(hook, [&params] { MessageBoxIndirectW(&params); });
}

void ShowApplicationErrorBox(const QString& title, const QString& text,
                             const TDialogService::ShownHook& hook) {
  ShowWatched(hook, [&] {
    MessageBoxW(nullptr, Wide(text), Wide(title), MB_OK | MB_ICONERROR | MB_TASKMODAL);
  });
}

}  // namespace Platform
