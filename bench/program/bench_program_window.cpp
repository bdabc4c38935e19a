// The program as a user meets it, measured from outside on an Xvfb of the benchmark's own, inside a
// private network namespace (tools/lan/netns-run), beside a plain Qt window with the same widgets
// (plain_window: two push buttons with their captions and a QListWidget, 250 x 289), which sets up
// fonts and draws text before its first frame as the program does:
//
// - start-up: from starting the process to the map of its window, seen as a MapNotify on the root
//   window (SubstructureNotify); the program has sent its two probes before it shows its window,
//   which a packet socket on the namespace's silent veth end (skw1) confirms with the kernel's
//   receive times of the probes (bench/probe_watch.py);
// - memory: peak resident set (VmHWM) once the window is shown and the process has settled;
// - exit: from the release of the mouse button on the exit button (XTEST, once the server has
//   handled it) to the end of the process, with both listeners (IPv4 and IPv6) running;
// - exit with 100 000 replies queued: the same click made on program_with_queue (the program with
//   a hook that keeps its main thread away from the event loop until the endpoint's queue holds
//   100 000 replies, then waits for a word on standard input). The click is made while the main
//   thread still waits, so the queue holds exactly the count the program printed when the click
//   lands; the word is sent right after the release, and the time runs from the release to the
//   end of the process: whatever slice the event loop runs before it takes the click, closing the
//   window, dropping the queue, the ending. program_with_queue ends through the program's own exit
//   path (Run).
//
// - a trickle: the shown program while a neighbour's tool sends one datagram (a probe, which lists
//   nothing) to its discovery port every 5 ms and every 1.5 ms, and with nothing arriving: the
//   processor time of the whole process and of its IPv4 listener thread over a few seconds, from
//   the kernel's per-thread accounting (/proc/PID/task/TID/schedstat), as a share of one core.
//
//   Beside each trickle, and at 25 000 datagrams a second, the whole program's processor time per
//   datagram against that of a bare loop of blocking recvmmsg() in this process, fed the same way
//   on another port in blocks of a second between the program's (A B A B A B), so that both meet
//   the same moments of a shared machine; with --scan, the same rows for the scan program
//   watching (--watch).
//
//   bench_program_window PROGRAM PLAIN_WINDOW PROGRAM_WITH_QUEUE [--repetitions N] [--scan SCAN]
//                        [--trickle-only]
//
// Result rows on standard output (BenchRows.h), details on standard error.
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <X11/Xlib.h>
#include <arpa/inet.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bench/BareRecvmmsgLoop.h"
#include "bench/program/BenchRows.h"
#include "tests/e2e/E2eSupport.h"
#include "tests/support/PrivateNetns.h"

using namespace e2e;
using Steady = std::chrono::steady_clock;
using Wall = std::chrono::system_clock;

namespace {

constexpr std::uint16_t DiscoveryPort = 2198;

// The probes as they leave the namespace, with the kernel's receive times: bench/probe_watch.py on
// `ifname`, the probe the Windows start-up benchmark uses too, asked for what it saw since the last
// time.
class ProbeWatch {
 public:
  explicit ProbeWatch(const char* ifname) {
    watch_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    watch_.start("python3", {SEEKWELL_PROBE_WATCH, ifname});
    const QByteArray first = ReadLine();
    ok_ = first == "ready";
    if (!ok_) std::fprintf(stderr, "probes are not watched (%s)\n", first.constData());
  }
  ~ProbeWatch() {
    watch_.closeWriteChannel();
    if (!watch_.waitForFinished(5000)) watch_.kill();
  }
  bool Ok() const { return ok_; }

  // Receive times of the probes seen since the last call.
  std::vector<Wall::time_point> Take() {
    std::vector<Wall::time_point> seen;
    if (!ok_) return seen;
    watch_.write("take\n");
    watch_.waitForBytesWritten(5000);
    for (QByteArray line = ReadLine(); line.startsWith("probe "); line = ReadLine())
      seen.push_back(Wall::time_point(std::chrono::duration_cast<Wall::duration>(
          std::chrono::nanoseconds(line.mid(6).toLongLong()))));
    return seen;  // (the last line read: "taken")
  }

 private:
  QByteArray ReadLine() {
    while (!watch_.canReadLine())
      if (!watch_.waitForReadyRead(10000)) return "probe_watch.py did not answer";
    return watch_.readLine().trimmed();
  }

  QProcess watch_;
  bool ok_ = false;
};

// Nanoseconds the threads of process `pid` have run so far: all of them, or those named `name`.
std::int64_t RunNs(qint64 pid, const char* name = nullptr) {
  std::int64_t total = 0;
  const QString tasks = QStringLiteral("/proc/%1/task").arg(pid);
  for (const QString& tid : QDir(tasks).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
    if (name != nullptr) {
      QFile comm(tasks + u'/' + tid + QStringLiteral("/comm"));
      if (!comm.open(QIODevice::ReadOnly) || comm.readAll().trimmed() != name) continue;
    }
    QFile stat(tasks + u'/' + tid + QStringLiteral("/schedstat"));
    if (stat.open(QIODevice::ReadOnly)) total += stat.readAll().split(' ').value(0).toLongLong();
  }
  return total;
}

struct Share {
  double process = 0;  // percent of one core
  double listener = 0;
  double processUsPerDatagram = 0;  // processor time of the whole process per datagram sent
  double bareUsPerDatagram = 0;     // the bare loop's, in blocks between the program's
};

// Sends one probe (which lists nothing) every `period` to 192.0.2.1:`port` from 192.0.2.30 over
// `length`, the datagrams a sleep was late for at once, so that the rate holds on average (none:
// only waits). Returns the datagrams sent and the time it took (ns); -1 when it cannot send.
long Trickle(std::chrono::microseconds period, std::chrono::milliseconds length, std::uint16_t port,
             double* elapsedNs) {
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in from{};
  from.sin_family = AF_INET;
  ::inet_pton(AF_INET, "192.0.2.30", &from.sin_addr);
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0) {
    std::fprintf(stderr, "cannot bind the trickle's sender\n");
    if (fd >= 0) ::close(fd);
    return -1;
  }
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  ::inet_pton(AF_INET, "192.0.2.1", &to.sin_addr);
  static const char probe[] = "Searching pndk\n";
  ::prctl(PR_SET_TIMERSLACK, 1UL);
  const auto start = Steady::now();
  long sent = 0;
  if (period.count() == 0) {
    QThread::msleep(static_cast<unsigned long>(length.count()));
  } else {
    for (auto due = start; due < start + length; due += period) {
      std::this_thread::sleep_until(due);
      if (::sendto(fd, probe, sizeof probe - 1, 0, reinterpret_cast<sockaddr*>(&to), sizeof to) > 0)
        ++sent;
    }
  }
  *elapsedNs = std::chrono::duration<double, std::nano>(Steady::now() - start).count();
  ::close(fd);
  return sent;
}

// A bare receiver beside the program (bench/BareRecvmmsgLoop.h) on 192.0.2.1:BarePort, with the
// receive queue the program asks for.
class BareLoop {
 public:
  static constexpr std::uint16_t BarePort = DiscoveryPort + 1;

  BareLoop() : loop_(Socket()) {}
  bool Ok() const { return loop_.Ok(); }

  // The datagrams sent to it and its processor time (ns) while a trickle of `period` comes, over
  // `length`.
  std::optional<std::pair<long, double>> Spent(std::chrono::microseconds period,
                                               std::chrono::milliseconds length) {
    const std::int64_t before = RunNs();
    double elapsedNs = 0;
    const long sent = Trickle(period, length, BarePort, &elapsedNs);
    if (sent < 0) return std::nullopt;
    return std::pair<long, double>(sent, double(RunNs() - before));
  }

 private:
  static int Socket() {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = htons(BarePort);
    ::inet_pton(AF_INET, "192.0.2.1", &local.sin_addr);
    const int queue = 4 * 1024 * 1024;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
      if (fd >= 0) ::close(fd);
      return -1;
    }
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &queue, sizeof queue);
    return fd;
  }
  std::int64_t RunNs() const {
    QFile stat(QStringLiteral("/proc/self/task/%1/schedstat").arg(loop_.Threads().front()));
    return stat.open(QIODevice::ReadOnly) ? stat.readAll().split(' ').value(0).toLongLong() : 0;
  }

  bench::BareRecvmmsgLoop loop_;
};

// The processor share of `pid` and of its IPv4 listener while one datagram arrives every
// `period` (none: nothing arrives), over `length`. Where datagrams arrive, the length is cut into
// Blocks blocks, and after each `bare` gets a block of the same trickle, so that both meet the
// machine as it is over the same seconds (A B A B A B).
std::optional<Share> ShareWhileTrickling(qint64 pid, std::chrono::microseconds period,
                                         std::chrono::milliseconds length, BareLoop& bare) {
  constexpr int Blocks = 3;
  const int blocks = period.count() > 0 ? Blocks : 1;
  const std::chrono::milliseconds block = length / blocks;
  std::int64_t processNs = 0, listenerNs = 0;
  double elapsedNs = 0, bareNs = 0;
  long sent = 0, bareSent = 0;
  for (int k = 0; k < blocks; ++k) {
    const std::int64_t processBefore = RunNs(pid);
    const std::int64_t listenerBefore = RunNs(pid, "skw-udp-ipv4");
    double ns = 0;
    const long n = Trickle(period, block, DiscoveryPort, &ns);
    if (n < 0) return std::nullopt;
    processNs += RunNs(pid) - processBefore;
    listenerNs += RunNs(pid, "skw-udp-ipv4") - listenerBefore;
    elapsedNs += ns;
    sent += n;
    if (blocks > 1) {
      const std::optional<std::pair<long, double>> b = bare.Spent(period, block);
      if (!b) return std::nullopt;
      bareSent += b->first;
      bareNs += b->second;
    }
  }
  std::fprintf(stderr,
               "trickle every %lld us: %ld sent in %.0f ms, process %.1f ms, listener %.1f ms",
               static_cast<long long>(period.count()), sent, elapsedNs / 1e6, processNs / 1e6,
               listenerNs / 1e6);
  if (blocks > 1)
    std::fprintf(stderr, "; bare loop in %d blocks between: %ld sent, %.1f ms", blocks, bareSent,
                 bareNs / 1e6);
  std::fprintf(stderr, "\n");
  return Share{100.0 * double(processNs) / elapsedNs, 100.0 * double(listenerNs) / elapsedNs,
               sent > 0 ? double(processNs) / 1e3 / double(sent) : 0,
               bareSent > 0 ? bareNs / 1e3 / double(bareSent) : 0};
}

struct Run {
  double mapMs = -1;
  long peakKiB = -1;
  int probes = 0;          // probes seen by the time the window was mapped
  double probeLeadMs = 0;  // from the last of them to the map
};

class Bench {
 public:
  Bench(VirtualDisplay& display, const QProcessEnvironment& environment)
      : display_(display), environment_(environment), probes_("skw1") {}

  bool WatchingProbes() const { return probes_.Ok(); }

  // Starts `path`, waits for its window and its memory to settle, then closes it.
  std::optional<Run> StartUp(const QString& path) {
    display_.TakeMaps();
    probes_.Take();
    Program program;
    const auto started = Steady::now();
    program.Start(path, environment_);
    const std::optional<MapSeen> map = WaitMap(program);
    if (!map) return std::nullopt;
    const Wall::time_point mappedAt = Wall::now() - (Steady::now() - map->when);
    Run run;
    run.mapMs = std::chrono::duration<double, std::milli>(map->when - started).count();
    run.peakKiB = SettledPeak(program.Pid());
    for (const Wall::time_point probe : probes_.Take()) {
      if (probe > mappedAt) continue;
      ++run.probes;
      run.probeLeadMs = std::chrono::duration<double, std::milli>(mappedAt - probe).count();
    }
    display_.RequestClose(map->id);
    if (!program.Process().waitForFinished(10000)) {
      std::fprintf(stderr, "%s did not end after the close request\n", qPrintable(path));
      return std::nullopt;
    }
    return run;
  }

  // Starts the program, waits until both listeners hold the port, clicks the exit button and
  // measures from the button's release to the end of the process.
  std::optional<double> Exit(const QString& path, bool* bothListeners) {
    Program program;
    const std::optional<MapSeen> map = StartSettled(program, path);
    if (!map) return std::nullopt;
    *bothListeners = Bound("/proc/net/udp") && Bound("/proc/net/udp6");
    if (!ClickExit(*map)) return std::nullopt;
    const auto released = Steady::now();
    if (!program.Process().waitForFinished(10000)) return std::nullopt;
    const auto ended = Steady::now();
    if (program.Process().exitCode() != 0) {
      std::fprintf(stderr, "the program ended with status %d\n", program.Process().exitCode());
      return std::nullopt;
    }
    return std::chrono::duration<double, std::milli>(ended - released).count();
  }

  // Starts the program, lets it settle, and measures its processor share while nothing arrives and
  // while a datagram arrives at each of `periods`, with `bare` in blocks between; then closes it.
  std::optional<std::vector<Share>> Trickle(const QString& path,
                                            const std::vector<std::chrono::microseconds>& periods,
                                            BareLoop& bare) {
    Program program;
    const std::optional<MapSeen> map = StartSettled(program, path);
    if (!map) return std::nullopt;
    std::vector<Share> shares;
    for (const auto period : periods) {
      const std::optional<Share> share =
          ShareWhileTrickling(program.Pid(), period, std::chrono::milliseconds(3000), bare);
      if (!share) return std::nullopt;
      shares.push_back(*share);
    }
    display_.RequestClose(map->id);
    if (!program.Process().waitForFinished(10000)) return std::nullopt;
    return shares;
  }

  // The same for the scan program watching (--watch): started, given time to bind the port and
  // send its probes, measured, then ended with SIGTERM.
  std::optional<std::vector<Share>> TrickleScan(
      const QString& path, const std::vector<std::chrono::microseconds>& periods, BareLoop& bare) {
    QProcess scan;
    scan.setProcessEnvironment(environment_);
    scan.setStandardOutputFile(QProcess::nullDevice());
    scan.setStandardErrorFile(QProcess::nullDevice());
    scan.start(path, {QStringLiteral("--watch")});
    if (!scan.waitForStarted(10000)) return std::nullopt;
    const auto deadline = Steady::now() + std::chrono::seconds(10);
    while (!Bound("/proc/net/udp") && Steady::now() < deadline) QThread::msleep(10);
    QThread::msleep(500);  // its probes are out, its listeners asleep
    std::vector<Share> shares;
    for (const auto period : periods) {
      const std::optional<Share> share =
          ShareWhileTrickling(scan.processId(), period, std::chrono::milliseconds(3000), bare);
      if (!share) break;
      shares.push_back(*share);
    }
    scan.terminate();
    if (!scan.waitForFinished(10000)) scan.kill();
    if (shares.size() != periods.size()) return std::nullopt;
    return shares;
  }

  // Starts PROGRAM_WITH_QUEUE, waits until its endpoint's queue holds the replies it sends itself,
  // clicks the exit button while its main thread still stays away from the event loop, lets it go
  // on, and measures from the button's release to the end of the process. `queued` gets the count
  // the program printed.
  std::optional<double> ExitWithQueue(const QString& path, long* queued) {
    display_.TakeMaps();
    QProcess process;
    process.setProcessEnvironment(environment_);
    process.setStandardErrorFile(QProcess::nullDevice());
    StartChild(process, path, {});
    const std::optional<MapSeen> map = WaitMap(process);
    if (!map) {
      std::fprintf(stderr, "no window of %s appeared\n", qPrintable(path));
      return std::nullopt;
    }
    const auto deadline = Steady::now() + std::chrono::seconds(60);
    while (!process.canReadLine() && Steady::now() < deadline &&
           process.state() != QProcess::NotRunning)
      process.waitForReadyRead(100);
    const QByteArray line = process.readLine().trimmed();
    if (!line.startsWith("queued ")) {
      std::fprintf(stderr, "%s did not report its queue\n", qPrintable(path));
      return std::nullopt;
    }
    *queued = line.mid(7).toLong();
    if (!ClickExit(*map)) return std::nullopt;
    const auto released = Steady::now();
    process.write("go\n");
    process.waitForBytesWritten(1000);
    if (!process.waitForFinished(10000)) {
      std::fprintf(stderr, "%s did not end after the click\n", qPrintable(path));
      process.kill();
      process.waitForFinished(3000);
      return std::nullopt;
    }
    const auto ended = Steady::now();
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
      std::fprintf(stderr, "%s ended with status %d\n", qPrintable(path), process.exitCode());
      return std::nullopt;
    }
    return std::chrono::duration<double, std::milli>(ended - released).count();
  }

 private:
  // Starts `path` as `program` and waits for its window and then for its memory to settle.
  std::optional<MapSeen> StartSettled(Program& program, const QString& path) {
    display_.TakeMaps();
    program.Start(path, environment_);
    const std::optional<MapSeen> map = WaitMap(program);
    if (map) SettledPeak(program.Pid());
    return map;
  }

  std::optional<MapSeen> WaitMap(Program& program) {
    const std::optional<MapSeen> map = WaitMap(program.Process());
    if (!map) std::fprintf(stderr, "no window appeared: %s\n", program.Errors().constData());
    return map;
  }

  std::optional<MapSeen> WaitMap(QProcess& process) {
    const auto deadline = Steady::now() + std::chrono::seconds(30);
    pollfd watch{ConnectionNumber(display_.Connection()), POLLIN, 0};
    while (Steady::now() < deadline) {
      for (const MapSeen& map : display_.TakeMaps())
        if (map.pid == process.processId()) return map;
      if (process.state() == QProcess::NotRunning) break;
      ::poll(&watch, 1, 2);
    }
    return std::nullopt;
  }

  // Clicks the exit button of the window `map` of this display.
  bool ClickExit(const MapSeen& map) {
    TopLevel window;
    for (const TopLevel& candidate : display_.TopLevels())
      if (candidate.id == map.id) window = candidate;
    const QPoint button = window.geometry.topLeft() + layout::ExitButton;
    if (!display_.FakeMotion(button) || !display_.FakeButton(true)) {
      std::fprintf(stderr, "XTEST cannot be used (libXtst.so.6)\n");
      return false;
    }
    return display_.FakeButton(false);  // returns once the server has handled the release
  }

  // VmHWM once it has stayed the same for 300 ms (at most 3 s).
  static long SettledPeak(qint64 pid) {
    const std::string id = std::to_string(pid);
    long last = -1;
    int same = 0;
    for (int k = 0; k < 30 && same < 3; ++k) {
      QThread::msleep(100);
      const long now = bench::StatusKiB(id, "VmHWM");
      same = now == last ? same + 1 : 0;
      last = now;
    }
    return last;
  }

  // Whether a socket of this namespace is bound to the discovery port, per /proc/net/udp(6).
  static bool Bound(const char* table) {
    QFile file(QString::fromLatin1(table));
    if (!file.open(QIODevice::ReadOnly)) return false;
    const QByteArray port =
        ":" + QByteArray::number(DiscoveryPort, 16).toUpper().rightJustified(4, '0') + " ";
    return file.readAll().contains(port);
  }

  VirtualDisplay& display_;
  QProcessEnvironment environment_;
  ProbeWatch probes_;
};

}  // namespace

int main(int argc, char* argv[]) {
  RequirePrivateNetworkNamespace();
  QCoreApplication application(argc, argv);
  const QStringList args = application.arguments();
  if (args.size() < 4) {
    std::fprintf(
        stderr,
        "usage: bench_program_window PROGRAM PLAIN_WINDOW PROGRAM_WITH_QUEUE [--repetitions N]\n");
    return 2;
  }
  const QString program = args[1];
  const QString plain = args[2];
  const QString withQueue = args[3];
  int repetitions = 7;
  const int at = int(args.indexOf(QStringLiteral("--repetitions")));
  if (at > 0 && at + 1 < args.size()) repetitions = std::max(1, args[at + 1].toInt());
  // --scan PATH: the scan program's trickle rows too; --trickle-only: those rows alone.
  QString scan;
  const int scanAt = int(args.indexOf(QStringLiteral("--scan")));
  if (scanAt > 0 && scanAt + 1 < args.size()) scan = args[scanAt + 1];
  const bool trickleOnly = args.contains(QStringLiteral("--trickle-only"));

  VirtualDisplay display;
  QString error;
  if (!display.Start(&error)) {
    std::fprintf(stderr, "%s\n", qPrintable(error));
    return 1;
  }
  display.WatchMaps();
  QTemporaryDir home;
  Bench bench(display,
              DesktopEnvironment(display.Name(), home.filePath(QStringLiteral("home")), {}));

  using std::chrono::microseconds;
  // Each whole program's processor time per datagram against a bare loop's at the same pace, in
  // the same run: at a trickle and at 25 000 a second.
  const std::vector<microseconds> periods = {microseconds(0), microseconds(5000),
                                             microseconds(1500), microseconds(40)};
  const auto percent = [](double value) { return bench::Fixed(value, 1) + " %"; };
  // The bare loop, fed in blocks between the program's (ShareWhileTrickling).
  BareLoop bare;
  if (!bare.Ok()) {
    std::fprintf(stderr, "cannot bind the bare loop's socket\n");
    return 1;
  }
  const auto againstBare = [&](const char* area, const std::vector<Share>& shares) {
    const char* names[] = {"", "one datagram every 5 ms", "one datagram every 1.5 ms",
                           "25 000 datagrams a second"};
    for (std::size_t i = 1; i < periods.size(); ++i) {
      const double bareUs = shares[i].bareUsPerDatagram;
      const double ratio = bareUs > 0 ? shares[i].processUsPerDatagram / bareUs : 0;
      if (i == 3)
        bench::Row(area, std::string(names[i]) + ": whole program / IPv4 listener",
                   percent(shares[i].process) + " / " + percent(shares[i].listener));
      bench::Row(area,
                 std::string(names[i]) +
                     ": whole program's processor time per datagram / a bare recvmmsg loop's",
                 bench::Fixed(shares[i].processUsPerDatagram, 1) + " us / " +
                     bench::Fixed(bareUs, 1) + " us = " + bench::Fixed(ratio, 2) + "x",
                 i == 3 ? "<= 3x" : "<= 2.5x");
    }
  };
  if (trickleOnly) {
    const std::optional<std::vector<Share>> trickle = bench.Trickle(program, periods, bare);
    if (!trickle) return 1;
    bench::Row("Trickle", "one datagram every 5 ms: whole program / IPv4 listener",
               percent((*trickle)[1].process) + " / " + percent((*trickle)[1].listener),
               "<= 10 % / <= 5 %");
    bench::Row("Trickle", "one datagram every 1.5 ms: whole program / IPv4 listener",
               percent((*trickle)[2].process) + " / " + percent((*trickle)[2].listener),
               "<= 10 % / <= 5 %");
    againstBare("Trickle", *trickle);
    if (!scan.isEmpty()) {
      const std::optional<std::vector<Share>> watch = bench.TrickleScan(scan, periods, bare);
      if (!watch) return 1;
      bench::Row("Trickle", "scan --watch, one datagram every 5 ms: whole program / IPv4 listener",
                 percent((*watch)[1].process) + " / " + percent((*watch)[1].listener));
      bench::Row("Trickle",
                 "scan --watch, one datagram every 1.5 ms: whole program / IPv4 listener",
                 percent((*watch)[2].process) + " / " + percent((*watch)[2].listener));
      againstBare("Trickle (scan --watch)", *watch);
    }
    return 0;
  }

  // One start of each first, so that both find their files in the page cache.
  if (!bench.StartUp(plain) || !bench.StartUp(program)) return 1;

  std::vector<double> programMs, plainMs, programKiB, plainKiB, leadMs;
  int probesBeforeShown = 0;
  for (int k = 0; k < repetitions; ++k) {
    // Alternate the order, so that neither always runs on a machine the other just warmed.
    for (int turn = 0; turn < 2; ++turn) {
      const bool ofProgram = (turn == 0) == (k % 2 == 0);
      const std::optional<Run> run = bench.StartUp(ofProgram ? program : plain);
      if (!run) return 1;
      if (ofProgram) {
        programMs.push_back(run->mapMs);
        programKiB.push_back(double(run->peakKiB));
        if (run->probes == 2) {
          ++probesBeforeShown;
          leadMs.push_back(run->probeLeadMs);
        }
      } else {
        plainMs.push_back(run->mapMs);
        plainKiB.push_back(double(run->peakKiB));
      }
      std::fprintf(stderr, "start-up %-8s %7.1f ms, peak %ld KiB%s\n",
                   ofProgram ? "program" : "plain", run->mapMs, run->peakKiB,
                   ofProgram ? (run->probes == 2 ? ", both probes before the map"
                                                 : ", probes NOT seen before the map")
                             : "");
    }
  }

  std::vector<double> exitMs;
  bool bothListeners = true;
  for (int k = 0; k < repetitions; ++k) {
    bool both = false;
    const std::optional<double> ms = bench.Exit(program, &both);
    if (!ms) return 1;
    bothListeners = bothListeners && both;
    exitMs.push_back(*ms);
    std::fprintf(stderr, "exit %7.1f ms%s\n", *ms, both ? "" : " (NOT both listeners bound)");
  }

  std::vector<double> queuedExitMs;
  long fewestQueued = -1;
  for (int k = 0; k < repetitions; ++k) {
    long queued = 0;
    const std::optional<double> ms = bench.ExitWithQueue(withQueue, &queued);
    if (!ms) return 1;
    queuedExitMs.push_back(*ms);
    fewestQueued = fewestQueued < 0 ? queued : std::min(fewestQueued, queued);
    std::fprintf(stderr, "exit with %ld replies queued %7.1f ms\n", queued, *ms);
  }

  const std::optional<std::vector<Share>> trickle = bench.Trickle(program, periods, bare);
  if (!trickle) return 1;
  std::optional<std::vector<Share>> watch;
  if (!scan.isEmpty()) {
    watch = bench.TrickleScan(scan, periods, bare);
    if (!watch) return 1;
  }

  const std::string reps = " (median of " + std::to_string(repetitions) + ")";
  const double ratio = bench::Median(programMs) / bench::Median(plainMs);
  bench::Row("Start-up", "program: exec to window shown" + reps,
             bench::Fixed(bench::Median(programMs), 1) + " ms");
  bench::Row("Start-up",
             "plain Qt window, same widgets (2 buttons, a list): exec to window shown" + reps,
             bench::Fixed(bench::Median(plainMs), 1) + " ms");
  bench::Row("Start-up", "ratio program / plain window", bench::Fixed(ratio, 2), "<= 1.1");
  if (bench.WatchingProbes()) {
    bench::Row("Start-up", "runs with both probes sent before the window was shown",
               std::to_string(probesBeforeShown) + " of " + std::to_string(repetitions), "all");
    if (!leadMs.empty())
      bench::Row("Start-up", "second probe to window shown (median)",
                 bench::Fixed(bench::Median(leadMs), 1) + " ms");
  }
  bench::Row("Trickle", "processor share, nothing arriving: whole program / IPv4 listener",
             percent((*trickle)[0].process) + " / " + percent((*trickle)[0].listener));
  bench::Row("Trickle", "one datagram every 5 ms: whole program / IPv4 listener",
             percent((*trickle)[1].process) + " / " + percent((*trickle)[1].listener),
             "<= 10 % / <= 5 %");
  bench::Row("Trickle", "one datagram every 1.5 ms: whole program / IPv4 listener",
             percent((*trickle)[2].process) + " / " + percent((*trickle)[2].listener),
             "<= 10 % / <= 5 %");
  againstBare("Trickle", *trickle);
  if (watch) {
    bench::Row("Trickle", "scan --watch, one datagram every 5 ms: whole program / IPv4 listener",
               percent((*watch)[1].process) + " / " + percent((*watch)[1].listener));
    bench::Row("Trickle", "scan --watch, one datagram every 1.5 ms: whole program / IPv4 listener",
               percent((*watch)[2].process) + " / " + percent((*watch)[2].listener));
    againstBare("Trickle (scan --watch)", *watch);
  }
  bench::Row("Memory", "plain Qt window, same widgets: peak RSS, shown",
             bench::MiB(long(bench::Median(plainKiB))));
  bench::Row("Memory", "program, empty list: peak RSS, shown",
             bench::MiB(long(bench::Median(programKiB))));
  bench::Row("Memory", "ratio program / plain window (empty list)",
             bench::Fixed(bench::Median(programKiB) / bench::Median(plainKiB), 2));
  bench::Row("Exit",
             std::string("exit button to process end, ") +
                 (bothListeners ? "IPv4 and IPv6 listeners" : "NOT both listeners") + reps,
             bench::Fixed(bench::Median(exitMs), 1) + " ms", "< 100 ms");
  bench::Row("Exit", "slowest of " + std::to_string(repetitions),
             bench::Fixed(bench::Max(exitMs), 1) + " ms", "< 100 ms");
  bench::Row("Exit",
             "exit button to process end with at least " + std::to_string(fewestQueued) +
                 " replies queued: median / slowest of " + std::to_string(repetitions),
             bench::Fixed(bench::Median(queuedExitMs), 1) + " / " +
                 bench::Fixed(bench::Max(queuedExitMs), 1) + " ms",
             "< 100 ms");
  return 0;
}
