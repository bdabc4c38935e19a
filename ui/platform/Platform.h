// What the window asks of the operating system, behind a few small functions. The build compiles
// one implementation of them: platform/posix (Linux, through Qt) or platform/windows (the Win32
// calls the program makes there). Everything else in ui/ is the same on both.
#pragma once

#include <QByteArray>
#include <QByteArrayList>
#include <QString>
#include <Qt>

#include "ui/Dialogs.h"

class QWidget;

namespace Platform {

// Runs once per application object, before it exists: what the process needs before any window.
// Windows: the mark that a program of its folder runs (discovery/platform/windows/RunningMark.h),
// COM for the calling (main) thread as a single-threaded apartment, and the windows platform
// plugin told to declare no awareness of display scaling. Linux: where no window system can be
// started, the process ends with one line on standard error naming what was tried, and status 1,
// instead of Qt's abort; Qt's messages meanwhile wait for WindowSystemStarted.
void PrepareProcess();
// The window systems Qt is to try in turn, as its -platform option takes them ("xcb;wayland"), or
// empty to leave the choice to Qt (on Windows, and wherever QT_QPA_PLATFORM names one).
QByteArray WindowSystems();
// Called once the application object exists, and with it the window system.
void WindowSystemStarted();

// Asks the desktop shell to open `url` with the user's default handler; failures are silent.
void OpenUrl(const QString& url);

// The ISO 639 language name of the user's locale, lower-case; "en" when it cannot be had.
QString UserLanguageCode();

// The main window's flags: a title bar and a thin, fixed frame; no window menu, no buttons.
Qt::WindowFlags MainWindowFlags();
// Whether the main window draws its own caption on the window system `platformName`, whose
// compositor offers the globals `globals`: only as a Wayland client of a compositor that offers no
// frames of its own (no zxdg_decoration_manager_v1), where Qt would draw its own frame with
// minimise and maximise buttons. Elsewhere the desktop's frame is the window's.
bool OwnCaption(QStringView platformName, const QByteArrayList& globals);
// Called once the main window's controls exist, before it is first shown: where OwnCaption holds,
// the window's own caption above the client area, and no frame from Qt.
void DecorateMainWindow(QWidget& window);
// Called when the main window is shown, after the toolkit's own handling.
void MainWindowShown(QWidget& window);

// The "Error" box: modal for `owner` (none: the whole application), the error icon, `title`,
// `text` as plain text and one OK button. Returns once it is answered. `hook`, when not empty, is
// called with the box once it is up.
void ShowErrorBox(QWidget* owner, const QString& title, const QString& text,
                  const TDialogService::ShownHook& hook);
// The "Application Error" box: no owner, modal for the whole program, otherwise as above.
void ShowApplicationErrorBox(const QString& title, const QString& text,
                             const TDialogService::ShownHook& hook);

}  // namespace Platform
