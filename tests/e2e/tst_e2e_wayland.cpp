// The real program in a Wayland session, on a private LAN with three simulated devices
// (tools/lan/with-lan --devices 1 --addresses-per-device 3: one simulator plays all three, so that
// they answer in one order). Weston 10 runs on an Xvfb of the test's own (its x11 backend, which
// gives it a pointer for xdotool to drive), in a runtime folder of its own, with XWayland where a
// case needs it; what its output shows is read from that Xvfb. The window must look exactly as it
// does on a plain X server, whether the program took XWayland (DISPLAY beside WAYLAND_DISPLAY) or
// ran as a Wayland client (WAYLAND_DISPLAY alone), must not maximise, and must end with status 0
// when closed from its frame. Weston draws no frames for Wayland clients: there the window draws
// its own caption above the client area, compared with the caption drawn here the same way. Where
// no window system can be started, the program prints one line naming what it tried and ends with
// status 1.
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QtTest>

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>

#include "tests/e2e/E2eSupport.h"
#include "tests/support/PrivateNetns.h"
#include "ui/platform/posix/WaylandCaption.h"

using namespace e2e;

namespace {

constexpr int StartWait = 30000;  // ms; a program, compositor or simulator start under load
constexpr int EventWait = 15000;  // ms; a reply, a fade, a click, an exit
const QString MainTitle = QStringLiteral("Hadrel-Seekwell");
const QString WaylandSocket = QStringLiteral("wayland-e2e");
constexpr QSize Output{640, 480};
// Weston's panel along the top of its output, and a point on it, where no window goes: the
// pointer rests there between clicks.
constexpr int PanelHeight = 32;
constexpr QPoint Rest{320, 12};
// The window's own caption as a Wayland client of Weston, above the client area: a point of its
// title, and its close box, from the client area's top left.
constexpr int CaptionHeight = TWaylandCaption::CaptionHeight;
constexpr QPoint CaptionTitle{40, -CaptionHeight / 2};
const QPoint CaptionClose =
    TWaylandCaption::CloseBox(layout::Client.width()).center() - QPoint(0, CaptionHeight);
// How far a drag on the caption moves the pointer.
constexpr QPoint Drag{60, 40};
// The same for the frame of Weston's window manager for X (XWayland's windows): a point of its
// title bar, and its close box.
constexpr QPoint XWaylandFrameTitle{40, -14};
constexpr QPoint XWaylandFrameClose{236, -14};

// Where `part` is found in `whole`, pixel for pixel, or nothing.
std::optional<QPoint> Locate(const Picture& whole, const Picture& part) {
  if (whole.Empty() || part.Empty()) return std::nullopt;
  for (int y = 0; y + part.height <= whole.height; ++y)
    for (int x = 0; x + part.width <= whole.width; ++x) {
      bool same = true;
      for (int py = 0; py < part.height && same; ++py)
        for (int px = 0; px < part.width && same; ++px)
          same = whole.At(x + px, y + py) == part.At(px, py);
      if (same) return QPoint(x, y);
    }
  return std::nullopt;
}

// Weston on an X display, its Wayland socket in a runtime folder of its own.
class Weston {
 public:
  ~Weston() {
    if (process_.state() == QProcess::NotRunning) return;
    process_.terminate();
    if (!process_.waitForFinished(5000)) {
      process_.kill();
      process_.waitForFinished(3000);
    }
  }

  // Starts it on `x` with its files in `dir`, and waits until its output is on `x` and its socket
  // (and XWayland's, with `xwayland`) accepts clients.
  bool Start(VirtualDisplay& x, const QString& dir, bool xwayland, QString* error) {
    runtime_ = QDir(dir).filePath(QStringLiteral("runtime"));
    log_ = QDir(dir).filePath(QStringLiteral("weston.log"));
    QDir().mkpath(runtime_);
    QFile::setPermissions(runtime_, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
    environment.insert(QStringLiteral("DISPLAY"), x.Name());
    environment.insert(QStringLiteral("HOME"), dir);
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime_);
    process_.setProcessEnvironment(environment);
    process_.setProcessChannelMode(QProcess::MergedChannels);
    process_.setStandardOutputFile(QDir(dir).filePath(QStringLiteral("weston.out")));
    QStringList arguments{QStringLiteral("--backend=x11-backend.so"),
                          QStringLiteral("--use-pixman"),
                          QStringLiteral("--width=%1").arg(Output.width()),
                          QStringLiteral("--height=%1").arg(Output.height()),
                          QStringLiteral("--socket=") + WaylandSocket,
                          QStringLiteral("--idle-time=0"),
                          QStringLiteral("--no-config"),
                          QStringLiteral("--log=") + log_};
    if (xwayland) arguments << QStringLiteral("--xwayland");
    StartChild(process_, QStringLiteral(SEEKWELL_WESTON), arguments);
    if (!process_.waitForStarted(10000)) {
      *error = QStringLiteral("weston did not start: %1 (tools/setup-deps installs it)")
                   .arg(process_.errorString());
      return false;
    }
    const auto ready = [&] {
      if (!QFileInfo::exists(QDir(runtime_).filePath(WaylandSocket))) return false;
      if (!OutputWindow(x) || !PanelShown(x)) return false;
      if (!xwayland) return true;
      QFile file(log_);
      if (!file.open(QIODevice::ReadOnly)) return false;
      const QByteArray log = file.readAll();
      const QByteArray marker = "xserver listening on display ";
      const qsizetype at = log.indexOf(marker);
      if (at < 0) return false;
      const qsizetype end = log.indexOf('\n', at);
      xwayland_ =
          QString::fromLatin1(log.mid(at + marker.size(), end - at - marker.size())).trimmed();
      return !xwayland_.isEmpty();
    };
    QDeadlineTimer deadline(StartWait);
    while (!ready() && !deadline.hasExpired() && process_.state() == QProcess::Running)
      QTest::qWait(50);
    if (!ready()) {
      *error = QStringLiteral("weston did not come up; see %1").arg(log_);
      return false;
    }
    // Its x11 backend moves its own pointer by the X pointer's moves, from its output's top left
    // at start, and holds it inside the output: once the X pointer has gone to the output's top
    // left too, the two stay together.
    for (const QPoint corner : {QPoint(1, 1), QPoint(0, 0)})
      if (!PointAt(x.Name(), OutputWindow(x), corner)) {
        *error = QStringLiteral("xdotool cannot move the pointer");
        return false;
      }
    return true;
  }

  // The X window that shows Weston's output.
  unsigned long OutputWindow(const VirtualDisplay& x) const {
    for (const TopLevel& window : x.TopLevels())
      if (window.pid == process_.processId() || window.title.startsWith(QLatin1String("Weston")))
        if (window.geometry.size() == Output) return window.id;
    return 0;
  }

  // Whether the desktop shell's panel is up: dark along its bottom row, across the output's width,
  // over a lighter background. Windows that open before it are placed under where it goes.
  bool PanelShown(const VirtualDisplay& x) const {
    const Picture output = x.Grab(OutputWindow(x));
    if (output.width != Output.width() || output.height != Output.height()) return false;
    const auto dark = [&](int px, int py) {
      const std::uint32_t rgb = output.At(px, py);
      return std::max({rgb >> 16 & 0xFF, rgb >> 8 & 0xFF, rgb & 0xFF}) < 0x40;
    };
    const int right = Output.width() - 1;
    return dark(0, PanelHeight - 1) && dark(right, PanelHeight - 1) && !dark(0, PanelHeight) &&
           !dark(right, PanelHeight);
  }

  bool Running() const { return process_.state() == QProcess::Running; }
  QString RuntimeDir() const { return runtime_; }
  QString XWaylandDisplay() const { return xwayland_; }  // ":N"

 private:
  QProcess process_;
  QString runtime_;
  QString log_;
  QString xwayland_;
};

// The program's environment in a Wayland session: the desktop environment of the other tests, the
// compositor's socket and runtime folder, the session's type, and DISPLAY only where given.
QProcessEnvironment SessionEnvironment(const QString& home, const Weston& weston,
                                       const QString& display) {
  QProcessEnvironment environment = DesktopEnvironment(display, home, {});
  environment.remove(QStringLiteral("QT_QPA_PLATFORM"));
  if (display.isEmpty()) environment.remove(QStringLiteral("DISPLAY"));
  environment.insert(QStringLiteral("WAYLAND_DISPLAY"), WaylandSocket);
  environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), weston.RuntimeDir());
  environment.insert(QStringLiteral("XDG_SESSION_TYPE"), QStringLiteral("wayland"));
  return environment;
}

// For a run as a Wayland client, in a sanitized build: no leak report at exit. Qt's Wayland plugin
// starts EGL (Mesa's software driver, here), which Mesa unloads at exit while a block it holds is
// reachable only from the unloaded driver, and it leaves protocol objects of libwayland-client;
// neither is the program's, and the first cannot be told apart by a suppression (its stack ends
// in the unloaded driver). The program's own leaks are checked on X11, XWayland included.
QProcessEnvironment AsWaylandClient(QProcessEnvironment environment) {
  const QString options = environment.value(QStringLiteral("ASAN_OPTIONS"));
  environment.insert(QStringLiteral("ASAN_OPTIONS"),
                     options + (options.isEmpty() ? "" : ":") + QStringLiteral("detect_leaks=0"));
  return environment;
}

}  // namespace

class tst_E2eWayland : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase();
  void cleanup();

  void xwaylandBesideWaylandTakesX11();
  void xwaylandTitleDoubleClickLeavesTheWindowAsItWas();
  void waylandAloneShowsTheWindowAndClosesWithStatusZero();
  void waylandAloneMaximiseLeavesTheWindowAsItWas();
  void waylandAloneCaptionDragMovesTheWindow();
  void explicitPlatformWins();
  void noWindowSystemEndsWithOneLineAndStatusOne_data();
  void noWindowSystemEndsWithOneLineAndStatusOne();

 private:
  // Starts the program, and waits until Weston's output shows the window exactly as on a plain X
  // server; where it is, from the output's top left, in `at`.
  void StartAndLocate(const QProcessEnvironment& environment, QPoint* at);
  // Where Weston's output shows the X11 build's picture now, if it does.
  std::optional<QPoint> Shown() const;
  // A new folder for each Weston's files (short: its socket's path must fit in sun_path).
  QString WestonFolder() { return dir.filePath(QStringLiteral("w%1").arg(++westons)); }
  // Weston without XWayland, the program with WAYLAND_DISPLAY alone, its window in `shownAt`.
  void StartWaylandAlone();
  void ClickOnOutput(QPoint point);
  // Whether Weston's output shows the window's own caption, with the whole title, right above the
  // client area at `at`; `closeHot`: its close box lit, as while the pointer is on it.
  bool CaptionShown(QPoint at, bool closeHot = false) const;
  // Whether the first row shows its highlight with the client area at `at` of the output.
  bool FirstRowHighlighted(QPoint at) const;
  // Waits until the input before has been handled (or `moved` says that the window has moved);
  // then the window is still at `at`, as it was.
  void WaitInputHandled(QPoint at, const std::function<bool()>& moved = {});
  void ExpectUnmoved(QPoint at);
  void ExpectExit(int status);
  // A folder with a copy of the program that finds only the xcb and offscreen platform plugins
  // (qt.conf beside it), as on a machine without Qt's wayland plugin; its path, or empty.
  QString ProgramWithoutWaylandPlugin();

  QTemporaryDir dir;
  VirtualDisplay plain;   // the reference: the program on a plain X server
  VirtualDisplay screen;  // Weston's output
  std::unique_ptr<Weston> weston;
  std::unique_ptr<Device> device;
  std::unique_ptr<Program> program;
  Picture reference;
  QPoint shownAt;
  int westons = 0;
};

void tst_E2eWayland::initTestCase() {
  RequirePrivateNetworkNamespace();
  const QString deviceIp = LanVariable("SKW_LAN_DEV1_IP");
  QVERIFY2(!LanVariable("SKW_LAN").isEmpty() && !deviceIp.isEmpty(),
           "run inside tools/lan/with-lan --devices 1 --addresses-per-device 3");
  QVERIFY(dir.isValid());
  QString error;
  QVERIFY2(plain.Start(&error), qPrintable(error));
  QVERIFY2(screen.Start(&error, Output), qPrintable(error));
  device = std::make_unique<Device>();
  device->Start(
      QStringLiteral(SEEKWELL_SIMULATOR), QStringLiteral("dev1"),
      {QStringLiteral("--device"), QStringLiteral("voice@%1,count=3,version=1.0.4").arg(deviceIp)});
  QTRY_VERIFY_WITH_TIMEOUT(device->Ready() || !device->Running(), StartWait);
  QVERIFY2(device->Ready(), device->Process().readAllStandardError().constData());

  // The window as the X11 build shows it on a plain X server, its three entries at rest.
  QVERIFY(Xdotool(plain.Name(),
                  {QStringLiteral("mousemove"), QStringLiteral("630"), QStringLiteral("470")}));
  program = std::make_unique<Program>();
  program->Start(QStringLiteral(SEEKWELL_PROGRAM),
                 DesktopEnvironment(plain.Name(), dir.filePath(QStringLiteral("home")), {}));
  QTRY_VERIFY_WITH_TIMEOUT(plain.Find(program->Pid(), MainTitle).id != 0 || !program->Running(),
                           StartWait);
  program->window = plain.Find(program->Pid(), MainTitle).id;
  QVERIFY2(program->window != 0, program->Errors().constData());
  QTRY_COMPARE_WITH_TIMEOUT(CountLabelledRows(plain.Grab(program->window)), 3, EventWait);
  reference = plain.GrabAtRest(program->window, 2, EventWait);
  QVERIFY2(!reference.Empty(), "the entries never came to rest");
  QCOMPARE(QSize(reference.width, reference.height), layout::Client);
  plain.RequestClose(program->window);
  ExpectExit(0);
  program.reset();
}

void tst_E2eWayland::cleanup() {
  if (QTest::currentTestFailed() && weston) {
    // What Weston's output showed at the failure, beside the picture it was to show.
    const QString name = QString::fromLatin1(QTest::currentTestFunction());
    screen.Grab(weston->OutputWindow(screen)).SavePpm(dir.filePath(name + QStringLiteral(".ppm")));
    reference.SavePpm(dir.filePath(QStringLiteral("reference.ppm")));
    dir.setAutoRemove(false);
    qWarning("pictures kept in %s", qPrintable(dir.path()));
  }
  if (QTest::currentTestFailed() && program)
    qWarning("program standard error:\n%s", program->Errors().constData());
  program.reset();
  weston.reset();
}

std::optional<QPoint> tst_E2eWayland::Shown() const {
  if (!weston) return std::nullopt;
  return Locate(screen.Grab(weston->OutputWindow(screen)), reference);
}

void tst_E2eWayland::StartAndLocate(const QProcessEnvironment& environment, QPoint* at) {
  program = std::make_unique<Program>();
  program->Start(QStringLiteral(SEEKWELL_PROGRAM), environment);
  std::optional<QPoint> shown;
  QTRY_VERIFY_WITH_TIMEOUT((shown = Shown()) || !program->Running(), StartWait);
  QVERIFY2(shown, "Weston's output never showed the window as on X11");
  *at = *shown;
}

void tst_E2eWayland::ClickOnOutput(QPoint point) {
  const unsigned long output = weston->OutputWindow(screen);
  QVERIFY(ClickAt(screen.Name(), output, point));
  QVERIFY(PointAt(screen.Name(), output, Rest));
}

void tst_E2eWayland::ExpectExit(int status) {
  if (!QTest::qWaitFor([&] { return !program->Running(); }, EventWait)) {
    // What the program was doing, and whether its window is still to be seen.
    QFile wchan(QStringLiteral("/proc/%1/wchan").arg(program->Pid()));
    const QByteArray waiting = wchan.open(QIODevice::ReadOnly) ? wchan.readAll() : QByteArray();
    QFAIL(qPrintable(QStringLiteral("still running after %1 ms (waiting in %2); its window %3")
                         .arg(EventWait)
                         .arg(QString::fromLatin1(waiting))
                         .arg(Shown() ? QStringLiteral("still shown") : QStringLiteral("gone"))));
  }
  QCOMPARE(program->Process().exitStatus(), QProcess::NormalExit);
  QCOMPARE(program->Process().exitCode(), status);
}

// DISPLAY beside WAYLAND_DISPLAY: the program is an X client of XWayland, in the frame of Weston's
// window manager for X (the whole title, a close box and no maximise box, from the hints the
// program sets), and that close box ends it with status 0.
void tst_E2eWayland::xwaylandBesideWaylandTakesX11() {
  weston = std::make_unique<Weston>();
  QString error;
  QVERIFY2(weston->Start(screen, WestonFolder(), true, &error), qPrintable(error));
  VirtualDisplay xwayland;
  QVERIFY2(xwayland.Attach(weston->XWaylandDisplay(), &error), qPrintable(error));
  QVERIFY(PointAt(screen.Name(), weston->OutputWindow(screen), Rest));

  QPoint at;
  StartAndLocate(
      SessionEnvironment(dir.filePath(QStringLiteral("home")), *weston, weston->XWaylandDisplay()),
      &at);
  if (QTest::currentTestFailed()) return;
  QVERIFY2(program->Running(), program->Errors().constData());
  const TopLevel window = xwayland.FindClient(program->Pid(), MainTitle);
  QVERIFY2(window.id != 0, "the window is not an X client of XWayland");
  QCOMPARE(window.geometry.size(), layout::Client);

  // Weston's close box: its window manager sends WM_DELETE_WINDOW.
  ClickOnOutput(at + XWaylandFrameClose);
  ExpectExit(0);
}

// A double click on the title bar of Weston's frame for X leaves the window where and as it was.
void tst_E2eWayland::xwaylandTitleDoubleClickLeavesTheWindowAsItWas() {
  weston = std::make_unique<Weston>();
  QString error;
  QVERIFY2(weston->Start(screen, WestonFolder(), true, &error), qPrintable(error));
  QVERIFY(PointAt(screen.Name(), weston->OutputWindow(screen), Rest));
  QPoint at;
  StartAndLocate(
      SessionEnvironment(dir.filePath(QStringLiteral("home")), *weston, weston->XWaylandDisplay()),
      &at);
  if (QTest::currentTestFailed()) return;
  VirtualDisplay xwayland;
  QVERIFY2(xwayland.Attach(weston->XWaylandDisplay(), &error), qPrintable(error));
  QVERIFY(PointAt(screen.Name(), weston->OutputWindow(screen), at + XWaylandFrameTitle));
  QVERIFY(Xdotool(screen.Name(),
                  {QStringLiteral("click"), QStringLiteral("--repeat"), QStringLiteral("2"),
                   QStringLiteral("--delay"), QStringLiteral("80"), QStringLiteral("1")}));
  WaitInputHandled(at, [&] {
    return xwayland.FindClient(program->Pid(), MainTitle).geometry.size() != layout::Client;
  });
  if (QTest::currentTestFailed()) return;
  QEXPECT_FAIL("",
               "Weston 10's window manager for X maximises on a double click whatever the "
               "window's hints say (no maximise function, minimum and maximum size alike), and "
               "sets no _NET_WM_STATE that the program could answer",
               Abort);
  ExpectUnmoved(at);
}

bool tst_E2eWayland::FirstRowHighlighted(QPoint at) const {
  const Picture output = screen.Grab(weston->OutputWindow(screen));
  if (output.Empty() || at.x() + layout::Client.width() > output.width ||
      at.y() + layout::Client.height() > output.height)
    return false;
  Picture client;  // the client area in its place at `at`
  client.width = layout::Client.width();
  client.height = layout::Client.height();
  for (int y = 0; y < client.height; ++y)
    for (int x = 0; x < client.width; ++x)
      client.pixels.push_back(output.At(at.x() + x, at.y() + y));
  return HighlightedRows(client).value(0);
}

void tst_E2eWayland::WaitInputHandled(QPoint at, const std::function<bool()>& moved) {
  // The input before has been handled once the pointer, moved onto the first row now, shows that
  // row's highlight in the client area's place, or the window has moved, or the program has ended.
  QVERIFY(PointAt(screen.Name(), weston->OutputWindow(screen), at + layout::RowPoint(0)));
  QTRY_VERIFY_WITH_TIMEOUT(FirstRowHighlighted(at) || (moved && moved()) || !program->Running(),
                           EventWait);
}

void tst_E2eWayland::ExpectUnmoved(QPoint at) {
  // With the pointer away again, the whole picture is where it was (one check, so that an
  // expected failure covers it whole).
  const bool pointed = PointAt(screen.Name(), weston->OutputWindow(screen), Rest);
  // Whether the wait ended in time is part of what is checked, and reported, below.
  (void)QTest::qWaitFor([&] { return Shown() == at || !program->Running(); }, EventWait);
  const std::optional<QPoint> shown = Shown();
  QVERIFY2(pointed && program->Running() && shown == at,
           qPrintable(QStringLiteral("pointer moved: %1; running: %2; window shown at %3 "
                                     "instead of %4,%5; standard error: %6")
                          .arg(pointed)
                          .arg(program->Running())
                          .arg(shown ? QStringLiteral("%1,%2").arg(shown->x()).arg(shown->y())
                                     : QStringLiteral("nowhere as on X11"))
                          .arg(at.x())
                          .arg(at.y())
                          .arg(QString::fromLocal8Bit(program->Errors()))));
}

bool tst_E2eWayland::CaptionShown(QPoint at, bool closeHot) const {
  // The caption as the program draws it.
  QImage drawn(layout::Client.width(), CaptionHeight, QImage::Format_RGB32);
  {
    QPainter painter(&drawn);
    TWaylandCaption::Paint(painter, drawn.size(), MainTitle, closeHot);
  }
  const Picture output = screen.Grab(weston->OutputWindow(screen));
  if (output.Empty() || at.y() < CaptionHeight || at.x() + drawn.width() > output.width)
    return false;
  for (int y = 0; y < drawn.height(); ++y)
    for (int x = 0; x < drawn.width(); ++x)
      if ((output.At(at.x() + x, at.y() - CaptionHeight + y) & 0xFFFFFF) !=
          (drawn.pixel(x, y) & 0xFFFFFF))
        return false;
  return true;
}

// WAYLAND_DISPLAY alone: the program is a Wayland client; Weston offers no frames, so the window
// has its own caption with the whole title above a client area that looks as on X11, and the
// caption's close box ends the program with status 0. (Weston 10 has no close request of its own
// for a Wayland client: no binding, menu or protocol of it sends one.)
void tst_E2eWayland::waylandAloneShowsTheWindowAndClosesWithStatusZero() {
  StartWaylandAlone();
  if (QTest::currentTestFailed()) return;
  QVERIFY2(CaptionShown(shownAt), "the caption does not show the whole title as drawn here");
  // The window takes pointer input before its caption is clicked.
  WaitInputHandled(shownAt);
  QVERIFY(FirstRowHighlighted(shownAt));
  ClickOnOutput(shownAt + CaptionClose);
  ExpectExit(0);
}

// A double click on the caption (where Qt's own frame, or a desktop's, maximises) leaves the window
// where and as it was, and the program running: the whole picture is found there again once the
// pointer has left it.
void tst_E2eWayland::waylandAloneMaximiseLeavesTheWindowAsItWas() {
  StartWaylandAlone();
  if (QTest::currentTestFailed()) return;
  QVERIFY(PointAt(screen.Name(), weston->OutputWindow(screen), shownAt + CaptionTitle));
  QVERIFY(Xdotool(screen.Name(),
                  {QStringLiteral("click"), QStringLiteral("--repeat"), QStringLiteral("2"),
                   QStringLiteral("--delay"), QStringLiteral("80"), QStringLiteral("1")}));
  // The clicks have been handled once the pointer, moved onto the close box now, shows it lit (a
  // row would keep the look of its highlight, unlike the picture from X11).
  QVERIFY(PointAt(screen.Name(), weston->OutputWindow(screen), shownAt + CaptionClose));
  QTRY_VERIFY_WITH_TIMEOUT(CaptionShown(shownAt, true) || Shown() != shownAt || !program->Running(),
                           EventWait);
  ExpectUnmoved(shownAt);
  QVERIFY(CaptionShown(shownAt));
}

// A drag on the caption moves the window with the pointer, caption and client area alike.
void tst_E2eWayland::waylandAloneCaptionDragMovesTheWindow() {
  StartWaylandAlone();
  if (QTest::currentTestFailed()) return;
  const QString x = screen.Name();
  const unsigned long output = weston->OutputWindow(screen);
  const QPoint from = shownAt + CaptionTitle;
  QVERIFY(PointAt(x, output, from));
  QVERIFY(Xdotool(x, {QStringLiteral("mousedown"), QStringLiteral("1")}));
  // The compositor takes the move over once the program has asked for it: the pointer goes on in
  // steps, and a last step onto the end after a while.
  for (int step = 1; step <= 4; ++step) {
    QTest::qWait(100);
    QVERIFY(PointAt(x, output, from + Drag * step / 4));
  }
  QTest::qWait(200);
  QVERIFY(PointAt(x, output, from + Drag + QPoint(1, 1)));
  QVERIFY(PointAt(x, output, from + Drag));
  QVERIFY(Xdotool(x, {QStringLiteral("mouseup"), QStringLiteral("1")}));
  QVERIFY(PointAt(x, output, Rest));
  std::optional<QPoint> shown;
  QTRY_VERIFY_WITH_TIMEOUT((shown = Shown()) && *shown == shownAt + Drag, EventWait);
  QVERIFY(CaptionShown(*shown));
  QVERIFY2(program->Running(), program->Errors().constData());
  ClickOnOutput(*shown + CaptionClose);
  ExpectExit(0);
}

void tst_E2eWayland::StartWaylandAlone() {
  weston = std::make_unique<Weston>();
  QString error;
  QVERIFY2(weston->Start(screen, WestonFolder(), false, &error), qPrintable(error));
  QVERIFY(PointAt(screen.Name(), weston->OutputWindow(screen), Rest));
  StartAndLocate(
      AsWaylandClient(SessionEnvironment(dir.filePath(QStringLiteral("home")), *weston, {})),
      &shownAt);
}

// QT_QPA_PLATFORM=wayland with XWayland beside: the user's choice, a Wayland client.
void tst_E2eWayland::explicitPlatformWins() {
  weston = std::make_unique<Weston>();
  QString error;
  QVERIFY2(weston->Start(screen, WestonFolder(), true, &error), qPrintable(error));
  VirtualDisplay xwayland;
  QVERIFY2(xwayland.Attach(weston->XWaylandDisplay(), &error), qPrintable(error));
  QVERIFY(PointAt(screen.Name(), weston->OutputWindow(screen), Rest));
  QProcessEnvironment environment =
      SessionEnvironment(dir.filePath(QStringLiteral("home")), *weston, weston->XWaylandDisplay());
  environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("wayland"));
  QPoint at;
  StartAndLocate(AsWaylandClient(environment), &at);
  if (QTest::currentTestFailed()) return;
  QCOMPARE(xwayland.FindClient(program->Pid(), MainTitle).id, 0ul);
  QVERIFY(CaptionShown(at));
  ClickOnOutput(at + CaptionClose);
  ExpectExit(0);
}

QString tst_E2eWayland::ProgramWithoutWaylandPlugin() {
  const QDir folder(dir.filePath(QStringLiteral("no-wayland")));
  if (!folder.exists(QStringLiteral("hadrel-seekwell"))) {
    if (!folder.mkpath(QStringLiteral("plugins/platforms"))) return {};
    const QDir installed(QLibraryInfo::path(QLibraryInfo::PluginsPath) +
                         QStringLiteral("/platforms"));
    for (const char* name : {"libqxcb.so", "libqoffscreen.so"})
      if (!QFile::link(installed.filePath(QString::fromLatin1(name)),
                       folder.filePath(QStringLiteral("plugins/platforms/%1").arg(name))))
        return {};
    if (!QFile::copy(QStringLiteral(SEEKWELL_PROGRAM),
                     folder.filePath(QStringLiteral("hadrel-seekwell"))))
      return {};
    QFile conf(folder.filePath(QStringLiteral("qt.conf")));
    if (!conf.open(QIODevice::WriteOnly)) return {};
    conf.write("[Paths]\nPlugins = " + folder.filePath(QStringLiteral("plugins")).toUtf8() + "\n");
  }
  return folder.filePath(QStringLiteral("hadrel-seekwell"));
}

void tst_E2eWayland::noWindowSystemEndsWithOneLineAndStatusOne_data() {
  QTest::addColumn<bool>("waylandDisplay");  // WAYLAND_DISPLAY names a running compositor
  QTest::addColumn<QString>("platform");     // QT_QPA_PLATFORM, the user's choice; empty: unset
  QTest::addColumn<QStringList>("said");     // what the line says, each
  QTest::newRow("WAYLAND_DISPLAY alone, no wayland plugin")
      << true << QString()
      << QStringList{QStringLiteral("wayland: Qt's wayland plugin is not installed (package "
                                    "qt6-wayland)"),
                     QStringLiteral("xcb: DISPLAY is not set")};
  QTest::newRow("neither DISPLAY nor WAYLAND_DISPLAY")
      << false << QString()
      << QStringList{QStringLiteral("xcb: DISPLAY is not set"),
                     QStringLiteral("wayland: WAYLAND_DISPLAY is not set")};
  QTest::newRow("the user's QT_QPA_PLATFORM=xcb, a compositor but no X server")
      << true << QStringLiteral("xcb")
      << QStringList{QStringLiteral("(tried QT_QPA_PLATFORM=xcb: DISPLAY is not set)")};
}

void tst_E2eWayland::noWindowSystemEndsWithOneLineAndStatusOne() {
  QFETCH(bool, waylandDisplay);
  QFETCH(QString, platform);
  QFETCH(QStringList, said);
  const QString home = dir.filePath(QStringLiteral("home"));
  QProcessEnvironment environment = DesktopEnvironment({}, home, {});
  environment.remove(QStringLiteral("DISPLAY"));
  environment.remove(QStringLiteral("QT_QPA_PLATFORM"));
  if (!platform.isEmpty()) environment.insert(QStringLiteral("QT_QPA_PLATFORM"), platform);
  QString path = QStringLiteral(SEEKWELL_PROGRAM);
  if (waylandDisplay) {
    weston = std::make_unique<Weston>();
    QString error;
    QVERIFY2(weston->Start(screen, WestonFolder(), false, &error), qPrintable(error));
    environment.insert(QStringLiteral("WAYLAND_DISPLAY"), WaylandSocket);
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), weston->RuntimeDir());
    if (platform.isEmpty()) {
      path = ProgramWithoutWaylandPlugin();
      QVERIFY2(!path.isEmpty(), "cannot make a copy of the program without the wayland plugin");
    }
  }
  program = std::make_unique<Program>();
  program->Start(path, environment);
  ExpectExit(1);
  const QString errors = QString::fromLocal8Bit(program->Errors());
  QVERIFY2(errors.endsWith(QLatin1Char('\n')) && errors.count(QLatin1Char('\n')) == 1,
           qPrintable(errors));
  QVERIFY2(errors.startsWith(QLatin1String("hadrel-seekwell: cannot open the window: no window "
                                           "system could be started (tried ")),
           qPrintable(errors));
  for (const QString& part : said) QVERIFY2(errors.contains(part), qPrintable(errors));
}

// The test draws the caption as the program does, on Qt's offscreen platform, which shows nothing.
int main(int argc, char** argv) {
  char name[] = "tst_e2e_wayland";
  char option[] = "-platform";
  char offscreen[] = "offscreen";
  char* arguments[] = {name, option, offscreen, nullptr};
  int count = 3;
  QGuiApplication application(count, arguments);
  tst_E2eWayland test;
  QTEST_SET_MAIN_SOURCE_PATH
  return QTest::qExec(&test, argc, argv);
}
#include "tst_e2e_wayland.moc"
