#include "tests/support/BurstWitness.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>

namespace {

std::int64_t MonotonicNs() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return std::int64_t(now.tv_sec) * 1000000000 + now.tv_nsec;
}

// File `name` of thread `thread` of this process (/proc/self/task/TID/NAME), open for reading again
// and again.
int OpenThreadFile(pid_t thread, const char* name) {
  const std::string path = "/proc/self/task/" + std::to_string(thread) + "/" + name;
  return ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
}

// From a thread's open schedstat file `fd`: the ns it has spent on a processor (`run`) and
// runnable but waiting for one (`wait`). False when unreadable.
bool ReadSchedstat(int fd, std::int64_t& run, std::int64_t& wait) {
  char text[96];
  const ssize_t length = ::pread(fd, text, sizeof text - 1, 0);
  if (length <= 0) return false;
  text[length] = '\0';
  long long ran = -1, waited = -1;
  if (std::sscanf(text, "%lld %lld", &ran, &waited) != 2) return false;
  run = ran;
  wait = waited;
  return true;
}

// Whether the kernel keeps per-thread scheduler times: without them the schedstat file is missing
// or reads "0 0 0", while the thread reading it has certainly run.
bool SchedTimesCounted() {
  std::ifstream in("/proc/thread-self/schedstat");
  std::int64_t run = 0;
  return in >> run && run > 0;
}

// From a thread's open stat file `fd`: its state letter (R: running or runnable, S: asleep, ...);
// 0 if unreadable. The letter follows the thread's name, which stands in parentheses and may hold
// any character; only numbers follow it.
char ReadThreadState(int fd) {
  char text[256];
  const ssize_t length = ::pread(fd, text, sizeof text - 1, 0);
  if (length <= 0) return 0;
  const std::string_view line(text, std::size_t(length));
  const auto name = line.rfind(") ");
  return name == std::string_view::npos || name + 2 >= line.size() ? 0 : line[name + 2];
}

// The time thread `thread` of this process has spent on a processor (ns), exact to the moment
// (the thread's own CPU-time clock, which also counts a running thread's current stretch); -1 if
// unreadable.
std::int64_t ThreadCpuNs(pid_t thread) {
  // The kernel's clock id of a thread's CPU time: its id complemented, shifted by three, with the
  // per-thread bit (4) and the scheduler-clock kind (2), as pthread_getcpuclockid makes it.
  const clockid_t clock = clockid_t((~unsigned(thread) << 3) | 6);
  timespec used{};
  if (::clock_gettime(clock, &used) != 0) return -1;
  return std::int64_t(used.tv_sec) * 1000000000 + used.tv_nsec;
}

// The one thread of this process named `name`; 0 when there is none or more than one.
pid_t ThreadNamed(const std::string& name) {
  DIR* tasks = ::opendir("/proc/self/task");
  if (tasks == nullptr) return 0;
  pid_t found = 0;
  int count = 0;
  while (const dirent* task = ::readdir(tasks)) {
    if (task->d_name[0] == '.') continue;
    std::ifstream comm(std::string("/proc/self/task/") + task->d_name + "/comm");
    std::string line;
    std::getline(comm, line);
    if (line == name) {
      found = static_cast<pid_t>(std::stol(task->d_name));
      ++count;
    }
  }
  ::closedir(tasks);
  return count == 1 ? found : 0;
}

// The drop count of the UDP socket with `inode` in this network namespace (the last column of
// /proc/net/udp or /proc/net/udp6); -1 when it is not listed.
long SocketDrops(std::uint64_t inode) {
  for (const char* table : {"/proc/net/udp", "/proc/net/udp6"}) {
    std::ifstream in(table);
    std::string line;
    std::getline(in, line);  // the heading
    while (std::getline(in, line)) {
      // sl local rem st tx:rx tr:when retrnsmt uid timeout inode ref pointer drops
      std::istringstream fields(line);
      std::string field[13];
      int n = 0;
      while (n < 13 && fields >> field[n]) ++n;
      if (n == 13 && field[9] == std::to_string(inode)) return std::stol(field[12]);
    }
  }
  return -1;
}

// Datagrams this network namespace dropped because a socket's receive queue was full, IPv4 and
// IPv6 together (RcvbufErrors); -1 when unreadable.
long FullQueueDrops() {
  long total = -1;
  std::ifstream snmp("/proc/net/snmp");
  std::string names, values;
  while (std::getline(snmp, names)) {
    if (names.rfind("Udp:", 0) != 0) continue;
    std::getline(snmp, values);
    std::istringstream n(names), v(values);
    std::string name, value;
    while (n >> name && v >> value)
      if (name == "RcvbufErrors") total = std::stol(value);
    break;
  }
  if (total < 0) return -1;
  std::ifstream snmp6("/proc/net/snmp6");
  std::string name;
  long value = 0;
  while (snmp6 >> name >> value)
    if (name == "Udp6RcvbufErrors") return total + value;
  return total;  // no IPv6 in this kernel
}

int IntOption(int fd, int level, int name) {
  int value = -1;
  socklen_t length = sizeof value;
  if (::getsockopt(fd, level, name, &value, &length) != 0) return -1;
  return value;
}

std::string Ms(std::int64_t ns) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f ms", double(ns) / 1e6);
  return text;
}

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

struct QueueFill {
  long holds = -1;   // datagrams the queue held
  long dropped = 0;  // datagrams the kernel dropped at it
};

// A socket of `family` with the receive queue of the UDP socket `fd`, on the loopback, filled by
// a second one with datagrams of `datagramSize` bytes, several times more than it holds, while
// nobody takes any off. `holds` is -1 when it cannot tell.
QueueFill FillQueue(int fd, int family, std::size_t datagramSize) {
  QueueFill fill;
  const int queue = IntOption(fd, SOL_SOCKET, SO_RCVBUF);  // the kernel's doubled value
  if (queue <= 0 || (family != AF_INET && family != AF_INET6)) return fill;
  Fd receiver(::socket(family, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  Fd sender(::socket(family, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (receiver.get() < 0 || sender.get() < 0) return fill;
  const int asked = queue / 2;
  if (::setsockopt(receiver.get(), SOL_SOCKET, SO_RCVBUFFORCE, &asked, sizeof asked) != 0)
    ::setsockopt(receiver.get(), SOL_SOCKET, SO_RCVBUF, &asked, sizeof asked);
  if (IntOption(receiver.get(), SOL_SOCKET, SO_RCVBUF) != queue) return fill;
  sockaddr_storage address{};
  socklen_t length = 0;
  if (family == AF_INET) {
    auto& v4 = reinterpret_cast<sockaddr_in&>(address);
    v4.sin_family = AF_INET;
    v4.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    length = sizeof v4;
  } else {
    auto& v6 = reinterpret_cast<sockaddr_in6&>(address);
    v6.sin6_family = AF_INET6;
    v6.sin6_addr = in6addr_loopback;
    length = sizeof v6;
  }
  if (::bind(receiver.get(), reinterpret_cast<const sockaddr*>(&address), length) != 0 ||
      ::getsockname(receiver.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0)
    return fill;
  // The kernel charges no datagram less than a few hundred bytes: this many overfill the queue.
  const long tries = queue / 128;
  const std::string datagram(datagramSize > 0 ? datagramSize : 1, 'x');
  for (long n = 0; n < tries; ++n)
    if (::sendto(sender.get(), datagram.data(), datagram.size(), MSG_DONTWAIT,
                 reinterpret_cast<const sockaddr*>(&address), length) < 0)
      return fill;
  long held = 0;
  char buffer[64];
  while (::recv(receiver.get(), buffer, sizeof buffer, MSG_DONTWAIT) >= 0) ++held;
  fill.dropped = tries - held;
  if (held < tries) fill.holds = held;  // all of them: the queue was not filled
  return fill;
}

}  // namespace

BurstWitness::BurstWitness(const std::vector<int>& sockets) {
  schedCounted_ = SchedTimesCounted();
  for (int fd : sockets) {
    Socket s;
    s.fd = fd;
    s.family = IntOption(fd, SOL_SOCKET, SO_DOMAIN);
    struct stat status {};
    if (::fstat(fd, &status) == 0) s.inode = status.st_ino;
    s.listener = ThreadNamed(s.family == AF_INET6 ? "skw-udp-ipv6" : "skw-udp-ipv4");
    s.dropsBefore = SocketDrops(s.inode);
    if (s.listener != 0) {
      s.schedstat = OpenThreadFile(s.listener, "schedstat");
      s.stat = OpenThreadFile(s.listener, "stat");
    }
    if (s.schedstat >= 0 && !ReadSchedstat(s.schedstat, s.ran, s.counted)) s.counted = -1;
    s.ranBefore = s.ran;
    sockets_.push_back(s);
  }
  fullQueueBefore_ = FullQueueDrops();
  startNs_ = MonotonicNs();
  looks_.push_back(Look{startNs_, 0});
  for (Socket& s : sockets_) {
    s.ranAfter = startNs_;
    NoteRunnable(s);
  }
}

BurstWitness::~BurstWitness() {
  for (const Socket& s : sockets_) {
    if (s.schedstat >= 0) ::close(s.schedstat);
    if (s.stat >= 0) ::close(s.stat);
  }
}

void BurstWitness::LookAtListeners() {
  // The kernel adds a wait to the thread's count once the wait is over, from the moment it marked
  // the thread queued; a mark can be older than the watching (a thread moved to other processors
  // while asleep keeps the mark the move set), so no wait counts for more than the time watched.
  const std::int64_t previous = looks_.back().ns;
  const std::int64_t now = MonotonicNs();
  looks_.push_back(Look{now, sent_});
  for (Socket& s : sockets_) {
    NoteRunnable(s);
    if (s.counted < 0) continue;
    std::int64_t ran = 0, counted = 0;
    if (!ReadSchedstat(s.schedstat, ran, counted)) {
      s.counted = -1;
      continue;
    }
    if (counted > s.counted)
      s.waits.push_back(Wait{std::min(counted - s.counted, now - startNs_), previous, now});
    if (ran > s.ran) s.ranAfter = previous;
    s.counted = counted;
    s.ran = ran;
  }
}

void BurstWitness::NoteRunnable(Socket& socket) {
  const bool runnable = socket.stat >= 0 && ReadThreadState(socket.stat) == 'R';
  socket.seen.push_back(Seen{runnable, runnable ? ThreadCpuNs(socket.listener) : -1});
}

std::vector<std::size_t> BurstWitness::Runnable(const Socket& socket) const {
  std::vector<std::size_t> runnable;
  for (std::size_t k = 1; k < socket.seen.size() && k < looks_.size(); ++k)
    if (socket.seen[k - 1].runnable && socket.seen[k].runnable) runnable.push_back(k);
  return runnable;
}

std::int64_t BurstWitness::RunnableNs(const Socket& socket, bool notRunOnly) const {
  std::int64_t ns = 0;
  for (const std::size_t k : Runnable(socket)) {
    const Seen& before = socket.seen[k - 1];
    const Seen& after = socket.seen[k];
    if (!notRunOnly || (before.cpuNs >= 0 && after.cpuNs == before.cpuNs))
      ns += looks_[k].ns - looks_[k - 1].ns;
  }
  return ns;
}

int BurstWitness::SentWhileAwake(const Socket& socket) const {
  // Each wait spans at most from the last look before it could have begun to the first look after
  // it ended; the datagrams sent within those spans, each counted once.
  std::vector<std::pair<std::size_t, std::size_t>> spans;  // look indexes
  for (const Wait& wait : socket.waits) {
    const std::int64_t began = wait.endedAfter - wait.ns;
    std::size_t from = 0, to = looks_.size() - 1;
    for (std::size_t k = 0; k < looks_.size(); ++k)
      if (looks_[k].ns <= began) from = k;
    for (std::size_t k = looks_.size(); k-- > 0;)
      if (looks_[k].ns >= wait.endedBy) to = k;
    spans.emplace_back(from, to);
  }
  for (const std::size_t k : Runnable(socket)) spans.emplace_back(k - 1, k);
  std::sort(spans.begin(), spans.end());
  int sent = 0;
  std::size_t covered = 0;  // looks_[0..covered] counted
  bool any = false;
  for (const auto& [from, to] : spans) {
    const std::size_t start = any ? std::max(from, covered) : from;
    if (to > start) sent += looks_[to].sent - looks_[start].sent;
    if (!any || to > covered) covered = to;
    any = true;
  }
  return sent;
}

void BurstWitness::Sent(std::size_t bytes) {
  ++sent_;
  largest_ = std::max(largest_, bytes);
  if (sent_ % 64 == 0) LookAtListeners();
}

void BurstWitness::SendingEnded() {
  LookAtListeners();
  endNs_ = looks_.back().ns;
  // A wait under way now is counted once the listener is back on a processor (or it was running and
  // went to sleep). Of that wait, only what came before the end of the sending counts: it began
  // after the listener was last seen running.
  for (Socket& s : sockets_) {
    if (s.counted < 0) continue;
    std::int64_t ran = 0, counted = 0;
    bool read = ReadSchedstat(s.schedstat, ran, counted);
    while (read && counted == s.counted && ReadThreadState(s.stat) == 'R' &&
           MonotonicNs() - endNs_ < 200000000) {
      std::this_thread::sleep_for(std::chrono::microseconds(50));
      read = ReadSchedstat(s.schedstat, ran, counted);
    }
    if (!read) {
      s.counted = -1;
      continue;
    }
    if (counted > s.counted)
      s.waits.push_back(Wait{std::min(counted - s.counted, endNs_ - s.ranAfter), endNs_, endNs_});
    s.counted = counted;
  }
  ended_ = true;
}

bool BurstWitness::WaitsCounted(const Socket& socket) const {
  return ended_ && schedCounted_ && socket.counted >= 0;
}

long BurstWitness::Drops(const Socket& socket) const {
  const long now = SocketDrops(socket.inode);
  return now < 0 || socket.dropsBefore < 0 ? -1 : now - socket.dropsBefore;
}

long BurstWitness::KernelDrops() const {
  long total = 0;
  for (const Socket& s : sockets_) {
    const long drops = Drops(s);
    if (drops > 0) total += drops;
  }
  return total;
}

const BurstWitness::Fill& BurstWitness::Filled(const Socket& socket) const {
  if (!socket.filled) {
    const QueueFill fill = FillQueue(socket.fd, socket.family, largest_);
    socket.fill = Fill{fill.holds};
    fillDrops_ += fill.dropped;
    socket.filled = true;
  }
  return socket.fill;
}

long BurstWitness::FullQueueDropsSinceStart() const {
  const long now = FullQueueDrops();
  return now < 0 || fullQueueBefore_ < 0 ? -1 : now - fullQueueBefore_ - fillDrops_;
}

std::string BurstWitness::TooBusyToJudge() const {
  if (!ended_ || sent_ <= 0) return {};
  const long dropped = KernelDrops();
  if (dropped <= 0 || FullQueueDropsSinceStart() != dropped) return {};
  std::string reason;
  for (const Socket& s : sockets_) {
    const long drops = Drops(s);
    if (drops == 0) continue;
    if (drops < 0 || !WaitsCounted(s)) return {};
    const Fill& fill = Filled(s);
    if (fill.holds <= 0) return {};
    // While the listener waits for a processor, the datagrams sent meanwhile fill its queue and the
    // kernel drops the rest. The queue was empty when the burst began; a sound listener empties it
    // whenever it runs, but what a listener does with its time is what the test judges, so only the
    // first full queue is taken as held: the kernel can have dropped at most what was sent while
    // the listener waited, less one queue. The loss is the machine's only if that accounts for
    // every drop; otherwise the listener was slow or asleep on its own time, and the test judges
    // the program as it always does.
    std::int64_t total = 0, longest = 0;
    for (const Wait& wait : s.waits) {
      total += wait.ns;
      longest = std::max(longest, wait.ns);
    }
    const long couldDrop = std::max(0L, long(SentWhileAwake(s)) - fill.holds);
    if (couldDrop < drops) return {};
    // How long the queue lasts at the burst's own pace.
    const auto lasts = std::int64_t(double(fill.holds) * double(endNs_ - startNs_) / sent_);
    if (!reason.empty()) reason += "; ";
    const std::int64_t runnable = RunnableNs(s, false), notRun = RunnableNs(s, true);
    reason += "the listener waited " + Ms(total) + " for a processor (" + Ms(longest) +
              " at a stretch)" +
              (runnable > 0 ? ", was on its processor or due to be for " + Ms(runnable) + " (" +
                                  Ms(notRun) + " of it not run at all)"
                            : std::string()) +
              " while " + std::to_string(sent_) + " datagrams were sent; its receive queue holds " +
              std::to_string(fill.holds) + " of them, " + Ms(lasts) +
              " of the burst; that let the kernel drop up to " + std::to_string(couldDrop) +
              ", and it dropped " + std::to_string(drops) + " of " + std::to_string(sent_);
  }
  return reason.empty() ? std::string() : "machine too busy to judge: " + reason;
}

std::string BurstWitness::Figures() const {
  std::string text = "sent " + std::to_string(sent_) + " in " + Ms(endNs_ - startNs_) +
                     "; the kernel dropped " + std::to_string(KernelDrops()) + " (" +
                     std::to_string(FullQueueDropsSinceStart()) + " for a full queue)";
  for (const Socket& s : sockets_) {
    const long drops = Drops(s);
    text += s.family == AF_INET6 ? "; IPv6 socket: " : "; IPv4 socket: ";
    text += std::to_string(drops) + " dropped, listener ";
    if (s.listener == 0) {
      text += "not found";
    } else if (!WaitsCounted(s)) {
      text += "waits not counted by this kernel";
    } else {
      std::int64_t total = 0, longest = 0;
      for (const Wait& wait : s.waits) {
        total += wait.ns;
        longest = std::max(longest, wait.ns);
      }
      text += "ran " + Ms(s.ran - s.ranBefore) + ", waited " + Ms(total) + " for a processor (" +
              Ms(longest) + " at a stretch), on its processor or due to be for " +
              Ms(RunnableNs(s, false)) + " (" + Ms(RunnableNs(s, true)) + " of it not run at all)";
    }
    if (drops > 0) {
      text += ", queue holds " + std::to_string(Filled(s).holds);
    }
  }
  return text;
}
