// Which window systems the program asks Qt to try on Linux, for each combination of the variables
// that name them: an X server wherever DISPLAY names one (XWayland beside a Wayland compositor
// too), Wayland first where WAYLAND_DISPLAY alone is set, and nothing where the user named a
// platform in QT_QPA_PLATFORM (Qt then takes that one).
#include <QtTest>

#include "ui/platform/Platform.h"

class tst_WindowSystems : public QObject {
  Q_OBJECT

 private slots:
  void cleanup();
  void chosenFromTheEnvironment_data();
  void chosenFromTheEnvironment();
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

QTEST_GUILESS_MAIN(tst_WindowSystems)
#include "tst_windowsystems.moc"
