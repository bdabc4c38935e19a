// The desktop on Linux: the shell through Qt, the locale from the environment, the window's frame
// through the window manager's hints.
#include <QDesktopServices>
#include <QGuiApplication>
#include <QLayout>
#include <QUrl>
#include <QWidget>
#include <QWindow>

#include "ui/Lang.h"
#include "ui/layout/WindowLayout.h"
#include "ui/platform/Platform.h"
#include "ui/platform/posix/WaylandCaption.h"

namespace Platform {

void OpenUrl(const QString& url) { QDesktopServices::openUrl(QUrl(url, QUrl::TolerantMode)); }

QString UserLanguageCode() { return LangIDFromLocaleName(MessagesLocaleName()); }

Qt::WindowFlags MainWindowFlags() {
  return Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint;
}

bool OwnCaption(QStringView platformName, const QByteArrayList& globals) {
  return platformName.startsWith(QLatin1String("wayland")) &&
         !globals.contains(QByteArrayLiteral("zxdg_decoration_manager_v1"));
}

// Where the compositor draws frames (KWin, Sway, ...) Qt asks it for one, and the window keeps its
// fixed size in it. Where it draws none (Weston, GNOME's mutter) Qt would draw its own, with
// minimise and maximise buttons and the title cut short; the window then has none from Qt and draws
// its own caption above the unchanged client area. The compositor's globals are read only as a
// Wayland client.
void DecorateMainWindow(QWidget& window) {
  const QString platform = QGuiApplication::platformName();
  if (!platform.startsWith(QLatin1String("wayland"))) return;
  if (!OwnCaption(platform, WaylandCaption::CompositorGlobals())) return;
  window.setWindowFlag(Qt::FramelessWindowHint);
  new TWaylandCaption(window);
  if (QLayout* layout = window.layout())
    layout->setContentsMargins(0, TWaylandCaption::CaptionHeight, 0, 0);
  window.setFixedSize(WindowLayout::ClientWidth,
                      WindowLayout::ClientHeight + TWaylandCaption::CaptionHeight);
}

// On X11 the native window's flags become the Motif hints, which name both the decorations and the
// functions that the window manager may offer. The title-bar-only flags allow moving and resizing
// alone, and window managers that honour the hints (KWin; IceWM for Alt+F4; fvwm when told to)
// then refuse the desktop's close request. The close function is added on the native window only,
// before it is mapped: through the widget, Qt would add the window menu along with it. The
// decorations stay a title bar and a border, without window menu or buttons; whether a window
// manager shows a close box of its own for a window that may be closed is its choice. On other
// platforms the flag would bring a system menu, so there the flags stay as they are.
void MainWindowShown(QWidget& window) {
  QWindow* native = window.windowHandle();
  if (native && QGuiApplication::platformName() == QLatin1String("xcb"))
    native->setFlags(native->flags() | Qt::WindowCloseButtonHint);
}

}  // namespace Platform
