// The real program driven and watched from outside: a virtual X server of the caller's own, what
// can be seen of its windows (top-level windows, their pictures, the rows of the device list),
// pointer input through xdotool, the desktop's close request, the program and the device simulator
// as child processes.
//
// Every child process started here gets SIGKILL when the process that started it ends, however it
// ends, so that nothing outlives a failed or killed test.
#pragma once

#include <QByteArray>
#include <QList>
#include <QPoint>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRect>
#include <QString>
#include <QStringList>
#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

typedef struct _XDisplay Display;

// (Declared only: a benchmark that includes X11 headers first cannot include QJsonObject.)
class QJsonObject;

namespace e2e {

// Geometry of the program's window, in its client area: the search button along the top, the exit
// button along the bottom, the device list between them with a one-pixel frame and entries 19
// pixels high from y = 34.
namespace layout {
inline constexpr QSize Client{250, 289};
inline constexpr QPoint SearchButton{125, 16};
inline constexpr QPoint ExitButton{125, 272};
inline constexpr int ListTop = 34;
inline constexpr int ListBottom = 255;  // last row of pixels inside the frame
inline constexpr int ListLeft = 1;
inline constexpr int ListRight = 248;
inline constexpr int RowHeight = 19;
inline constexpr int FullRows = (ListBottom + 1 - ListTop) / RowHeight;  // 11
// A point well inside row `row` (from 0), on the left where every label has text.
inline QPoint RowPoint(int row) { return {40, ListTop + row * RowHeight + RowHeight / 2}; }
}  // namespace layout

// Qt's process modifier for children that must not outlive this process.
void DieWithParent();

// Starts `process` with DieWithParent.
void StartChild(QProcess& process, const QString& program, const QStringList& arguments);

// A picture of a window: 0xRRGGBB per pixel, row by row.
struct Picture {
  int width = 0;
  int height = 0;
  std::vector<std::uint32_t> pixels;
  std::uint32_t At(int x, int y) const {
    return pixels[std::size_t(y) * std::size_t(width) + std::size_t(x)];
  }
  bool Empty() const { return pixels.empty(); }
  bool SavePpm(const QString& path) const;
};

// For each full row of the device list (from the top), whether it shows a label: some pixels of the
// row's band differ clearly from the band's most common colour, its background. An empty row is of
// one colour. The picture is of the program's window.
QList<bool> LabelledRows(const Picture& window);
// How many rows show a label; -1 when they are not the first ones without gaps.
int CountLabelledRows(const Picture& window);

// For each full row of the device list, whether its label shows the highlight of the entry under
// the pointer: dark blue text (0x00008B), told apart from grey, black and white text and from the
// light blue of a selection by blue well above red and green.
QList<bool> HighlightedRows(const Picture& window);

// The darkest pixel of row `row`'s label band, as the largest of its red, green and blue: the text
// colour where a glyph covers whole pixels. A new entry's label fades in from white to grey
// (0x82) in 0.2 s, so a value above 0x86 means the fade has not ended yet; -1 without a row.
int DarkestInk(const Picture& window, int row);

struct TopLevel {
  unsigned long id = 0;
  QString title;
  qint64 pid = 0;
  QRect geometry;
};

// A map of a top-level window, seen on the root window.
struct MapSeen {
  unsigned long id = 0;
  QString title;
  qint64 pid = 0;
  std::chrono::steady_clock::time_point when;
};

// An Xvfb of our own on a free display number (-displayfd, so parallel runs never collide), not
// listening on TCP, with a connection to it. Stops the server when destroyed.
class VirtualDisplay {
 public:
  VirtualDisplay();
  ~VirtualDisplay();
  VirtualDisplay(const VirtualDisplay&) = delete;
  VirtualDisplay& operator=(const VirtualDisplay&) = delete;

  // Starts the server and connects; false with a reason in `error`.
  bool Start(QString* error, QSize screen = {640, 480});
  // Connects to a server that another process runs (XWayland, started by a Wayland compositor);
  // false with a reason in `error`. Nothing is stopped when destroyed but the connection.
  bool Attach(const QString& name, QString* error);
  QString Name() const { return name_; }  // ":N"
  Display* Connection() const { return display_; }

  // The viewable children of the root window, with title and owning process where set.
  QList<TopLevel> TopLevels() const;
  // The viewable top-level window of process `pid` titled `title`, or an empty TopLevel.
  TopLevel Find(qint64 pid, const QString& title) const;
  // The same, also among the children of top-level windows: a client window that a window manager
  // has put into a frame of its own.
  TopLevel FindClient(qint64 pid, const QString& title) const;
  // Whether `window` still exists and is viewable.
  bool Viewable(unsigned long window) const;

  // What `window` shows now (its own contents; keep windows apart so that none covers another).
  Picture Grab(unsigned long window) const;
  // What `window` shows once row `row`'s new entry has faded in and the window has then shown the
  // same picture for longer than the whole fade lasts; an empty picture when that takes longer than
  // `timeoutMs`. Ink at 0x86 is still the fade's last frames, and a busy machine can hold the
  // program off the processor right there, so the ink alone does not tell that the fade has ended.
  Picture GrabAtRest(unsigned long window, int row, int timeoutMs) const;

  void Move(unsigned long window, QPoint to) const;
  // The desktop's close request: WM_PROTOCOLS / WM_DELETE_WINDOW, what a window manager sends
  // for Alt+F4 or the task bar's close command.
  void RequestClose(unsigned long window) const;

  // From now on, records every map of a top-level window (SubstructureNotify on the root window).
  void WatchMaps();
  // The maps seen since the last call (reads what the server has sent; does not block).
  QList<MapSeen> TakeMaps();

  // Pointer input through the XTEST extension (libXtst, loaded at run time), for timing: returns
  // once the server has processed the event. False when XTEST cannot be used.
  bool FakeMotion(QPoint onScreen) const;
  bool FakeButton(bool press) const;

 private:
  QProcess server_;
  QString name_;
  Display* display_ = nullptr;
  bool watching_ = false;
};

// Runs xdotool with DISPLAY set; true when it exits with 0 within 10 s.
bool Xdotool(const QString& display, const QStringList& arguments);
// Moves the pointer to `point` of `window` (client coordinates).
bool PointAt(const QString& display, unsigned long window, QPoint point);
// Moves the pointer to `point` of `window` (client coordinates) and clicks button 1 there.
bool ClickAt(const QString& display, unsigned long window, QPoint point);

// The environment in which the program runs like on a plain X desktop without a desktop
// environment: DISPLAY, the xcb platform, a neutral locale, no desktop-environment or D-Bus
// variables, empty XDG configuration and data directories under `home` (so xdg-open finds no
// registered handler and falls back to $BROWSER), and BROWSER set to `browser` when not empty.
QProcessEnvironment DesktopEnvironment(const QString& display, const QString& home,
                                       const QString& browser);

// Writes an executable BROWSER stand-in into `dir`: it appends each URL it is given to dir/urls and
// the name of the process that ran it (xdg-open, when the desktop's request went through it) to
// dir/openers, then fetches the page as a browser would (python urllib, from the program's network
// namespace) into dir/page-N.html, N counting the URLs from 1. Returns its path.
QString WriteBrowserStub(const QString& dir);

// The program, started as a child process, and its main window once shown.
class Program {
 public:
  Program() = default;
  ~Program();
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;

  // Starts it with `arguments` on its command line, which the program ignores.
  void Start(const QString& path, const QProcessEnvironment& environment,
             const QStringList& arguments = {});
  QProcess& Process() { return process_; }
  qint64 Pid() const { return process_.processId(); }
  bool Running() const { return process_.state() != QProcess::NotRunning; }
  // Standard error gathered so far.
  QByteArray Errors();

  unsigned long window = 0;  // the main window, once found

 private:
  QProcess process_;
  QByteArray errors_;
};

// hadrel-seekwell-simulator in one device host of the LAN that tools/lan/with-lan built (SKW_LAN,
// SKW_LAN_TOOL), or, for `host` empty, in this process's own namespace.
class Device {
 public:
  Device() = default;
  ~Device();
  Device(const Device&) = delete;
  Device& operator=(const Device&) = delete;

  // Starts the simulator with `arguments` in device host `host` ("dev1"...).
  void Start(const QString& simulator, const QString& host, const QStringList& arguments);
  // Its log on standard output so far.
  QByteArray Log();
  int CountLines(const QByteArray& prefix);
  bool Ready() { return CountLines("ready:") > 0; }
  bool Done() { return CountLines("done:") > 0; }
  bool Running() const { return process_.state() != QProcess::NotRunning; }
  QProcess& Process() { return process_; }
  // SIGTERM, then SIGKILL after 2 s.
  void Stop();

 private:
  QProcess process_;
  QByteArray log_;
};

// Bytes waiting in the receive queues of the UDP sockets of this network namespace bound to local
// `port` (IPv4 and IPv6, from /proc/net/udp and /proc/net/udp6); -1 when no socket holds the port.
long ReceiveQueueBytes(int port);

// The LAN's variables (empty when not set).
QString LanVariable(const char* name);

// Runs tests/e2e/atspi-read (at `reader`) for process `pid` on X display `display` and gives the
// JSON it prints: what a screen reader reads of the program over the accessibility bus (the
// program must run with QT_LINUX_ACCESSIBILITY_ALWAYS_ON and the session bus of this process). An
// empty object, with the reason in `error`, when the reader fails or prints no JSON object.
QJsonObject ReadAccessibleTree(const QString& reader, qint64 pid, const QString& display,
                               QString* error);
// The names of the objects of role `role` anywhere in `node`, a tree as atspi-read prints it.
QStringList AccessibleNames(const QJsonObject& node, const QString& role);

// What the kernel reports of network interface `name` in this network namespace
// (/sys/class/net/NAME): whether it exists, is administratively up, and has a carrier (its link
// to the switch works). A link can be up without a carrier, as with its cable pulled out.
struct LinkState {
  bool exists = false;
  bool up = false;
  bool carrier = false;
  unsigned index = 0;  // the kernel's interface index
};
LinkState ReadLinkState(const QString& name);

}  // namespace e2e
