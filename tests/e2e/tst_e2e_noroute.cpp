// The real program end to end when no network can carry its broadcast: run with an Xvfb of its own
// in a private network namespace where sending the first probe fails at start-up. The main window
// must never be shown; the "Application Error" box appears instead, and confirming it ends the
// program with status 1. What the box says is read as a screen reader reads it
// (tests/e2e/atspi-read over AT-SPI; the test runs inside dbus-run-session, and the program with
// Qt's accessibility bridge on): it must name the failure to send, "Socket Error # 101" and
// "Network is unreachable.". Two such namespaces:
//
//   tools/lan/netns-run --no-route
//       nothing but lo
//   tools/lan/with-lan --devices 1 --no-gateway --no-carrier
//       the host's only LAN link, eth0, is up but has no carrier (its cable pulled out), and there
//       is no default route: the program must not send out of a link that drops what it is given,
//       and the routing table has no way for a limited broadcast either
#include <QJsonObject>
#include <QtTest>

#include <algorithm>

#include "tests/e2e/E2eSupport.h"
#include "tests/support/PrivateNetns.h"

using namespace e2e;

class tst_E2eNoRoute : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase();
  void cleanup();
  void startUpFailureShowsApplicationErrorThenEndsWithStatusOne_data();
  void startUpFailureShowsApplicationErrorThenEndsWithStatusOne();

 private:
  VirtualDisplay display;
  QTemporaryDir dir;
  std::unique_ptr<Program> program;
};

void tst_E2eNoRoute::initTestCase() {
  RequirePrivateNetworkNamespace();
  QVERIFY2(!qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"),
           "run inside dbus-run-session: the box is read over the accessibility bus");
  if (!LanVariable("SKW_LAN").isEmpty()) {
    QVERIFY2(LanVariable("SKW_LAN_HOST_CARRIER") == QLatin1String("0") &&
                 LanVariable("SKW_LAN_GATEWAY") == QLatin1String("0") &&
                 LanVariable("SKW_LAN2_DEVICES").isEmpty() &&
                 LanVariable("SKW_LAN_SECOND_LINK_IF").isEmpty(),
             "on a LAN, run inside tools/lan/with-lan --devices 1 --no-gateway --no-carrier");
    // The link is there and up, only its carrier is missing.
    const LinkState link = ReadLinkState(QStringLiteral("eth0"));
    QVERIFY2(link.exists && link.up && !link.carrier, "eth0 must be up without a carrier");
  }
  QVERIFY(dir.isValid());
  QString error;
  QVERIFY2(display.Start(&error), qPrintable(error));
  display.WatchMaps();
}

void tst_E2eNoRoute::cleanup() {
  if (QTest::currentTestFailed() && program)
    qWarning("program standard error:\n%s", program->Errors().constData());
  program.reset();
}

void tst_E2eNoRoute::startUpFailureShowsApplicationErrorThenEndsWithStatusOne_data() {
  QTest::addColumn<QStringList>("answer");  // xdotool commands after focusing the box
  QTest::newRow("Enter confirms the box")
      << QStringList{QStringLiteral("key"), QStringLiteral("Return")};
  QTest::newRow("Space on its OK button confirms the box")
      << QStringList{QStringLiteral("key"), QStringLiteral("space")};
}

void tst_E2eNoRoute::startUpFailureShowsApplicationErrorThenEndsWithStatusOne() {
  QFETCH(QStringList, answer);
  display.TakeMaps();
  program = std::make_unique<Program>();
  QProcessEnvironment environment =
      DesktopEnvironment(display.Name(), dir.filePath(QStringLiteral("home")), {});
  // The program reads no environment: a variable that asks for boxes to be answered unattended
  // (as the test build does, tests/ui/AnsweredBoxes.h) changes nothing, the box waits for the user.
  environment.insert(QStringLiteral("SEEKWELL_ANSWER_MESSAGE_BOXES"), QStringLiteral("1"));
  environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
                     qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS"));
  environment.insert(QStringLiteral("QT_LINUX_ACCESSIBILITY_ALWAYS_ON"), QStringLiteral("1"));
  program->Start(QStringLiteral(SEEKWELL_PROGRAM), environment);
  const QString boxTitle = QStringLiteral("Application Error");
  QTRY_VERIFY_WITH_TIMEOUT(display.Find(program->Pid(), boxTitle).id != 0 || !program->Running(),
                           30000);
  const TopLevel box = display.Find(program->Pid(), boxTitle);
  QVERIFY2(box.id != 0, program->Errors().constData());
  QVERIFY(program->Running());  // it waits for the box to be confirmed

  QList<MapSeen> maps = display.TakeMaps();
  QVERIFY(!maps.isEmpty());
  // The box gets a picture: more than one colour, so it was drawn. Mapping comes before the first
  // paint, so the picture is awaited.
  const auto drawn = [&] {
    const Picture picture = display.Grab(box.id);
    return !picture.Empty() &&
           std::any_of(picture.pixels.begin(), picture.pixels.end(),
                       [&](std::uint32_t p) { return p != picture.pixels.front(); });
  };
  QTRY_VERIFY_WITH_TIMEOUT(drawn(), 10000);

  // The box names the failure: the sending socket's error and its reason, on lines of their own.
  QString error;
  const QJsonObject read = ReadAccessibleTree(QStringLiteral(SEEKWELL_ATSPI_READ), program->Pid(),
                                              display.Name(), &error);
  QVERIFY2(!read.isEmpty(), qPrintable(error));
  const QStringList labels =
      AccessibleNames(read.value(QStringLiteral("before")).toObject(), QStringLiteral("label"));
  const bool named = std::any_of(labels.begin(), labels.end(), [](const QString& text) {
    return text.contains(QStringLiteral("\r\nSocket Error # 101\r\nNetwork is unreachable.\r\n"));
  });
  QVERIFY2(named,
           qPrintable(QStringLiteral("the box's labels: ") + labels.join(QStringLiteral(" | "))));

  // Without a window manager nobody gives the box the keyboard focus but us.
  QVERIFY(Xdotool(display.Name(), QStringList{QStringLiteral("windowfocus"),
                                              QStringLiteral("--sync"), QString::number(box.id)} +
                                      answer));
  QTRY_VERIFY_WITH_TIMEOUT(!program->Running(), 15000);
  QCOMPARE(program->Process().exitStatus(), QProcess::NormalExit);
  QCOMPARE(program->Process().exitCode(), 1);

  // The main window was never shown: the box is the only window the program ever mapped.
  maps += display.TakeMaps();
  for (const MapSeen& map : maps)
    QVERIFY2(map.title == boxTitle,
             qPrintable(QStringLiteral("a window \"%1\" was shown").arg(map.title)));
}

QTEST_GUILESS_MAIN(tst_E2eNoRoute)
#include "tst_e2e_noroute.moc"
