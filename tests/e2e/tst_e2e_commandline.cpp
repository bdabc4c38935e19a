// The real program takes nothing from its command line, Qt's own options included: on a private LAN
// with one simulated device (tools/lan/with-lan --devices 1) and an Xvfb of its own, the program is
// started once without arguments and then with each option; every time its window must be the same,
// in title, place, size and every pixel (the search button's caption and the device's entry among
// them, which -reverse would mirror).
#include <QtTest>

#include <memory>

#include "tests/e2e/E2eSupport.h"
#include "tests/support/PrivateNetns.h"

using namespace e2e;

namespace {

constexpr int StartWait = 30000;  // ms; a program or simulator start under load
constexpr int EventWait = 15000;  // ms; a reply, a fade, an exit
const QString MainTitle = QStringLiteral("Hadrel-Seekwell");

}  // namespace

class tst_E2eCommandLine : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase();
  void cleanup();
  void optionsChangeNothing_data();
  void optionsChangeNothing();

 private:
  // Runs the program with `arguments` until its window shows the device's entry at rest, keeps
  // what the window looked like and where it was, and closes it again.
  void Look(const QStringList& arguments, Picture* picture, QRect* geometry);

  VirtualDisplay display;
  QTemporaryDir dir;
  std::unique_ptr<Device> device;
  std::unique_ptr<Program> program;
  Picture plain;
  QRect plainGeometry;
};

void tst_E2eCommandLine::initTestCase() {
  RequirePrivateNetworkNamespace();
  const QString deviceIp = LanVariable("SKW_LAN_DEV1_IP");
  QVERIFY2(!LanVariable("SKW_LAN").isEmpty() && !deviceIp.isEmpty(),
           "run inside tools/lan/with-lan --devices 1");
  QVERIFY(dir.isValid());
  QString error;
  QVERIFY2(display.Start(&error), qPrintable(error));
  // The pointer rests away from where the window opens, so that no control is hovered.
  QVERIFY(Xdotool(display.Name(),
                  {QStringLiteral("mousemove"), QStringLiteral("630"), QStringLiteral("470")}));
  device = std::make_unique<Device>();
  device->Start(
      QStringLiteral(SEEKWELL_SIMULATOR), QStringLiteral("dev1"),
      {QStringLiteral("--device"), QStringLiteral("voice@%1,version=1.0.4").arg(deviceIp)});
  QTRY_VERIFY_WITH_TIMEOUT(device->Ready() || !device->Running(), StartWait);
  QVERIFY2(device->Ready(), device->Process().readAllStandardError().constData());

  Look({}, &plain, &plainGeometry);
}

void tst_E2eCommandLine::cleanup() {
  if (QTest::currentTestFailed() && program)
    qWarning("program standard error:\n%s", program->Errors().constData());
  program.reset();
}

void tst_E2eCommandLine::Look(const QStringList& arguments, Picture* picture, QRect* geometry) {
  program = std::make_unique<Program>();
  program->Start(QStringLiteral(SEEKWELL_PROGRAM),
                 DesktopEnvironment(display.Name(), dir.filePath(QStringLiteral("home")), {}),
                 arguments);
  QTRY_VERIFY_WITH_TIMEOUT(display.Find(program->Pid(), MainTitle).id != 0 || !program->Running(),
                           StartWait);
  const TopLevel window = display.Find(program->Pid(), MainTitle);
  QVERIFY2(window.id != 0, qPrintable(QStringLiteral("no window titled %1 on %2: %3")
                                          .arg(MainTitle, display.Name(),
                                               QString::fromLocal8Bit(program->Errors()))));
  program->window = window.id;
  *geometry = window.geometry;
  // The device's entry, once its fade-in has ended.
  QTRY_COMPARE_WITH_TIMEOUT(CountLabelledRows(display.Grab(window.id)), 1, EventWait);
  *picture = display.GrabAtRest(window.id, 0, EventWait);
  QVERIFY2(!picture->Empty(), "the device's entry never came to rest");

  display.RequestClose(window.id);
  QTRY_VERIFY_WITH_TIMEOUT(!program->Running(), EventWait);
  QCOMPARE(program->Process().exitStatus(), QProcess::NormalExit);
  QCOMPARE(program->Process().exitCode(), 0);
}

void tst_E2eCommandLine::optionsChangeNothing_data() {
  QTest::addColumn<QStringList>("arguments");
  QTest::newRow("-reverse") << QStringList{QStringLiteral("-reverse")};
  QTest::newRow("-qwindowtitle") << QStringList{QStringLiteral("-qwindowtitle"),
                                                QStringLiteral("X")};
  QTest::newRow("-qwindowgeometry")
      << QStringList{QStringLiteral("-qwindowgeometry"), QStringLiteral("400x300+200+100")};
  QTest::newRow("-platform") << QStringList{QStringLiteral("-platform"),
                                            QStringLiteral("offscreen")};
  QTest::newRow("-display of no X server")
      << QStringList{QStringLiteral("-display"), QStringLiteral(":9999")};
  QTest::newRow("words that are no option")
      << QStringList{QStringLiteral("192.0.2.99"), QStringLiteral("--help")};
}

void tst_E2eCommandLine::optionsChangeNothing() {
  QFETCH(QStringList, arguments);
  QVERIFY(!plain.Empty());
  Picture picture;
  QRect geometry;
  Look(arguments, &picture, &geometry);
  if (QTest::currentTestFailed()) return;
  QCOMPARE(geometry, plainGeometry);
  QCOMPARE(picture.width, plain.width);
  QCOMPARE(picture.height, plain.height);
  if (picture.pixels != plain.pixels) {
    const QString path = dir.filePath(QStringLiteral("with-options.ppm"));
    picture.SavePpm(path);
    plain.SavePpm(dir.filePath(QStringLiteral("plain.ppm")));
    dir.setAutoRemove(false);
    QFAIL(qPrintable(
        QStringLiteral("the window looks different; pictures kept in %1").arg(dir.path())));
  }
}

QTEST_GUILESS_MAIN(tst_E2eCommandLine)
#include "tst_e2e_commandline.moc"
