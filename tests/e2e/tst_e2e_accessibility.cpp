// What a screen reader sees of the real program, end to end through AT-SPI: on a private LAN
// (tools/lan/with-lan --devices 3) with a session bus of the test's own (dbus-run-session), the
// program runs on an Xvfb of the test's own with Qt's accessibility bridge switched on
// (QT_LINUX_ACCESSIBILITY_ALWAYS_ON, as a running screen reader would switch it on), three
// simulated devices answer, and tests/e2e/atspi-read reads the program's tree from the
// accessibility bus with pyatspi, as a screen reader does, before and after Tab and Down move the
// focus into the list and the selection down it, recording the focus and selection events
// meanwhile; and what it reads of a reply whose version holds control characters and a NUL.
#include <QtTest>

#include <memory>
#include <vector>

#include "tests/e2e/E2eSupport.h"
#include "tests/support/PrivateNetns.h"

using namespace e2e;

namespace {

constexpr int StartWait = 30000;  // ms; a program or simulator start under load
constexpr int EventWait = 15000;  // ms; the replies
const QString MainTitle = QStringLiteral("Hadrel-Seekwell");

QString DeviceIp(int device) {
  return LanVariable(QByteArray("SKW_LAN_DEV" + QByteArray::number(device) + "_IP").constData());
}

// The window titled MainTitle among the application's children, or an empty object.
QJsonObject MainWindow(const QJsonObject& application) {
  for (const QJsonValue& window : application.value(QStringLiteral("children")).toArray())
    if (window.toObject().value(QStringLiteral("name")).toString() == MainTitle)
      return window.toObject();
  return {};
}

QJsonArray Children(const QJsonObject& node) {
  return node.value(QStringLiteral("children")).toArray();
}

QStringList States(const QJsonObject& node) {
  QStringList states;
  for (const QJsonValue& state : node.value(QStringLiteral("states")).toArray())
    states << state.toString();
  return states;
}

// The objects of `nodes` as "role: name", for comparing in one go.
QStringList RolesAndNames(const QJsonArray& nodes) {
  QStringList seen;
  for (const QJsonValue& node : nodes)
    seen << node.toObject().value(QStringLiteral("role")).toString() + QStringLiteral(": ") +
                node.toObject().value(QStringLiteral("name")).toString();
  return seen;
}

}  // namespace

class tst_E2eAccessibility : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase();
  void cleanup();

  void screenReaderReadsTheListAndFollowsTheKeyboard();
  void controlCharactersReachNoScreenReader();

 private:
  // Runs atspi-read for the program; the test fails unless it reads the program.
  QJsonObject Read(const QStringList& arguments);
  // Starts the program on the display with its accessibility on and the test's session bus, and
  // waits until its list shows `rows` entries; the test fails when it does not.
  void StartProgram(int rows);

  VirtualDisplay display;
  QTemporaryDir dir;
  std::vector<std::unique_ptr<Device>> devices;
  std::unique_ptr<Program> program;
  QByteArray readerErrors;
};

void tst_E2eAccessibility::StartProgram(int rows) {
  program = std::make_unique<Program>();
  QProcessEnvironment environment =
      DesktopEnvironment(display.Name(), dir.filePath(QStringLiteral("home")), QString());
  environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
                     qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS"));
  environment.insert(QStringLiteral("QT_LINUX_ACCESSIBILITY_ALWAYS_ON"), QStringLiteral("1"));
  program->Start(QStringLiteral(SEEKWELL_PROGRAM), environment);
  QTRY_VERIFY_WITH_TIMEOUT(display.Find(program->Pid(), MainTitle).id != 0 || !program->Running(),
                           StartWait);
  program->window = display.Find(program->Pid(), MainTitle).id;
  QVERIFY2(program->window != 0, program->Errors().constData());
  QTRY_COMPARE_WITH_TIMEOUT(CountLabelledRows(display.Grab(program->window)), rows, EventWait);
}

void tst_E2eAccessibility::initTestCase() {
  RequirePrivateNetworkNamespace();
  QVERIFY2(!LanVariable("SKW_LAN").isEmpty() && !DeviceIp(3).isEmpty(),
           "run inside tools/lan/with-lan --devices 3");
  QVERIFY2(!qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"),
           "run inside dbus-run-session: the accessibility bus is found through the session bus");
  QVERIFY(dir.isValid());
  QString error;
  QVERIFY2(display.Start(&error), qPrintable(error));
}

void tst_E2eAccessibility::cleanup() {
  if (QTest::currentTestFailed()) {
    if (program) qWarning("program, standard error:\n%s", program->Errors().constData());
    qWarning("atspi-read, standard error:\n%s", readerErrors.constData());
    for (const auto& device : devices) qWarning("device log:\n%s", device->Log().constData());
  }
  program.reset();
  devices.clear();
}

QJsonObject tst_E2eAccessibility::Read(const QStringList& arguments) {
  // A reader that could not reach the accessibility bus (started on demand, it may be busy going
  // away or coming up) ends before it found the program or typed a key: it is asked again, a few
  // times. A program missing from a bus that answers fails every time.
  bool finished = false;
  QByteArray output;
  int exitCode = -1;
  QProcess::ExitStatus exitStatus = QProcess::NormalExit;
  for (int attempt = 1; attempt <= 4; ++attempt) {
    QProcess reader;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DISPLAY"), display.Name());
    reader.setProcessEnvironment(environment);
    StartChild(reader, QStringLiteral(SEEKWELL_ATSPI_READ),
               QStringList{QString::number(program->Pid())} + arguments);
    finished = reader.waitForFinished(90000);
    const QByteArray errors = reader.readAllStandardError();
    readerErrors += errors;
    if (!finished) {
      reader.kill();
      reader.waitForFinished();
    }
    output = reader.readAllStandardOutput();
    exitCode = reader.exitCode();
    exitStatus = reader.exitStatus();
    const bool busMissed =
        finished && exitCode != 0 && output.isEmpty() && errors.contains("accessibility bus");
    if (!busMissed) break;
    QThread::sleep(2);
  }
  [&] {
    QVERIFY2(finished, "atspi-read did not finish within 90 s");
    QCOMPARE(exitStatus, QProcess::NormalExit);
    QVERIFY2(exitCode == 0, readerErrors.constData());
  }();
  QJsonParseError parse{};
  const QJsonDocument document = QJsonDocument::fromJson(output, &parse);
  [&] { QVERIFY2(document.isObject(), qPrintable(parse.errorString())); }();
  return document.object();
}

void tst_E2eAccessibility::screenReaderReadsTheListAndFollowsTheKeyboard() {
  // A voice controller, a touch panel and a voice controller.
  const QStringList kinds{QStringLiteral("voice"), QStringLiteral("panel"),
                          QStringLiteral("voice")};
  const QStringList products{QStringLiteral("Hadrel-Parlino"), QStringLiteral("Hadrel-Pandeck"),
                             QStringLiteral("Hadrel-Parlino")};
  QStringList labels;
  for (int device = 1; device <= 3; ++device) {
    devices.push_back(std::make_unique<Device>());
    devices.back()->Start(QStringLiteral(SEEKWELL_SIMULATOR), QStringLiteral("dev%1").arg(device),
                          {QStringLiteral("--device"), QStringLiteral("%1@%2,version=1.%3")
                                                           .arg(kinds[device - 1], DeviceIp(device))
                                                           .arg(device)});
    QTRY_VERIFY_WITH_TIMEOUT(devices.back()->Ready() || !devices.back()->Running(), StartWait);
    QVERIFY2(devices.back()->Ready(), devices.back()->Process().readAllStandardError().constData());
    labels
        << QStringLiteral("%1 [%2 1.%3]").arg(DeviceIp(device), products[device - 1]).arg(device);
  }

  StartProgram(3);
  if (QTest::currentTestFailed()) return;

  // Without a window manager nobody gives the window the keyboard focus but us.
  QVERIFY(Xdotool(display.Name(), {QStringLiteral("windowfocus"), QStringLiteral("--sync"),
                                   QString::number(program->window)}));
  // Tab to the search button, the exit button and the list; Down twice selects the second entry.
  const QJsonObject read =
      Read({QStringLiteral("--keys"), QStringLiteral("Tab"), QStringLiteral("Tab"),
            QStringLiteral("Tab"), QStringLiteral("Down"), QStringLiteral("Down")});
  if (QTest::currentTestFailed()) return;

  // The window holds the two buttons, named with their captions, and the list, in that order.
  const QJsonObject before = MainWindow(read.value(QStringLiteral("before")).toObject());
  QVERIFY2(!before.isEmpty(), QJsonDocument(read).toJson().constData());
  QCOMPARE(RolesAndNames(Children(before)),
           (QStringList{QStringLiteral("push button: Search . . ."),
                        QStringLiteral("push button: Exit"), QStringLiteral("list: ")}));
  // The list holds one list item per entry, named with the entry's label.
  const QJsonObject list = Children(before).at(2).toObject();
  QCOMPARE(list.value(QStringLiteral("childCount")).toInt(), 3);
  QStringList names;
  for (const QJsonValue& entry : Children(list)) {
    const QJsonObject item = entry.toObject();
    QCOMPARE(item.value(QStringLiteral("role")).toString(), QStringLiteral("list item"));
    names << item.value(QStringLiteral("name")).toString();
    const QStringList states = States(item);
    QVERIFY2(states.contains(QStringLiteral("selectable")) &&
                 states.contains(QStringLiteral("focusable")) &&
                 !states.contains(QStringLiteral("selected")),
             qPrintable(states.join(u' ')));
  }
  // In the order the replies arrived, which the simulators do not fix.
  QStringList sorted = names;
  sorted.sort();
  QStringList expected = labels;
  expected.sort();
  QCOMPARE(sorted, expected);

  // Afterwards the list has the focus and its second entry is selected and focused.
  const QJsonObject after = MainWindow(read.value(QStringLiteral("after")).toObject());
  const QJsonObject listAfter = Children(after).at(2).toObject();
  QVERIFY2(States(listAfter).contains(QStringLiteral("focused")),
           qPrintable(States(listAfter).join(u' ')));
  const QJsonArray entriesAfter = Children(listAfter);
  QCOMPARE(entriesAfter.size(), 3);
  for (int row = 0; row < 3; ++row) {
    const QJsonObject item = entriesAfter.at(row).toObject();
    QCOMPARE(item.value(QStringLiteral("name")).toString(), names.at(row));
    const QStringList states = States(item);
    QCOMPARE(states.contains(QStringLiteral("selected")), row == 1);
    QCOMPARE(states.contains(QStringLiteral("focused")), row == 1);
  }

  // The focus went from control to control and then to the entries, as the keys moved it; the
  // selection went to the first entry, then from it to the second.
  QStringList focus;
  QStringList selection;
  for (const QJsonValue& value : read.value(QStringLiteral("events")).toArray()) {
    const QJsonObject event = value.toObject();
    const QString type = event.value(QStringLiteral("event")).toString();
    const QString about = event.value(QStringLiteral("role")).toString() + QStringLiteral(": ") +
                          event.value(QStringLiteral("name")).toString();
    if (type.startsWith(QStringLiteral("focus")))
      focus << about;
    else if (type == QStringLiteral("object:state-changed:selected"))
      selection
          << QStringLiteral("%1 %2").arg(event.value(QStringLiteral("detail")).toInt()).arg(about);
  }
  const QString listItem = QStringLiteral("list item: ");
  QCOMPARE(focus, (QStringList{QStringLiteral("push button: Search . . ."),
                               QStringLiteral("push button: Exit"), QStringLiteral("list: "),
                               listItem + names.at(0), listItem + names.at(1)}));
  QCOMPARE(selection, (QStringList{QStringLiteral("1 ") + listItem + names.at(0),
                                   QStringLiteral("0 ") + listItem + names.at(0),
                                   QStringLiteral("1 ") + listItem + names.at(1)}));
}

// A reply whose version holds an escape sequence, carriage returns and a NUL: the screen reader
// reads the whole label, each control character as U+FFFD, not the label cut at the NUL.
void tst_E2eAccessibility::controlCharactersReachNoScreenReader() {
  QByteArray reply("Here I am\nPN 1.0.4\x1b[201~\rtouch /tmp/pwned\r");
  reply += '\0';
  reply += "after the NUL";
  QFile raw(dir.filePath(QStringLiteral("control-reply.bin")));
  QVERIFY(raw.open(QIODevice::WriteOnly));
  QCOMPARE(raw.write(reply), qint64(reply.size()));
  raw.close();
  devices.push_back(std::make_unique<Device>());
  devices.back()->Start(QStringLiteral(SEEKWELL_SIMULATOR), QStringLiteral("dev1"),
                        {QStringLiteral("--device"),
                         QStringLiteral("voice@%1,raw=%2").arg(DeviceIp(1), raw.fileName())});
  QTRY_VERIFY_WITH_TIMEOUT(devices.back()->Ready() || !devices.back()->Running(), StartWait);
  QVERIFY2(devices.back()->Ready(), devices.back()->Process().readAllStandardError().constData());
  const QChar fffd(QChar::ReplacementCharacter);
  const QString expected = DeviceIp(1) + QStringLiteral(" [Hadrel-Parlino 1.0.4") + fffd +
                           QStringLiteral("[201~") + fffd + QStringLiteral("touch /tmp/pwned") +
                           fffd + fffd + QStringLiteral("after the NUL]");

  StartProgram(1);
  if (QTest::currentTestFailed()) return;

  const QJsonObject read = Read({});
  if (QTest::currentTestFailed()) return;
  const QJsonObject window = MainWindow(read.value(QStringLiteral("before")).toObject());
  QVERIFY2(!window.isEmpty(), QJsonDocument(read).toJson().constData());
  const QJsonArray entries = Children(Children(window).at(2).toObject());
  QCOMPARE(entries.size(), 1);
  QCOMPARE(entries.at(0).toObject().value(QStringLiteral("name")).toString(), expected);
}

QTEST_GUILESS_MAIN(tst_E2eAccessibility)
#include "tst_e2e_accessibility.moc"
