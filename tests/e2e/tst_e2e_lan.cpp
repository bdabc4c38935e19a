// The real program end to end, on a private LAN (tools/lan/with-lan --devices 3 --web): this test
// runs in the LAN's host namespace (192.0.2.1) with an Xvfb of its own, starts hadrel-seekwell
// there as a user would, lets hadrel-seekwell-simulator play devices in the device hosts dev1
// (192.0.2.20), dev2 (.21) and dev3 (.22), each of which also serves its web page, and watches the
// window from outside: which rows of the list show a label (read from the window's pixels), and
// which URL the desktop is asked to open when a row is clicked (a BROWSER stand-in behind xdg-open
// records it and fetches the page). Clicking row k and getting the k-th device's page proves the
// order of the list.
#include <QtTest>

#include <chrono>
#include <memory>
#include <vector>

#include "tests/e2e/E2eSupport.h"
#include "tests/support/PrivateNetns.h"

using namespace e2e;

namespace {

constexpr int StartWait = 30000;  // ms; a program or simulator start under load
constexpr int EventWait = 15000;  // ms; a reply, a click, a page
const QString MainTitle = QStringLiteral("Hadrel-Seekwell");

QString DeviceIp(int device) {
  return LanVariable(QByteArray("SKW_LAN_DEV" + QByteArray::number(device) + "_IP").constData());
}

}  // namespace

class tst_E2eLan : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase();
  void init();
  void cleanup();

  void devicesListedInArrivalOrder_data();
  void devicesListedInArrivalOrder();
  void closingEndsWithStatusZero_data();
  void closingEndsWithStatusZero();
  void secondInstanceShowsEmptyListAndNoMessage();
  void floodOfBadDatagramsAddsNothingAndWindowResponds();

 private:
  // Starts a simulator in device host `device`; with `waitReady`, the test fails unless it gets
  // ready.
  Device& StartDevice(int device, const QStringList& arguments, bool waitReady = true);
  void WaitReady(Device& device);
  // Starts the program; the test fails unless its main window is shown.
  Program& StartProgram();
  void WaitWindow(Program& program);
  int Rows(const Program& program) const;
  QStringList Urls() const;  // the URLs the desktop was asked to open
  QStringList Lines(const QString& name) const;
  QByteArray Page(int n) const;
  void ClickRowAndExpectPage(Program& program, int row, int device);
  void ExpectExit(Program& program, int status);

  VirtualDisplay display;
  QTemporaryDir dir;
  QString browser;
  std::vector<std::unique_ptr<Device>> devices;
  std::vector<std::unique_ptr<Program>> programs;
};

void tst_E2eLan::initTestCase() {
  RequirePrivateNetworkNamespace();
  QVERIFY2(!LanVariable("SKW_LAN").isEmpty() && !DeviceIp(3).isEmpty(),
           "run inside tools/lan/with-lan --devices 3 --web");
  QVERIFY(dir.isValid());
  QString error;
  QVERIFY2(display.Start(&error), qPrintable(error));
  display.WatchMaps();
  browser = WriteBrowserStub(dir.path());
}

void tst_E2eLan::init() {
  QDir work(dir.path());
  for (const QString& name : work.entryList(
           {QStringLiteral("urls"), QStringLiteral("openers"), QStringLiteral("page-*")}))
    work.remove(name);
  display.TakeMaps();
  // The pointer rests away from where the windows open, so that no control starts hovered.
  QVERIFY(Xdotool(display.Name(),
                  {QStringLiteral("mousemove"), QStringLiteral("630"), QStringLiteral("470")}));
}

void tst_E2eLan::cleanup() {
  if (QTest::currentTestFailed()) {
    for (const auto& program : programs) {
      qWarning("program %lld, standard error:\n%s", program->Pid(), program->Errors().constData());
      if (program->window)
        display.Grab(program->window)
            .SavePpm(dir.filePath(QStringLiteral("failed-%1.ppm").arg(program->Pid())));
    }
    for (const auto& device : devices) qWarning("device log:\n%s", device->Log().constData());
    dir.setAutoRemove(false);
    qWarning("pictures and the browser's log are kept in %s", qPrintable(dir.path()));
  }
  programs.clear();
  devices.clear();
}

Device& tst_E2eLan::StartDevice(int device, const QStringList& arguments, bool waitReady) {
  devices.push_back(std::make_unique<Device>());
  Device& started = *devices.back();
  started.Start(QStringLiteral(SEEKWELL_SIMULATOR), QStringLiteral("dev%1").arg(device), arguments);
  if (waitReady) WaitReady(started);
  return started;
}

void tst_E2eLan::WaitReady(Device& device) {
  QTRY_VERIFY_WITH_TIMEOUT(device.Ready() || !device.Running(), StartWait);
  QVERIFY2(device.Ready(), device.Process().readAllStandardError().constData());
}

Program& tst_E2eLan::StartProgram() {
  programs.push_back(std::make_unique<Program>());
  Program& program = *programs.back();
  program.Start(QStringLiteral(SEEKWELL_PROGRAM),
                DesktopEnvironment(display.Name(), dir.filePath(QStringLiteral("home")), browser));
  WaitWindow(program);
  return program;
}

void tst_E2eLan::WaitWindow(Program& program) {
  QTRY_VERIFY_WITH_TIMEOUT(display.Find(program.Pid(), MainTitle).id != 0 || !program.Running(),
                           StartWait);
  const TopLevel window = display.Find(program.Pid(), MainTitle);
  QVERIFY2(window.id != 0, program.Errors().constData());
  QCOMPARE(window.geometry.size(), layout::Client);
  program.window = window.id;
}

int tst_E2eLan::Rows(const Program& program) const {
  return CountLabelledRows(display.Grab(program.window));
}

QStringList tst_E2eLan::Urls() const { return Lines(QStringLiteral("urls")); }

QStringList tst_E2eLan::Lines(const QString& name) const {
  QFile file(dir.filePath(name));
  if (!file.open(QIODevice::ReadOnly)) return {};
  return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

QByteArray tst_E2eLan::Page(int n) const {
  QFile file(dir.filePath(QStringLiteral("page-%1.html").arg(n)));
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Points at row `row` of the list, which must show the highlight alone, and clicks it; the desktop
// must be asked to open the page of `device`, and the page fetched from there must be that
// device's.
void tst_E2eLan::ClickRowAndExpectPage(Program& program, int row, int device) {
  const int before = int(Urls().size());
  // A new entry fades in for 0.2 s, and a fade that is still running sets the text colour after the
  // highlight did: point at the entry once its fade has ended.
  QVERIFY(!display.GrabAtRest(program.window, row, EventWait).Empty());
  QVERIFY(PointAt(display.Name(), program.window, layout::RowPoint(row)));
  QList<bool> highlighted(layout::FullRows, false);
  highlighted[row] = true;
  QTRY_COMPARE_WITH_TIMEOUT(HighlightedRows(display.Grab(program.window)), highlighted, EventWait);
  QVERIFY(ClickAt(display.Name(), program.window, layout::RowPoint(row)));
  QTRY_COMPARE_WITH_TIMEOUT(Urls().size(), before + 1, EventWait);
  const QString address = DeviceIp(device);
  QCOMPARE(Urls().last(), QStringLiteral("http://%1/").arg(address));
  // The request went the desktop's way: xdg-open ran the browser.
  QTRY_COMPARE(Lines(QStringLiteral("openers")).size(), before + 1);
  QCOMPARE(Lines(QStringLiteral("openers")).last(), QStringLiteral("xdg-open"));
  QTRY_VERIFY_WITH_TIMEOUT(!Page(before + 1).isEmpty(), EventWait);
  QVERIFY2(Page(before + 1).contains(("<title>Hadrel device " + address + "</title>").toUtf8()),
           Page(before + 1).constData());
}

void tst_E2eLan::ExpectExit(Program& program, int status) {
  QTRY_VERIFY_WITH_TIMEOUT(!program.Running(), EventWait);
  QCOMPARE(program.Process().exitStatus(), QProcess::NormalExit);
  QCOMPARE(program.Process().exitCode(), status);
  const QByteArray errors = program.Errors();
  QVERIFY2(!errors.contains("QThread") && !errors.contains("terminate called"), errors.constData());
}

void tst_E2eLan::devicesListedInArrivalOrder_data() {
  QTest::addColumn<QList<int>>("delays");  // ms before devices 1, 2, 3 answer
  QTest::addColumn<QList<int>>("order");   // the devices in the order the list must show them
  QTest::newRow("answers in reverse address order are listed last address first")
      << QList<int>{1000, 500, 0} << QList<int>{3, 2, 1};
  QTest::newRow("the middle address answering first is listed first")
      << QList<int>{1000, 0, 500} << QList<int>{2, 3, 1};
}

void tst_E2eLan::devicesListedInArrivalOrder() {
  QFETCH(QList<int>, delays);
  QFETCH(QList<int>, order);
  // A voice controller, a touch panel and a voice controller, each answering its own probe once.
  const QStringList kinds{QStringLiteral("voice"), QStringLiteral("panel"),
                          QStringLiteral("voice")};
  QList<Device*> answering;
  for (int device = 1; device <= 3; ++device) {
    answering << &StartDevice(
        device,
        {QStringLiteral("--device"),
         QStringLiteral("%1@%2,version=1.%3").arg(kinds[device - 1], DeviceIp(device)).arg(device),
         QStringLiteral("--delay"), QString::number(delays[device - 1])});
    if (QTest::currentTestFailed()) return;
  }
  Program& program = StartProgram();
  if (QTest::currentTestFailed()) return;

  QTRY_COMPARE_WITH_TIMEOUT(Rows(program), 3, EventWait);
  for (Device* device : answering)
    QTRY_COMPARE_WITH_TIMEOUT(device->CountLines("sent:"), 1, EventWait);
  QCOMPARE(Rows(program), 3);
  // Nothing was pointed at yet: no entry shows the highlight.
  QCOMPARE(HighlightedRows(display.Grab(program.window)), QList<bool>(layout::FullRows, false));

  for (int row = 0; row < 3; ++row) {
    ClickRowAndExpectPage(program, row, order[row]);
    if (QTest::currentTestFailed()) return;
  }
  // Clicking opens pages and changes nothing in the list.
  QCOMPARE(Rows(program), 3);
}

void tst_E2eLan::closingEndsWithStatusZero_data() {
  QTest::addColumn<bool>("exitButton");      // else the desktop's close request
  QTest::addColumn<bool>("keepsAnswering");  // a device sends replies all the while
  QTest::newRow("exit button") << true << false;
  QTest::newRow("close request from the desktop (WM_DELETE_WINDOW)") << false << false;
  QTest::newRow("exit button while a device keeps answering") << true << true;
  QTest::newRow("close request while a device keeps answering") << false << true;
}

void tst_E2eLan::closingEndsWithStatusZero() {
  QFETCH(bool, exitButton);
  QFETCH(bool, keepsAnswering);
  const QString host = LanVariable("SKW_LAN_HOST_IP") + QStringLiteral(":2198");
  Device& device =
      keepsAnswering
          ? StartDevice(
                1,
                {QStringLiteral("--device"), QStringLiteral("voice@") + DeviceIp(1),
                 QStringLiteral("--send"), host, QStringLiteral("--flood"),
                 QStringLiteral("--rate"), QStringLiteral("2000"), QStringLiteral("--count"),
                 QStringLiteral("1000000"), QStringLiteral("--duration"), QStringLiteral("120")},
                false)
          : StartDevice(1, {QStringLiteral("--device"), QStringLiteral("voice@") + DeviceIp(1)});
  if (QTest::currentTestFailed()) return;
  Program& program = StartProgram();
  if (QTest::currentTestFailed()) return;

  if (keepsAnswering) {
    // The list fills and keeps growing below what is shown.
    QTRY_COMPARE_WITH_TIMEOUT(Rows(program), layout::FullRows, EventWait);
  } else {
    QTRY_COMPARE_WITH_TIMEOUT(Rows(program), 1, EventWait);
  }

  const auto asked = std::chrono::steady_clock::now();
  if (exitButton) {
    QVERIFY(ClickAt(display.Name(), program.window, layout::ExitButton));
  } else {
    display.RequestClose(program.window);
  }
  ExpectExit(program, 0);
  if (QTest::currentTestFailed()) return;
  const auto took =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - asked);
  qInfo("the program ended %.0f ms after the close was asked for", took.count());
  if (keepsAnswering) {
    // The device was still sending when the program ended.
    QVERIFY(device.Running());
    QCOMPARE(device.CountLines("done:"), 0);
  }
}

void tst_E2eLan::secondInstanceShowsEmptyListAndNoMessage() {
  Device& device =
      StartDevice(1, {QStringLiteral("--device"), QStringLiteral("voice@") + DeviceIp(1)});
  if (QTest::currentTestFailed()) return;
  Program& first = StartProgram();
  if (QTest::currentTestFailed()) return;
  QTRY_COMPARE_WITH_TIMEOUT(Rows(first), 1, EventWait);
  QCOMPARE(device.CountLines("probe:"), 2);

  Program& second = StartProgram();
  if (QTest::currentTestFailed()) return;
  display.Move(second.window, {layout::Client.width() + 50, 0});
  // Once the second window is drawn like the first (its buttons), its list is shown too: empty.
  const auto buttons = [&](const Program& program) {
    const Picture picture = display.Grab(program.window);
    if (picture.Empty()) return std::vector<std::uint32_t>();
    std::vector<std::uint32_t> band;
    for (int y : {layout::SearchButton.y(), layout::ExitButton.y()})
      for (int x = 0; x < layout::Client.width(); ++x) band.push_back(picture.At(x, y));
    return band;
  };
  QTRY_VERIFY_WITH_TIMEOUT(!buttons(second).empty() && buttons(second) == buttons(first),
                           EventWait);
  QCOMPARE(Rows(second), 0);

  // Its search button tries again, quietly; the first instance's search still works.
  QVERIFY(ClickAt(display.Name(), second.window, layout::SearchButton));
  QVERIFY(ClickAt(display.Name(), first.window, layout::SearchButton));
  QTRY_COMPARE_WITH_TIMEOUT(device.CountLines("probe:"), 4, EventWait);
  QTRY_COMPARE_WITH_TIMEOUT(device.CountLines("sent:"), 2, EventWait);
  QTRY_COMPARE_WITH_TIMEOUT(Rows(first), 1, EventWait);
  QCOMPARE(Rows(second), 0);
  // Only the first instance ever probed: two at its start, two at its search.
  QCOMPARE(device.CountLines("probe:"), 4);

  // No message box at any time: the only windows ever shown are the two main windows.
  for (const MapSeen& map : display.TakeMaps())
    QVERIFY2(map.title == MainTitle,
             qPrintable(QStringLiteral("a window \"%1\" was shown").arg(map.title)));
  int shown = 0;
  for (const TopLevel& window : display.TopLevels()) {
    QCOMPARE(window.title, MainTitle);
    ++shown;
  }
  QCOMPARE(shown, 2);

  QVERIFY(ClickAt(display.Name(), second.window, layout::ExitButton));
  ExpectExit(second, 0);
  QVERIFY(ClickAt(display.Name(), first.window, layout::ExitButton));
  ExpectExit(first, 0);
}

void tst_E2eLan::floodOfBadDatagramsAddsNothingAndWindowResponds() {
  // Datagrams that must never become entries: two too long for the receive buffer that would be
  // accepted if cut to their first part, and replies that the format rejects.
  const auto writeFile = [this](const QString& name, QByteArray data) {
    QFile file(dir.filePath(name));
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(data), data.size());
  };
  QByteArray oversized("Here I am\nPN 6.6.6\n");
  writeFile(QStringLiteral("oversized-8193"), oversized.leftJustified(8193, 'x'));
  writeFile(QStringLiteral("oversized-65507"), oversized.leftJustified(65507, 'y'));
  if (QTest::currentTestFailed()) return;

  // A voice controller answers the search at start-up, once.
  Device& listed =
      StartDevice(2, {QStringLiteral("--device"), QStringLiteral("voice@") + DeviceIp(2),
                      QStringLiteral("--probes"), QStringLiteral("1")});
  if (QTest::currentTestFailed()) return;
  Program& program = StartProgram();
  if (QTest::currentTestFailed()) return;
  QTRY_COMPARE_WITH_TIMEOUT(Rows(program), 1, EventWait);
  QTRY_VERIFY_WITH_TIMEOUT(listed.Done(), EventWait);

  // A device host that only watches for probes: its answers go to a port nobody listens on.
  Device& watcher =
      StartDevice(3, {QStringLiteral("--device"), QStringLiteral("panel@") + DeviceIp(3),
                      QStringLiteral("--reply-port"), QStringLiteral("9")});
  if (QTest::currentTestFailed()) return;

  const QString host = LanVariable("SKW_LAN_HOST_IP") + QStringLiteral(":2198");
  Device& flood = StartDevice(1, {QStringLiteral("--device"),
                                  QStringLiteral("voice@") + DeviceIp(1),
                                  QStringLiteral("--send"),
                                  host,
                                  QStringLiteral("--flood"),
                                  QStringLiteral("--count"),
                                  QStringLiteral("10000000"),
                                  QStringLiteral("--duration"),
                                  QStringLiteral("5"),
                                  QStringLiteral("--raw"),
                                  dir.filePath(QStringLiteral("oversized-8193")),
                                  QStringLiteral("--payload"),
                                  QStringLiteral("Here I am # 2147483648\\nPN 1.0\\n"),
                                  QStringLiteral("--payload"),
                                  QStringLiteral("here I am\\nPN 1.0\\n"),
                                  QStringLiteral("--payload"),
                                  QStringLiteral("Here I am # 12\\r\\nPN 1.0\\r\\n"),
                                  QStringLiteral("--raw"),
                                  dir.filePath(QStringLiteral("oversized-65507")),
                                  QStringLiteral("--payload"),
                                  QStringLiteral(" Here I am\\n"),
                                  QStringLiteral("--payload"),
                                  QStringLiteral("\\xC8ere I am\\n"),
                                  QStringLiteral("--payload"),
                                  QStringLiteral("\\n\\n"),
                                  QStringLiteral("--payload"),
                                  QStringLiteral("Searching prln\\n")});
  if (QTest::currentTestFailed()) return;

  // While the flood lasts, the search button works: the list is emptied and the probes go out.
  const auto clicked = std::chrono::steady_clock::now();
  QVERIFY(ClickAt(display.Name(), program.window, layout::SearchButton));
  QTRY_COMPARE_WITH_TIMEOUT(watcher.CountLines("probe:"), 2, EventWait);
  const auto took =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - clicked);
  QVERIFY2(!flood.Done(), "the flood ended before the search was seen; it proves nothing");
  qInfo("during the flood, the probes of a click arrived within %.0f ms", took.count());
  QTRY_COMPARE_WITH_TIMEOUT(Rows(program), 0, EventWait);

  QTRY_VERIFY_WITH_TIMEOUT(flood.Done(), 30000);
  qInfo("%s", flood.Log().trimmed().split('\n').last().constData());
  // The program works through what its socket had queued.
  QTRY_COMPARE_WITH_TIMEOUT(ReceiveQueueBytes(2198), 0, 30000);
  QCOMPARE(Rows(program), 0);

  // A reply after the flood is listed, alone: the flood added no entry.
  Device& last = StartDevice(3,
                             {QStringLiteral("--device"), QStringLiteral("panel@") + DeviceIp(3),
                              QStringLiteral("--send"), host},
                             false);
  QTRY_COMPARE_WITH_TIMEOUT(Rows(program), 1, EventWait);
  QTRY_VERIFY(!last.Running());
  QCOMPARE(last.Process().exitCode(), 0);
  ClickRowAndExpectPage(program, 0, 3);
  if (QTest::currentTestFailed()) return;
  QCOMPARE(Rows(program), 1);

  QVERIFY(ClickAt(display.Name(), program.window, layout::ExitButton));
  ExpectExit(program, 0);
}

QTEST_GUILESS_MAIN(tst_E2eLan)
#include "tst_e2e_lan.moc"
