// The real program end to end on the shapes of network met on site, where the routing table alone
// does not lead a limited broadcast to every device. Each shape needs a LAN of its own, built by
// tools/lan/with-lan, and each test runs alone in it (CMake names the test function, and the row
// of devicesListedAndPagesOpen):
//
//   devicesListedAndPagesOpen, one row per shape, one device on each LAN:
//     no gateway                 --devices 1 --web --no-gateway
//         the host has no default route, only the on-link route of its one LAN
//     two LANs                   --devices 1 --second-lan 1 --web
//         the host is on two LANs; the default route leads to the first, the second
//         (198.51.100.0/24) is reached by its on-link route alone
//     one LAN through two links  --devices 1 --web --second-link
//         the host reaches its one LAN through two interfaces (eth0 192.0.2.1 and eth1 192.0.2.2,
//         as a docked laptop by cable and Wi-Fi); the probes must reach the device once each
//     two link-local links       --devices 1 --second-lan 1 --web --link-local
//         the host is on two links without DHCP, both numbered from 169.254.0.0/16 (eth0
//         169.254.10.1, eth1 169.254.20.1); each link's device must get the probes and be listed
//   laterLinkDeviceFoundOnNextSearch  --devices 1 --second-lan 1 --second-lan-down --web
//       as two LANs, but the second LAN's link comes up while the program runs
//
// As in tst_e2e_lan, the program runs in the LAN's host namespace with an Xvfb of its own, the
// simulator plays one device in each device host (dev1 on the first LAN, dev2 on the second), and
// a BROWSER stand-in behind xdg-open records which page the desktop is asked to open and fetches
// it.
#include <QtTest>

#include <memory>
#include <vector>

#include "tests/e2e/E2eSupport.h"
#include "tests/support/PrivateNetns.h"

using namespace e2e;

namespace {

constexpr int StartWait = 30000;  // ms; a program or simulator start under load
constexpr int EventWait = 15000;  // ms; a reply, a click, a page
const QString MainTitle = QStringLiteral("Hadrel-Seekwell");
const QString ErrorTitle = QStringLiteral("Application Error");

QString DeviceVariable(int device, const char* what) {
  return LanVariable(
      QByteArray("SKW_LAN_DEV" + QByteArray::number(device) + "_" + what).constData());
}
QString DeviceIp(int device) { return DeviceVariable(device, "IP"); }
QString PageUrl(int device) { return QStringLiteral("http://%1/").arg(DeviceIp(device)); }

}  // namespace

class tst_E2eField : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase();
  void cleanup();

  void devicesListedAndPagesOpen_data();
  void devicesListedAndPagesOpen();
  void laterLinkDeviceFoundOnNextSearch();

 private:
  // Starts a voice controller in device host `device`, which answers every search; the test fails
  // unless it gets ready.
  Device& StartDevice(int device);
  void WaitReady(Device& device);
  // Starts the program; the test fails unless its main window is shown.
  Program& StartProgram();
  void WaitWindow(Program& program);
  int Rows(const Program& program) const;
  QStringList Lines(const QString& name) const;
  // Clicks each of the first `rows` rows of the list in turn; every click must open a page in the
  // browser whose contents belong to the address of its URL, except for the URLs in `unreached`,
  // which the host cannot reach (their URL alone is checked). Gives the URLs opened, sorted.
  void ClickRows(Program& program, int rows, const QStringList& unreached, QStringList* opened);
  // ClickRows, then the test fails unless the URLs opened are `urls` (sorted).
  void ExpectPages(Program& program, const QStringList& urls, const QStringList& unreached = {});
  // The probes that device `device` received: each must have come from `host`, port 2198.
  int ProbesFrom(Device& device, const QString& host);
  // The probes that device `device` received with `text` as their printed contents.
  int ProbesReading(Device& device, const QByteArray& text);
  void ExitWithStatusZero(Program& program);

  VirtualDisplay display;
  QTemporaryDir dir;
  QString browser;
  std::vector<std::unique_ptr<Device>> devices;
  std::unique_ptr<Program> program;
};

void tst_E2eField::initTestCase() {
  RequirePrivateNetworkNamespace();
  QVERIFY2(!LanVariable("SKW_LAN").isEmpty() && !DeviceIp(1).isEmpty(),
           "run inside tools/lan/with-lan (see the head of this file for the options)");
  QVERIFY(dir.isValid());
  QString error;
  QVERIFY2(display.Start(&error), qPrintable(error));
  display.WatchMaps();
  browser = WriteBrowserStub(dir.path());
  // The pointer rests away from where the window opens, so that no control starts hovered.
  QVERIFY(Xdotool(display.Name(),
                  {QStringLiteral("mousemove"), QStringLiteral("630"), QStringLiteral("470")}));
}

void tst_E2eField::cleanup() {
  if (QTest::currentTestFailed()) {
    if (program) {
      qWarning("program standard error:\n%s", program->Errors().constData());
      if (program->window)
        display.Grab(program->window).SavePpm(dir.filePath(QStringLiteral("failed.ppm")));
    }
    for (const auto& device : devices) qWarning("device log:\n%s", device->Log().constData());
    dir.setAutoRemove(false);
    qWarning("the picture and the browser's log are kept in %s", qPrintable(dir.path()));
  }
  program.reset();
  devices.clear();
}

Device& tst_E2eField::StartDevice(int device) {
  devices.push_back(std::make_unique<Device>());
  Device& started = *devices.back();
  started.Start(QStringLiteral(SEEKWELL_SIMULATOR), QStringLiteral("dev%1").arg(device),
                {QStringLiteral("--device"),
                 QStringLiteral("voice@%1,version=1.%2").arg(DeviceIp(device)).arg(device)});
  WaitReady(started);
  return started;
}

void tst_E2eField::WaitReady(Device& device) {
  QTRY_VERIFY_WITH_TIMEOUT(device.Ready() || !device.Running(), StartWait);
  QVERIFY2(device.Ready(), device.Process().readAllStandardError().constData());
}

Program& tst_E2eField::StartProgram() {
  program = std::make_unique<Program>();
  program->Start(QStringLiteral(SEEKWELL_PROGRAM),
                 DesktopEnvironment(display.Name(), dir.filePath(QStringLiteral("home")), browser));
  WaitWindow(*program);
  return *program;
}

void tst_E2eField::WaitWindow(Program& started) {
  // A start-up failure shows its box instead of the window: say so at once.
  const auto shown = [&](const QString& title) {
    return display.Find(started.Pid(), title).id != 0;
  };
  QTRY_VERIFY_WITH_TIMEOUT(shown(MainTitle) || shown(ErrorTitle) || !started.Running(), StartWait);
  QVERIFY2(!shown(ErrorTitle),
           qPrintable(QStringLiteral("the program showed \"%1\" at start-up; standard error:\n%2")
                          .arg(ErrorTitle, QString::fromLocal8Bit(started.Errors()))));
  const TopLevel window = display.Find(started.Pid(), MainTitle);
  QVERIFY2(window.id != 0, started.Errors().constData());
  QCOMPARE(window.geometry.size(), layout::Client);
  started.window = window.id;
}

int tst_E2eField::Rows(const Program& shown) const {
  return CountLabelledRows(display.Grab(shown.window));
}

QStringList tst_E2eField::Lines(const QString& name) const {
  QFile file(dir.filePath(name));
  if (!file.open(QIODevice::ReadOnly)) return {};
  return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

void tst_E2eField::ClickRows(Program& shown, int rows, const QStringList& unreached,
                             QStringList* opened) {
  const int before = int(Lines(QStringLiteral("urls")).size());
  for (int row = 0; row < rows; ++row) {
    // A new entry fades in, and a fade that is still running sets the text colour after the
    // highlight did: point at the entry once its fade has ended, then click it.
    QVERIFY(!display.GrabAtRest(shown.window, row, EventWait).Empty());
    QList<bool> highlighted(layout::FullRows, false);
    highlighted[row] = true;
    QVERIFY(PointAt(display.Name(), shown.window, layout::RowPoint(row)));
    QTRY_COMPARE_WITH_TIMEOUT(HighlightedRows(display.Grab(shown.window)), highlighted, EventWait);
    QVERIFY(ClickAt(display.Name(), shown.window, layout::RowPoint(row)));
    const int n = before + row + 1;
    QTRY_COMPARE_WITH_TIMEOUT(Lines(QStringLiteral("urls")).size(), n, EventWait);
    const QString url = Lines(QStringLiteral("urls")).last();
    *opened << url;
    QFile page(dir.filePath(QStringLiteral("page-%1.html").arg(n)));
    if (unreached.contains(url)) {
      // The browser tries the page and gives up, its error on standard error; the click is done
      // with once it has, as with a page that comes.
      const QString error = dir.filePath(QStringLiteral("page-%1.err").arg(n));
      QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(error).size() > 0 || page.exists(), EventWait);
      continue;
    }
    // The page came from that address, over whichever LAN it is on.
    QTRY_VERIFY_WITH_TIMEOUT(page.exists(), EventWait);
    QVERIFY(page.open(QIODevice::ReadOnly));
    const QByteArray html = page.readAll();
    const QString address = QUrl(url).host();
    QVERIFY2(html.contains(("<title>Hadrel device " + address + "</title>").toUtf8()),
             qPrintable(url + QStringLiteral(":\n") + QString::fromUtf8(html)));
  }
  opened->sort();
}

void tst_E2eField::ExpectPages(Program& shown, const QStringList& urls,
                               const QStringList& unreached) {
  QStringList opened;
  ClickRows(shown, int(urls.size()), unreached, &opened);
  if (QTest::currentTestFailed()) return;
  QStringList expected = urls;
  expected.sort();
  QCOMPARE(opened, expected);
}

int tst_E2eField::ProbesFrom(Device& device, const QString& host) {
  int probes = 0;
  const QByteArray from = " from " + host.toUtf8() + ":2198 ";
  for (const QByteArray& line : device.Log().split('\n')) {
    if (!line.startsWith("probe:")) continue;
    if (!line.contains(from)) {
      qWarning("a probe from elsewhere: %s", line.constData());
      return -1;
    }
    ++probes;
  }
  return probes;
}

int tst_E2eField::ProbesReading(Device& device, const QByteArray& text) {
  int probes = 0;
  const QByteArray contents = " bytes \"" + text + "\" from ";
  for (const QByteArray& line : device.Log().split('\n'))
    if (line.startsWith("probe:") && line.contains(contents)) ++probes;
  return probes;
}

void tst_E2eField::ExitWithStatusZero(Program& shown) {
  // Nothing but the main window was shown. (A map's title is read now, so while the window lives.)
  for (const MapSeen& map : display.TakeMaps())
    QVERIFY2(map.title == MainTitle,
             qPrintable(QStringLiteral("a window \"%1\" was shown").arg(map.title)));
  QVERIFY(ClickAt(display.Name(), shown.window, layout::ExitButton));
  QTRY_VERIFY_WITH_TIMEOUT(!shown.Running(), EventWait);
  QCOMPARE(shown.Process().exitStatus(), QProcess::NormalExit);
  QCOMPARE(shown.Process().exitCode(), 0);
}

void tst_E2eField::devicesListedAndPagesOpen_data() {
  // The LAN's shape, as with-lan describes it in its variables: each must have the value given
  // (empty: unset).
  QTest::addColumn<QStringList>("shape");
  QTest::addColumn<QString>("options");  // with-lan's options that make the shape
  QTest::addColumn<int>("lans");         // LANs the host is on, each with one device
  QTest::addColumn<bool>("secondLink");  // the host reaches its first LAN through two links
  // The devices whose pages the host reaches, the first ones; the others' clicks hand their URLs
  // to the desktop, but the host's routing table leads elsewhere.
  QTest::addColumn<int>("reached");

  QTest::newRow("no gateway, the LAN of the on-link route alone is searched")
      << QStringList{"SKW_LAN_GATEWAY=0", "SKW_LAN2_DEVICES="}
      << QStringLiteral("--devices 1 --web --no-gateway") << 1 << false << 1;
  QTest::newRow("two LANs, the second one by its on-link route alone, devices of both listed")
      << QStringList{"SKW_LAN2_DEVICES=1", "SKW_LAN2_LINK=up", "SKW_LAN_DEV2_LAN=2"}
      << QStringLiteral("--devices 1 --second-lan 1 --web") << 2 << false << 2;
  QTest::newRow("one LAN through two links, its device probed and listed once")
      << QStringList{"SKW_LAN2_DEVICES=", "SKW_LAN_HOST_CARRIER=1"}
      << QStringLiteral("--devices 1 --web --second-link") << 1 << true << 1;
  // Both links lie in 169.254.0.0/16, and the host's two on-link routes to it have the same
  // metric: its routing table sends a limited broadcast, and a page request to either link's
  // device, out of eth0 alone (tools/lan's own test shows it). The probes must reach both links;
  // the second device's page stays out of the host's reach, whatever the program does.
  QTest::newRow("two links with link-local addresses, the device of each listed")
      << QStringList{"SKW_LAN_LINK_LOCAL=1", "SKW_LAN2_DEVICES=1", "SKW_LAN_DEV2_LAN=2"}
      << QStringLiteral("--devices 1 --second-lan 1 --web --link-local") << 2 << false << 1;
}

void tst_E2eField::devicesListedAndPagesOpen() {
  QFETCH(QStringList, shape);
  QFETCH(QString, options);
  QFETCH(int, lans);
  QFETCH(bool, secondLink);
  QFETCH(int, reached);

  const QString runInside = QStringLiteral("run inside tools/lan/with-lan ") + options;
  for (const QString& variable : shape) {
    const QString name = variable.section(QLatin1Char('='), 0, 0);
    QVERIFY2(LanVariable(name.toLatin1().constData()) == variable.section(QLatin1Char('='), 1),
             qPrintable(runInside));
  }
  if (secondLink) {
    // Both links reach the LAN, and both on-link routes to 192.0.2.0/24 have the kernel's metric
    // 0: the lower interface index decides, which is eth0's (the LAN makes it first). So both
    // probes leave through eth0 alone, from the host's address there, 192.0.2.1, never from
    // 192.0.2.2.
    const QString secondName = LanVariable("SKW_LAN_SECOND_LINK_IF");
    QVERIFY2(!secondName.isEmpty(), qPrintable(runInside));
    const LinkState first = ReadLinkState(QStringLiteral("eth0"));
    const LinkState second = ReadLinkState(secondName);
    QVERIFY2(first.up && first.carrier && second.up && second.carrier,
             "both of the host's links to the LAN must be up and have a carrier");
    QVERIFY2(first.index < second.index,
             qPrintable(QStringLiteral("eth0 has index %1, %2 has %3: eth0 must come first")
                            .arg(first.index)
                            .arg(secondName)
                            .arg(second.index)));
  }
  // Device n is on LAN n; the host's address on each LAN.
  const QStringList hosts = {LanVariable("SKW_LAN_HOST_IP"), LanVariable("SKW_LAN2_HOST_IP")};
  std::vector<Device*> started;
  QStringList pages;
  QStringList unreached;
  for (int device = 1; device <= lans; ++device) {
    started.push_back(&StartDevice(device));
    if (QTest::currentTestFailed()) return;
    pages << PageUrl(device);
    if (device > reached) unreached << PageUrl(device);
  }
  Program& shown = StartProgram();
  if (QTest::currentTestFailed()) return;

  // Each device answers one of the two probes: one row each.
  QTRY_COMPARE_WITH_TIMEOUT(Rows(shown), lans, EventWait);
  for (Device* device : started)
    QTRY_COMPARE_WITH_TIMEOUT(device->CountLines("sent:"), 1, EventWait);
  // Each LAN got both probes once, from the host's own address on it and the discovery port.
  for (int n = 0; n < lans; ++n) {
    Device& device = *started[std::size_t(n)];
    QCOMPARE(ProbesFrom(device, hosts[n]), 2);
    QCOMPARE(ProbesReading(device, "Searching pndk\\n"), 1);
    QCOMPARE(ProbesReading(device, "Searching prln\\n"), 1);
  }
  ExpectPages(shown, pages, unreached);
  if (QTest::currentTestFailed()) return;
  // Seconds later, with the pages open: no probe came meanwhile (through a second link or else),
  // each device answered once, and the list still shows each once.
  for (int n = 0; n < lans; ++n) {
    Device& device = *started[std::size_t(n)];
    QCOMPARE(ProbesFrom(device, hosts[n]), 2);
    QCOMPARE(device.CountLines("sent:"), 1);
  }
  QCOMPARE(Rows(shown), lans);
  ExitWithStatusZero(shown);
}

void tst_E2eField::laterLinkDeviceFoundOnNextSearch() {
  QVERIFY2(LanVariable("SKW_LAN2_DEVICES") == QLatin1String("1") &&
               LanVariable("SKW_LAN2_LINK") == QLatin1String("down") &&
               DeviceVariable(2, "LAN") == QLatin1String("2"),
           "run inside tools/lan/with-lan --devices 1 --second-lan 1 --second-lan-down --web");
  Device& first = StartDevice(1);
  if (QTest::currentTestFailed()) return;
  Device& second = StartDevice(2);
  if (QTest::currentTestFailed()) return;
  Program& shown = StartProgram();
  if (QTest::currentTestFailed()) return;

  // At start-up the second LAN's link is down: only the first LAN's device is listed.
  QTRY_COMPARE_WITH_TIMEOUT(Rows(shown), 1, EventWait);
  QTRY_COMPARE_WITH_TIMEOUT(first.CountLines("sent:"), 1, EventWait);
  QCOMPARE(ProbesFrom(first, LanVariable("SKW_LAN_HOST_IP")), 2);
  ExpectPages(shown, {PageUrl(1)});
  if (QTest::currentTestFailed()) return;
  QCOMPARE(second.CountLines("probe:"), 0);

  // The link comes up (lan link returns once it carries datagrams); the next search finds both.
  QProcess link;
  link.setProcessChannelMode(QProcess::ForwardedChannels);
  StartChild(link, LanVariable("SKW_LAN_TOOL"),
             {QStringLiteral("link"), LanVariable("SKW_LAN"), QStringLiteral("host"),
              LanVariable("SKW_LAN2_HOST_IF"), QStringLiteral("up")});
  QVERIFY(link.waitForFinished(StartWait));
  QCOMPARE(link.exitCode(), 0);
  QVERIFY(ClickAt(display.Name(), shown.window, layout::SearchButton));
  QTRY_COMPARE_WITH_TIMEOUT(second.CountLines("sent:"), 1, EventWait);
  QTRY_COMPARE_WITH_TIMEOUT(first.CountLines("sent:"), 2, EventWait);
  QTRY_COMPARE_WITH_TIMEOUT(Rows(shown), 2, EventWait);
  // The second device got the probes of the new search alone: none of start-up's waited for it.
  QCOMPARE(ProbesFrom(second, LanVariable("SKW_LAN2_HOST_IP")), 2);
  QCOMPARE(ProbesFrom(first, LanVariable("SKW_LAN_HOST_IP")), 4);
  ExpectPages(shown, {PageUrl(1), PageUrl(2)});
  if (QTest::currentTestFailed()) return;
  ExitWithStatusZero(shown);
}

QTEST_GUILESS_MAIN(tst_E2eField)
#include "tst_e2e_field.moc"
