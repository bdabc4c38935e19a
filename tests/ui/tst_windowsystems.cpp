// Which window systems the program asks Qt to try on Linux, for each combination of the variables
// that name them: an X server wherever DISPLAY names one (XWayland beside a Wayland compositor
// too), Wayland first where WAYLAND_DISPLAY alone is set, and nothing where the user named a
// platform in QT_QPA_PLATFORM (Qt then takes that one). And where the window draws its own caption:
// as a Wayland client of a compositor that offers no frames of its own.
#include <QtTest>

#include "ui/platform/Platform.h"

class tst_WindowSystems : public QObject {
  Q_OBJECT

 private slots:
  void cleanup();
  void chosenFromTheEnvironment_data();
  void chosenFromTheEnvironment();
  void ownCaptionWhereTheCompositorDrawsNoFrames_data();
  void ownCaptionWhereTheCompositorDrawsNoFrames();
};

namespace {

constexpr const char* Variables[] = {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"};

void Set(const char* name, const QByteArray& value) {
  if (value.isNull())
    qunsetenv(name);
  else
    qputenv(name, value);
}

}  // namespace

void tst_WindowSystems::cleanup() {
  for (const char* name : Variables) qunsetenv(name);
}

void tst_WindowSystems::chosenFromTheEnvironment_data() {
  QTest::addColumn<QByteArray>("platform");  // QT_QPA_PLATFORM; null: unset
  QTest::addColumn<QByteArray>("display");
  QTest::addColumn<QByteArray>("wayland");
  QTest::addColumn<QByteArray>("tried");
  const QByteArray unset;
  QTest::newRow("X11 session") << unset << QByteArray(":0") << unset << QByteArray("xcb;wayland");
  QTest::newRow("Wayland session with XWayland")
      << unset << QByteArray(":0") << QByteArray("wayland-0") << QByteArray("xcb;wayland");
  QTest::newRow("Wayland session without XWayland")
      << unset << unset << QByteArray("wayland-0") << QByteArray("wayland;xcb");
  QTest::newRow("DISPLAY empty beside WAYLAND_DISPLAY")
      << unset << QByteArray("") << QByteArray("wayland-0") << QByteArray("wayland;xcb");
  QTest::newRow("nothing set") << unset << unset << unset << QByteArray("xcb;wayland");
  QTest::newRow("the user's QT_QPA_PLATFORM=wayland beside XWayland")
      << QByteArray("wayland") << QByteArray(":0") << QByteArray("wayland-0") << QByteArray();
  QTest::newRow("the user's QT_QPA_PLATFORM=xcb without DISPLAY")
      << QByteArray("xcb") << unset << QByteArray("wayland-0") << QByteArray();
  QTest::newRow("QT_QPA_PLATFORM empty: not a choice")
      << QByteArray("") << unset << QByteArray("wayland-0") << QByteArray("wayland;xcb");
}

void tst_WindowSystems::chosenFromTheEnvironment() {
  QFETCH(QByteArray, platform);
  QFETCH(QByteArray, display);
  QFETCH(QByteArray, wayland);
  QFETCH(QByteArray, tried);
  Set("QT_QPA_PLATFORM", platform);
  Set("DISPLAY", display);
  Set("WAYLAND_DISPLAY", wayland);
  QCOMPARE(Platform::WindowSystems(), tried);
}

void tst_WindowSystems::ownCaptionWhereTheCompositorDrawsNoFrames_data() {
  QTest::addColumn<QString>("platform");  // the platform plugin Qt started
  QTest::addColumn<QByteArrayList>("globals");
  QTest::addColumn<bool>("own");
  // What the compositors offer, in part: Weston 10 and mutter no decoration manager; KWin and Sway
  // offer one.
  const QByteArrayList weston{"wl_compositor", "wl_shm",    "xdg_wm_base",
                              "wl_seat",       "wl_output", "weston_desktop_shell"};
  const QByteArrayList kwin{"wl_compositor", "xdg_wm_base", "zxdg_decoration_manager_v1",
                            "org_kde_kwin_server_decoration_manager", "wl_seat"};
  QTest::newRow("Wayland, no frames offered (Weston)")
      << QStringLiteral("wayland") << weston << true;
  QTest::newRow("Wayland, frames offered (KWin)") << QStringLiteral("wayland") << kwin << false;
  QTest::newRow("wayland-egl, no frames offered")
      << QStringLiteral("wayland-egl") << weston << true;
  QTest::newRow("Wayland, only KDE's older decoration protocol")
      << QStringLiteral("wayland")
      << QByteArrayList{"wl_compositor", "xdg_wm_base", "org_kde_kwin_server_decoration_manager"}
      << true;
  QTest::newRow("Wayland, no globals read")
      << QStringLiteral("wayland") << QByteArrayList{} << true;
  QTest::newRow("X11 (XWayland too): the desktop's frame")
      << QStringLiteral("xcb") << weston << false;
  QTest::newRow("offscreen") << QStringLiteral("offscreen") << QByteArrayList{} << false;
  QTest::newRow("a name like the global is not a platform")
      << QStringLiteral("zxdg_decoration_manager_v1") << weston << false;
}

void tst_WindowSystems::ownCaptionWhereTheCompositorDrawsNoFrames() {
  QFETCH(QString, platform);
  QFETCH(QByteArrayList, globals);
  QFETCH(bool, own);
  QCOMPARE(Platform::OwnCaption(platform, globals), own);
}

QTEST_GUILESS_MAIN(tst_WindowSystems)
#include "tst_windowsystems.moc"
