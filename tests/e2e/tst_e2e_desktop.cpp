// The real program as the desktop sees it, in a private network namespace with a route that leads
// nowhere (tools/lan/netns-run), on Xvfbs of its own: the window-manager hints it sets, read from
// outside with xprop, and the desktop's close request under a window manager that honours those
// hints as KWin does (fvwm told to obey the Motif functions and decorations): the task bar's close
// command (wmctrl -c, a _NET_CLOSE_WINDOW request) and Alt+F4 must each end the program with
// status 0.
#include <QtTest>

#include <memory>

#include "tests/e2e/E2eSupport.h"
#include "tests/support/PrivateNetns.h"

using namespace e2e;

namespace {

constexpr int StartWait = 30000;  // ms; a program or window manager start under load
constexpr int EventWait = 15000;  // ms
const QString MainTitle = QStringLiteral("Hadrel-Seekwell");

// The Motif hints' bits (the property _MOTIF_WM_HINTS: flags, functions, decorations, ...).
namespace mwm {
constexpr unsigned long HintsFunctions = 1 << 0;
constexpr unsigned long HintsDecorations = 1 << 1;
constexpr unsigned long FuncAll = 1 << 0;  // when set, the other function bits are the ones denied
constexpr unsigned long FuncMove = 1 << 2;
constexpr unsigned long FuncMaximize = 1 << 4;
constexpr unsigned long FuncClose = 1 << 5;
constexpr unsigned long DecorAll = 1 << 0;
constexpr unsigned long DecorBorder = 1 << 1;
constexpr unsigned long DecorTitle = 1 << 3;
constexpr unsigned long DecorMenu = 1 << 4;
constexpr unsigned long DecorMinimize = 1 << 5;
constexpr unsigned long DecorMaximize = 1 << 6;
}  // namespace mwm

struct ToolRun {
  int status = -1;  // -1: did not start, crashed or timed out
  QString out;
};

// Runs an X client tool on `display` and gathers its standard output.
ToolRun RunTool(const QString& display, const QString& program, const QStringList& arguments) {
  QProcess tool;
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert(QStringLiteral("DISPLAY"), display);
  tool.setProcessEnvironment(environment);
  tool.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  StartChild(tool, program, arguments);
  ToolRun run;
  if (!tool.waitForFinished(10000)) {
    tool.kill();
    tool.waitForFinished(1000);
    return run;
  }
  if (tool.exitStatus() == QProcess::NormalExit) run.status = tool.exitCode();
  run.out = QString::fromLocal8Bit(tool.readAllStandardOutput());
  return run;
}

// The numbers of a property as xprop prints it ("NAME = 0x3, 0x26, 0xe, 0x0, 0x0").
QList<unsigned long> Numbers(const QString& line) {
  QList<unsigned long> numbers;
  const qsizetype at = line.indexOf(QLatin1Char('='));
  if (at < 0) return numbers;
  for (const QString& field : line.mid(at + 1).split(QLatin1Char(','), Qt::SkipEmptyParts)) {
    bool ok = false;
    const unsigned long value = field.trimmed().toULong(&ok, 0);
    if (!ok) return {};
    numbers.append(value);
  }
  return numbers;
}

}  // namespace

class tst_E2eDesktop : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase();
  void cleanup();
  void cleanupTestCase();

  void hintsAskForTitleBarAndAllowClosing();
  void closeRequestUnderWindowManagerEndsWithStatusZero_data();
  void closeRequestUnderWindowManagerEndsWithStatusZero();

 private:
  // Starts fvwm on `managed` obeying the Motif hints; the test fails unless it takes the screen.
  void StartWindowManager();
  // The program's window on `managed` as a task bar lists it (wmctrl -lp), or 0.
  unsigned long ManagedWindow(qint64 pid) const;
  void ExpectExit(Program& program, int status);

  VirtualDisplay bare;     // no window manager: the hints as the program leaves them
  VirtualDisplay managed;  // fvwm, once StartWindowManager has run
  QProcess windowManager;
  QTemporaryDir dir;
  std::unique_ptr<Program> program;
};

void tst_E2eDesktop::initTestCase() {
  RequirePrivateNetworkNamespace();
  QVERIFY(dir.isValid());
  QString error;
  QVERIFY2(bare.Start(&error), qPrintable(error));
  QVERIFY2(managed.Start(&error), qPrintable(error));
}

void tst_E2eDesktop::cleanup() {
  if (QTest::currentTestFailed() && program)
    qWarning("program standard error:\n%s", program->Errors().constData());
  program.reset();
}

void tst_E2eDesktop::cleanupTestCase() {
  if (windowManager.state() == QProcess::NotRunning) return;
  windowManager.kill();
  windowManager.waitForFinished(3000);
}

void tst_E2eDesktop::ExpectExit(Program& program, int status) {
  QTRY_VERIFY_WITH_TIMEOUT(!program.Running(), EventWait);
  QCOMPARE(program.Process().exitStatus(), QProcess::NormalExit);
  QCOMPARE(program.Process().exitCode(), status);
}

// A title bar and a border, no window menu and no buttons asked for; moving and closing allowed,
// maximising not; the size fixed at the client size.
void tst_E2eDesktop::hintsAskForTitleBarAndAllowClosing() {
  program = std::make_unique<Program>();
  program->Start(QStringLiteral(SEEKWELL_PROGRAM),
                 DesktopEnvironment(bare.Name(), dir.filePath(QStringLiteral("home")), {}));
  QTRY_VERIFY_WITH_TIMEOUT(bare.Find(program->Pid(), MainTitle).id != 0 || !program->Running(),
                           StartWait);
  program->window = bare.Find(program->Pid(), MainTitle).id;
  QVERIFY2(program->window != 0, program->Errors().constData());

  const ToolRun xprop =
      RunTool(bare.Name(), QStringLiteral(SEEKWELL_XPROP),
              {QStringLiteral("-id"), QString::number(program->window),
               QStringLiteral("_MOTIF_WM_HINTS"), QStringLiteral("WM_NORMAL_HINTS")});
  QCOMPARE(xprop.status, 0);
  const QStringList lines = xprop.out.split(QLatin1Char('\n'));
  const auto motifLine = std::find_if(lines.begin(), lines.end(), [](const QString& line) {
    return line.startsWith(QLatin1String("_MOTIF_WM_HINTS"));
  });
  QVERIFY2(motifLine != lines.end(), qPrintable(xprop.out));
  const QList<unsigned long> hints = Numbers(*motifLine);
  QVERIFY2(hints.size() == 5, qPrintable(*motifLine));
  const unsigned long flags = hints[0], functions = hints[1], decorations = hints[2];

  QVERIFY2(flags & mwm::HintsFunctions, qPrintable(*motifLine));
  QVERIFY2(!(functions & mwm::FuncAll), qPrintable(*motifLine));  // the bits name what is allowed
  QVERIFY2(functions & mwm::FuncClose, qPrintable(*motifLine));
  QVERIFY2(functions & mwm::FuncMove, qPrintable(*motifLine));
  QVERIFY2(!(functions & mwm::FuncMaximize), qPrintable(*motifLine));

  QVERIFY2(flags & mwm::HintsDecorations, qPrintable(*motifLine));
  QVERIFY2(!(decorations & mwm::DecorAll), qPrintable(*motifLine));
  QVERIFY2(decorations & mwm::DecorTitle, qPrintable(*motifLine));
  QVERIFY2(decorations & mwm::DecorBorder, qPrintable(*motifLine));
  QVERIFY2(!(decorations & (mwm::DecorMenu | mwm::DecorMinimize | mwm::DecorMaximize)),
           qPrintable(*motifLine));

  QVERIFY2(xprop.out.contains(QLatin1String("program specified minimum size: 250 by 289")),
           qPrintable(xprop.out));
  QVERIFY2(xprop.out.contains(QLatin1String("program specified maximum size: 250 by 289")),
           qPrintable(xprop.out));

  bare.RequestClose(program->window);
  ExpectExit(*program, 0);
}

void tst_E2eDesktop::StartWindowManager() {
  if (windowManager.state() != QProcess::NotRunning) return;
  // fvwm by default ignores the Motif hints; told to obey them, it refuses to close a window whose
  // hints deny closing, for the task bar's request and for its own key binding alike.
  const QString config = dir.filePath(QStringLiteral("fvwm.config"));
  QFile file(config);
  QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
  file.write(
      "Style * MWMFunctions, MWMDecor, MWMButtons\n"
      "Key F4 A M Close\n");
  file.close();
  const QString home = dir.filePath(QStringLiteral("wm-home"));
  QVERIFY(QDir().mkpath(home));
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert(QStringLiteral("DISPLAY"), managed.Name());
  environment.insert(QStringLiteral("HOME"), home);
  environment.insert(QStringLiteral("FVWM_USERDIR"), home);
  windowManager.setProcessEnvironment(environment);
  windowManager.setProcessChannelMode(QProcess::MergedChannels);
  windowManager.setStandardOutputFile(dir.filePath(QStringLiteral("fvwm.log")));
  StartChild(windowManager, QStringLiteral(SEEKWELL_FVWM), {QStringLiteral("-f"), config});
  QVERIFY2(windowManager.waitForStarted(10000), qPrintable(windowManager.errorString()));
  // A window manager that has taken the screen announces itself on the root window.
  const auto announced = [&] {
    const ToolRun run =
        RunTool(managed.Name(), QStringLiteral(SEEKWELL_WMCTRL), {QStringLiteral("-m")});
    return run.status == 0 && run.out.contains(QLatin1String("Name:"));
  };
  QTRY_VERIFY_WITH_TIMEOUT(announced() || windowManager.state() != QProcess::Running, StartWait);
  QVERIFY2(windowManager.state() == QProcess::Running, "fvwm ended; see fvwm.log");
}

unsigned long tst_E2eDesktop::ManagedWindow(qint64 pid) const {
  // "0x00a00006  0 4242   host Hadrel-Seekwell": window, desktop, process, machine, title.
  const ToolRun list =
      RunTool(managed.Name(), QStringLiteral(SEEKWELL_WMCTRL), {QStringLiteral("-lp")});
  if (list.status != 0) return 0;
  for (const QString& line : list.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
    const QStringList fields = line.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    if (fields.size() >= 5 && fields[2].toLongLong() == pid &&
        fields.mid(4).join(QLatin1Char(' ')) == MainTitle)
      return fields[0].toULong(nullptr, 0);
  }
  return 0;
}

void tst_E2eDesktop::closeRequestUnderWindowManagerEndsWithStatusZero_data() {
  QTest::addColumn<QStringList>("wmctrl");   // the task bar's close, by window title
  QTest::addColumn<QStringList>("xdotool");  // keys pressed in the active window
  QTest::newRow("task bar's close command (wmctrl -c, _NET_CLOSE_WINDOW)")
      << QStringList{QStringLiteral("-F"), QStringLiteral("-c"), MainTitle} << QStringList{};
  QTest::newRow("Alt+F4") << QStringList{}
                          << QStringList{QStringLiteral("key"), QStringLiteral("alt+F4")};
}

void tst_E2eDesktop::closeRequestUnderWindowManagerEndsWithStatusZero() {
  QFETCH(QStringList, wmctrl);
  QFETCH(QStringList, xdotool);
  StartWindowManager();
  if (QTest::currentTestFailed()) return;

  program = std::make_unique<Program>();
  program->Start(QStringLiteral(SEEKWELL_PROGRAM),
                 DesktopEnvironment(managed.Name(), dir.filePath(QStringLiteral("home")), {}));
  QTRY_VERIFY_WITH_TIMEOUT(ManagedWindow(program->Pid()) != 0 || !program->Running(), StartWait);
  program->window = ManagedWindow(program->Pid());
  QVERIFY2(program->window != 0, program->Errors().constData());

  if (!wmctrl.isEmpty()) {
    QCOMPARE(RunTool(managed.Name(), QStringLiteral(SEEKWELL_WMCTRL), wmctrl).status, 0);
  } else {
    // The window manager gives the window the focus; the keys then go where a user's would.
    QVERIFY(Xdotool(managed.Name(), {QStringLiteral("windowactivate"), QStringLiteral("--sync"),
                                     QString::number(program->window)}));
    QVERIFY(Xdotool(managed.Name(), xdotool));
  }
  ExpectExit(*program, 0);
}

QTEST_GUILESS_MAIN(tst_E2eDesktop)
#include "tst_e2e_desktop.moc"
