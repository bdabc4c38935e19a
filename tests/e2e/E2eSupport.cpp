#include "tests/e2e/E2eSupport.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QThread>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <dlfcn.h>
#include <net/if.h>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <algorithm>
#include <map>

#include "tests/support/LanHost.h"

namespace e2e {

namespace {

// A window that vanished between two requests is no reason to end the process, which is what
// Xlib's default error handler would do.
int IgnoreXErrors(Display*, XErrorEvent*) { return 0; }

QString Property(Display* display, Window window, const char* name, const char* type) {
  const Atom property = XInternAtom(display, name, False);
  const Atom wanted = XInternAtom(display, type, False);
  Atom actual = None;
  int format = 0;
  unsigned long count = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  QString text;
  if (XGetWindowProperty(display, window, property, 0, 1024, False, wanted, &actual, &format,
                         &count, &after, &data) == Success &&
      data) {
    if (actual == wanted && format == 8)
      text = QString::fromUtf8(reinterpret_cast<const char*>(data), int(count));
    XFree(data);
  }
  return text;
}

QString Title(Display* display, Window window) {
  QString title = Property(display, window, "_NET_WM_NAME", "UTF8_STRING");
  if (title.isEmpty()) title = Property(display, window, "WM_NAME", "UTF8_STRING");
  if (title.isEmpty()) title = Property(display, window, "WM_NAME", "STRING");
  return title;
}

qint64 WindowPid(Display* display, Window window) {
  const Atom property = XInternAtom(display, "_NET_WM_PID", False);
  Atom actual = None;
  int format = 0;
  unsigned long count = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  qint64 pid = 0;
  if (XGetWindowProperty(display, window, property, 0, 1, False, XA_CARDINAL, &actual, &format,
                         &count, &after, &data) == Success &&
      data) {
    if (actual == XA_CARDINAL && format == 32 && count == 1)
      pid = qint64(*reinterpret_cast<const unsigned long*>(data));
    XFree(data);
  }
  return pid;
}

// The XTEST calls, from libXtst loaded at run time (its headers are not needed to build).
struct XTest {
  using QueryExtension = int (*)(Display*, int*, int*, int*, int*);
  using FakeMotion = int (*)(Display*, int, int, int, unsigned long);
  using FakeButton = int (*)(Display*, unsigned int, int, unsigned long);
  QueryExtension query = nullptr;
  FakeMotion motion = nullptr;
  FakeButton button = nullptr;

  static const XTest& Get() {
    static const XTest loaded = [] {
      XTest x;
      if (void* library = dlopen("libXtst.so.6", RTLD_NOW | RTLD_LOCAL)) {
        x.query = reinterpret_cast<QueryExtension>(dlsym(library, "XTestQueryExtension"));
        x.motion = reinterpret_cast<FakeMotion>(dlsym(library, "XTestFakeMotionEvent"));
        x.button = reinterpret_cast<FakeButton>(dlsym(library, "XTestFakeButtonEvent"));
      }
      return x;
    }();
    return loaded;
  }
  bool Usable(Display* display) const {
    int a = 0, b = 0, c = 0, d = 0;
    return query && motion && button && display && query(display, &a, &b, &c, &d);
  }
};

bool WaitFinished(QProcess& process, int ms) {
  return process.state() == QProcess::NotRunning || process.waitForFinished(ms);
}

}  // namespace

void DieWithParent() { ::prctl(PR_SET_PDEATHSIG, SIGKILL); }

void StartChild(QProcess& process, const QString& program, const QStringList& arguments) {
  process.setChildProcessModifier(DieWithParent);
  process.start(program, arguments);
}

bool Picture::SavePpm(const QString& path) const {
  QFile file(path);
  if (!file.open(QIODevice::WriteOnly)) return false;
  file.write(QByteArray("P6\n") + QByteArray::number(width) + ' ' + QByteArray::number(height) +
             "\n255\n");
  QByteArray bytes;
  bytes.reserve(int(pixels.size() * 3));
  for (std::uint32_t p : pixels) {
    bytes.append(char((p >> 16) & 0xFF));
    bytes.append(char((p >> 8) & 0xFF));
    bytes.append(char(p & 0xFF));
  }
  return file.write(bytes) == bytes.size();
}

QList<bool> LabelledRows(const Picture& window) {
  using namespace layout;
  QList<bool> rows;
  if (window.width < Client.width() || window.height < Client.height()) return rows;
  // Labels start near the left edge; the right part is left out, where a scroll bar may be.
  constexpr int left = ListLeft + 1;
  constexpr int right = 150;
  const auto channelDistance = [](std::uint32_t a, std::uint32_t b) {
    int most = 0;
    for (int shift : {0, 8, 16})
      most = std::max(most, std::abs(int((a >> shift) & 0xFF) - int((b >> shift) & 0xFF)));
    return most;
  };
  for (int row = 0; row < FullRows; ++row) {
    const int top = ListTop + row * RowHeight + 1;
    const int bottom = ListTop + (row + 1) * RowHeight - 2;
    std::map<std::uint32_t, int> histogram;
    for (int y = top; y <= bottom; ++y)
      for (int x = left; x <= right; ++x) ++histogram[window.At(x, y)];
    const std::uint32_t background =
        std::max_element(histogram.begin(), histogram.end(), [](const auto& a, const auto& b) {
          return a.second < b.second;
        })->first;
    int ink = 0;
    for (const auto& [colour, count] : histogram)
      if (channelDistance(colour, background) > 60) ink += count;
    rows.append(ink >= 6);
  }
  return rows;
}

QList<bool> HighlightedRows(const Picture& window) {
  using namespace layout;
  QList<bool> rows;
  if (window.width < Client.width() || window.height < Client.height()) return rows;
  for (int row = 0; row < FullRows; ++row) {
    int blue = 0;
    for (int y = ListTop + row * RowHeight + 1; y <= ListTop + (row + 1) * RowHeight - 2; ++y) {
      for (int x = ListLeft + 1; x <= 150; ++x) {
        const std::uint32_t p = window.At(x, y);
        const int r = int((p >> 16) & 0xFF), g = int((p >> 8) & 0xFF), b = int(p & 0xFF);
        if (b - std::max(r, g) >= 60) ++blue;
      }
    }
    rows.append(blue >= 6);
  }
  return rows;
}

int DarkestInk(const Picture& window, int row) {
  using namespace layout;
  if (window.width < Client.width() || window.height < Client.height() || row < 0 ||
      row >= FullRows)
    return -1;
  int darkest = 255;
  for (int y = ListTop + row * RowHeight + 1; y <= ListTop + (row + 1) * RowHeight - 2; ++y) {
    for (int x = ListLeft + 1; x <= 150; ++x) {
      const std::uint32_t p = window.At(x, y);
      darkest =
          std::min(darkest, std::max({int((p >> 16) & 0xFF), int((p >> 8) & 0xFF), int(p & 0xFF)}));
    }
  }
  return darkest;
}

int CountLabelledRows(const Picture& window) {
  const QList<bool> rows = LabelledRows(window);
  if (rows.isEmpty()) return -1;
  const int labelled = int(rows.count(true));
  for (int k = 0; k < labelled; ++k)
    if (!rows[k]) return -1;
  return labelled;
}

VirtualDisplay::VirtualDisplay() = default;

VirtualDisplay::~VirtualDisplay() {
  if (display_) XCloseDisplay(display_);
  if (server_.state() != QProcess::NotRunning) {
    server_.terminate();
    if (!server_.waitForFinished(3000)) {
      server_.kill();
      server_.waitForFinished(3000);
    }
  }
}

bool VirtualDisplay::Start(QString* error, QSize screen) {
  XSetErrorHandler(IgnoreXErrors);
  // xvfb-own claims a display number that no X server in any network namespace holds and becomes
  // an Xvfb on it, which writes the number to the given descriptor once it accepts connections;
  // here that is its standard output.
  StartChild(server_, QStringLiteral(SEEKWELL_XVFB_OWN),
             {QStringLiteral("1"), QStringLiteral("-nolisten"), QStringLiteral("tcp"),
              QStringLiteral("-screen"), QStringLiteral("0"),
              QStringLiteral("%1x%2x24").arg(screen.width()).arg(screen.height()),
              QStringLiteral("-dpi"), QStringLiteral("96"), QStringLiteral("-nocursor")});
  if (!server_.waitForStarted(10000)) {
    *error = QStringLiteral("Xvfb did not start: %1 (tools/setup-deps installs it)")
                 .arg(server_.errorString());
    return false;
  }
  QByteArray out;
  QDeadlineTimer deadline(20000);
  while (!out.contains('\n') && !deadline.hasExpired() && server_.state() == QProcess::Running) {
    server_.waitForReadyRead(100);
    out += server_.readAllStandardOutput();
  }
  bool ok = false;
  const int number = out.trimmed().toInt(&ok);
  if (!ok) {
    *error = QStringLiteral("Xvfb gave no display number: %1")
                 .arg(QString::fromLocal8Bit(server_.readAllStandardError()));
    return false;
  }
  name_ = QStringLiteral(":%1").arg(number);
  display_ = XOpenDisplay(name_.toLatin1().constData());
  if (!display_) {
    *error = QStringLiteral("cannot connect to Xvfb on %1").arg(name_);
    return false;
  }
  return true;
}

bool VirtualDisplay::Attach(const QString& name, QString* error) {
  XSetErrorHandler(IgnoreXErrors);
  name_ = name;
  display_ = XOpenDisplay(name_.toLatin1().constData());
  if (!display_) {
    *error = QStringLiteral("cannot connect to the X server on %1").arg(name_);
    return false;
  }
  return true;
}

QList<TopLevel> VirtualDisplay::TopLevels() const {
  QList<TopLevel> found;
  Window root = 0, parent = 0;
  Window* children = nullptr;
  unsigned int count = 0;
  if (!XQueryTree(display_, DefaultRootWindow(display_), &root, &parent, &children, &count))
    return found;
  for (unsigned int k = 0; k < count; ++k) {
    XWindowAttributes attributes{};
    if (!XGetWindowAttributes(display_, children[k], &attributes)) continue;
    if (attributes.map_state != IsViewable) continue;
    found.append({children[k], Title(display_, children[k]), WindowPid(display_, children[k]),
                  QRect(attributes.x, attributes.y, attributes.width, attributes.height)});
  }
  if (children) XFree(children);
  return found;
}

TopLevel VirtualDisplay::Find(qint64 pid, const QString& title) const {
  for (const TopLevel& window : TopLevels())
    if (window.pid == pid && window.title == title) return window;
  return {};
}

TopLevel VirtualDisplay::FindClient(qint64 pid, const QString& title) const {
  if (const TopLevel window = Find(pid, title); window.id != 0) return window;
  for (const TopLevel& frame : TopLevels()) {
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(display_, frame.id, &root, &parent, &children, &count)) continue;
    TopLevel found;
    for (unsigned int k = 0; k < count && found.id == 0; ++k) {
      XWindowAttributes attributes{};
      if (!XGetWindowAttributes(display_, children[k], &attributes)) continue;
      if (attributes.map_state != IsViewable) continue;
      if (WindowPid(display_, children[k]) != pid || Title(display_, children[k]) != title)
        continue;
      found = {children[k], title, pid,
               QRect(attributes.x, attributes.y, attributes.width, attributes.height)};
    }
    if (children) XFree(children);
    if (found.id != 0) return found;
  }
  return {};
}

bool VirtualDisplay::Viewable(unsigned long window) const {
  XWindowAttributes attributes{};
  return XGetWindowAttributes(display_, window, &attributes) && attributes.map_state == IsViewable;
}

Picture VirtualDisplay::Grab(unsigned long window) const {
  Picture picture;
  XWindowAttributes attributes{};
  if (!XGetWindowAttributes(display_, window, &attributes) || attributes.map_state != IsViewable)
    return picture;
  XImage* image = XGetImage(display_, window, 0, 0, unsigned(attributes.width),
                            unsigned(attributes.height), AllPlanes, ZPixmap);
  if (!image) return picture;
  picture.width = attributes.width;
  picture.height = attributes.height;
  picture.pixels.resize(std::size_t(picture.width) * std::size_t(picture.height));
  for (int y = 0; y < picture.height; ++y)
    for (int x = 0; x < picture.width; ++x)
      picture.pixels[std::size_t(y) * std::size_t(picture.width) + std::size_t(x)] =
          std::uint32_t(XGetPixel(image, x, y)) & 0xFFFFFFu;
  XDestroyImage(image);
  return picture;
}

Picture VirtualDisplay::GrabAtRest(unsigned long window, int row, int timeoutMs) const {
  constexpr int RestMs = 600;  // three times the entry's fade-in
  const QDeadlineTimer deadline(timeoutMs);
  Picture seen;
  QElapsedTimer unchanged;
  while (!deadline.hasExpired()) {
    Picture now = Grab(window);
    if (now.Empty() || DarkestInk(now, row) < 0 || DarkestInk(now, row) > 0x86) {
      unchanged.invalidate();
    } else if (!unchanged.isValid() || now.pixels != seen.pixels) {
      seen = std::move(now);
      unchanged.start();
    } else if (unchanged.elapsed() >= RestMs) {
      return seen;
    }
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    QThread::msleep(20);
  }
  return {};
}

void VirtualDisplay::Move(unsigned long window, QPoint to) const {
  XMoveWindow(display_, window, to.x(), to.y());
  XSync(display_, False);
}

void VirtualDisplay::RequestClose(unsigned long window) const {
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = XInternAtom(display_, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = long(XInternAtom(display_, "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  XSendEvent(display_, window, False, NoEventMask, &event);
  XSync(display_, False);
}

void VirtualDisplay::WatchMaps() {
  XSelectInput(display_, DefaultRootWindow(display_), SubstructureNotifyMask);
  XSync(display_, False);
  watching_ = true;
}

QList<MapSeen> VirtualDisplay::TakeMaps() {
  QList<MapSeen> maps;
  if (!watching_) return maps;
  XSync(display_, False);
  while (XPending(display_) > 0) {
    XEvent event;
    XNextEvent(display_, &event);
    if (event.type != MapNotify || event.xmap.event != DefaultRootWindow(display_)) continue;
    const auto when = std::chrono::steady_clock::now();
    maps.append({event.xmap.window, Title(display_, event.xmap.window),
                 WindowPid(display_, event.xmap.window), when});
  }
  return maps;
}

bool VirtualDisplay::FakeMotion(QPoint onScreen) const {
  const XTest& xtest = XTest::Get();
  if (!xtest.Usable(display_)) return false;
  xtest.motion(display_, -1, onScreen.x(), onScreen.y(), CurrentTime);
  XSync(display_, False);
  return true;
}

bool VirtualDisplay::FakeButton(bool press) const {
  const XTest& xtest = XTest::Get();
  if (!xtest.Usable(display_)) return false;
  xtest.button(display_, 1, press ? True : False, CurrentTime);
  XSync(display_, False);
  return true;
}

bool Xdotool(const QString& display, const QStringList& arguments) {
  QProcess xdotool;
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert(QStringLiteral("DISPLAY"), display);
  xdotool.setProcessEnvironment(environment);
  xdotool.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  StartChild(xdotool, QStringLiteral("xdotool"), arguments);
  if (!xdotool.waitForFinished(10000)) {
    xdotool.kill();
    xdotool.waitForFinished(1000);
    return false;
  }
  return xdotool.exitStatus() == QProcess::NormalExit && xdotool.exitCode() == 0;
}

bool PointAt(const QString& display, unsigned long window, QPoint point) {
  return Xdotool(display,
                 {QStringLiteral("mousemove"), QStringLiteral("--window"), QString::number(window),
                  QString::number(point.x()), QString::number(point.y())});
}

bool ClickAt(const QString& display, unsigned long window, QPoint point) {
  // No --sync: this xdotool waits for ever when the pointer is already there. The server handles
  // the motion before the click anyway, since both come in order over one connection.
  return Xdotool(display,
                 {QStringLiteral("mousemove"), QStringLiteral("--window"), QString::number(window),
                  QString::number(point.x()), QString::number(point.y()), QStringLiteral("click"),
                  QStringLiteral("1")});
}

QProcessEnvironment DesktopEnvironment(const QString& display, const QString& home,
                                       const QString& browser) {
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  for (const char* name :
       {"XDG_CURRENT_DESKTOP", "XDG_SESSION_DESKTOP", "DESKTOP_SESSION", "KDE_FULL_SESSION",
        "KDE_SESSION_VERSION", "GNOME_DESKTOP_SESSION_ID", "MATE_DESKTOP_SESSION_ID",
        "DBUS_SESSION_BUS_ADDRESS", "WAYLAND_DISPLAY", "QT_QPA_PLATFORMTHEME", "LANGUAGE", "LANG",
        "LC_MESSAGES", "DEFAULT_BROWSER", "BROWSER"})
    environment.remove(QString::fromLatin1(name));
  environment.insert(QStringLiteral("DISPLAY"), display);
  environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
  environment.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
  const QDir dir(home);
  for (const char* sub : {"config", "data", "runtime"}) dir.mkpath(QString::fromLatin1(sub));
  QFile::setPermissions(dir.filePath(QStringLiteral("runtime")),
                        QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  environment.insert(QStringLiteral("HOME"), home);
  environment.insert(QStringLiteral("XDG_CONFIG_HOME"), dir.filePath(QStringLiteral("config")));
  environment.insert(QStringLiteral("XDG_CONFIG_DIRS"), dir.filePath(QStringLiteral("config")));
  environment.insert(QStringLiteral("XDG_DATA_HOME"), dir.filePath(QStringLiteral("data")));
  environment.insert(QStringLiteral("XDG_DATA_DIRS"), dir.filePath(QStringLiteral("data")));
  environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), dir.filePath(QStringLiteral("runtime")));
  if (!browser.isEmpty()) environment.insert(QStringLiteral("BROWSER"), browser);
  return environment;
}

QString WriteBrowserStub(const QString& dir) {
  const QString path = QDir(dir).filePath(QStringLiteral("browser"));
  QFile file(path);
  file.open(QIODevice::WriteOnly | QIODevice::Truncate);
  file.write(QStringLiteral(
                 "#!/bin/sh\n"
                 "# Stands in for the web browser: records the URL, then fetches the page.\n"
                 "dir='%1'\n"
                 "printf '%s\\n' \"$1\" >>\"$dir/urls\"\n"
                 "cat /proc/$PPID/comm >>\"$dir/openers\"\n"
                 "n=$(wc -l <\"$dir/urls\")\n"
                 "python3 -c 'import sys, urllib.request\n"
                 "sys.stdout.buffer.write(urllib.request.urlopen(sys.argv[1], timeout=10).read())' "
                 "\"$1\" >\"$dir/page-$n.part\" 2>\"$dir/page-$n.err\" &&\n"
                 "  mv \"$dir/page-$n.part\" \"$dir/page-$n.html\"\n"
                 "# A browser shows a page it cannot load as an error of its own: it has opened\n"
                 "# the URL all the same, and xdg-open must not try another one.\n"
                 "exit 0\n")
                 .arg(dir)
                 .toUtf8());
  file.close();
  QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  return path;
}

Program::~Program() {
  if (process_.state() != QProcess::NotRunning) {
    process_.kill();
    process_.waitForFinished(3000);
  }
}

void Program::Start(const QString& path, const QProcessEnvironment& environment,
                    const QStringList& arguments) {
  process_.setProcessEnvironment(environment);
  process_.setStandardOutputFile(QProcess::nullDevice());
  StartChild(process_, path, arguments);
}

QByteArray Program::Errors() {
  errors_ += process_.readAllStandardError();
  return errors_;
}

Device::~Device() { Stop(); }

void Device::Start(const QString& simulator, const QString& host, const QStringList& arguments) {
  process_.setProcessChannelMode(QProcess::SeparateChannels);
  if (host.isEmpty()) {
    StartChild(process_, simulator, arguments);
  } else {
    const LanHostCommand command = InLanHost(host, simulator, arguments);
    StartChild(process_, command.program, command.arguments);
  }
}

QByteArray Device::Log() {
  log_ += process_.readAllStandardOutput();
  return log_;
}

int Device::CountLines(const QByteArray& prefix) {
  int count = 0;
  for (const QByteArray& line : Log().split('\n'))
    if (line.startsWith(prefix)) ++count;
  return count;
}

void Device::Stop() {
  if (process_.state() == QProcess::NotRunning) return;
  process_.terminate();
  if (!WaitFinished(process_, 2000)) {
    process_.kill();
    WaitFinished(process_, 2000);
  }
}

long ReceiveQueueBytes(int port) {
  long total = -1;
  const QByteArray local = ":" + QByteArray::number(port, 16).toUpper().rightJustified(4, '0');
  for (const char* table : {"/proc/net/udp", "/proc/net/udp6"}) {
    QFile file(QString::fromLatin1(table));
    if (!file.open(QIODevice::ReadOnly)) continue;
    file.readLine();  // the heading
    for (const QByteArray& line : file.readAll().split('\n')) {
      // sl local_address rem_address st tx_queue:rx_queue ...
      const QList<QByteArray> fields = line.simplified().split(' ');
      if (fields.size() < 5 || !fields[1].endsWith(local)) continue;
      const QList<QByteArray> queues = fields[4].split(':');
      if (queues.size() != 2) continue;
      total = std::max(total, 0L) + queues[1].toLong(nullptr, 16);
    }
  }
  return total;
}

QString LanVariable(const char* name) { return qEnvironmentVariable(name); }

QJsonObject ReadAccessibleTree(const QString& reader, qint64 pid, const QString& display,
                               QString* error) {
  // The session bus starts the accessibility bus on demand; a reader that asks while the bus of an
  // earlier reader is still going away gets no answer and aborts. That is the reader's own start,
  // not the program's: it is asked again, a few times.
  for (int attempt = 1;; ++attempt) {
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DISPLAY"), display);
    process.setProcessEnvironment(environment);
    StartChild(process, reader, {QString::number(pid)});
    if (!process.waitForFinished(90000)) {
      process.kill();
      process.waitForFinished();
      *error = QStringLiteral("atspi-read did not finish within 90 s");
      return {};
    }
    const QString errors = QString::fromLocal8Bit(process.readAllStandardError());
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
      const bool busMissed = process.readAllStandardOutput().isEmpty() &&
                             errors.contains(QStringLiteral("accessibility bus"));
      if (busMissed && attempt < 4) {
        QThread::sleep(1);
        continue;
      }
      *error = QStringLiteral("atspi-read failed: ") + errors;
      return {};
    }
    QJsonParseError parse{};
    const QJsonDocument document = QJsonDocument::fromJson(process.readAllStandardOutput(), &parse);
    if (!document.isObject()) {
      *error = QStringLiteral("atspi-read printed no JSON object: ") + parse.errorString();
      return {};
    }
    return document.object();
  }
}

QStringList AccessibleNames(const QJsonObject& node, const QString& role) {
  QStringList names;
  if (node.value(QStringLiteral("role")).toString() == role)
    names << node.value(QStringLiteral("name")).toString();
  for (const QJsonValue& child : node.value(QStringLiteral("children")).toArray())
    names += AccessibleNames(child.toObject(), role);
  return names;
}

LinkState ReadLinkState(const QString& name) {
  const auto read = [&](const char* what) {
    QFile file(QStringLiteral("/sys/class/net/%1/%2").arg(name, QLatin1String(what)));
    return file.open(QIODevice::ReadOnly) ? file.readAll().trimmed() : QByteArray();
  };
  LinkState state;
  bool ok = false;
  const unsigned flags = read("flags").toUInt(&ok, 16);
  if (!ok) return state;
  state.exists = true;
  state.up = (flags & IFF_UP) != 0;
  // The file cannot be read while the link is administratively down: no carrier then either.
  state.carrier = read("carrier") == "1";
  state.index = read("ifindex").toUInt();
  return state;
}

}  // namespace e2e
