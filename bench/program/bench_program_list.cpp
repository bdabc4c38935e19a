// Replies into the device list, in process: the real window (THadrelPandeckSeekwell under the
// program's own TApplication, on an Xvfb of the benchmark's own, or with --offscreen on Qt's
// offscreen platform), and replies sent over real sockets to its discovery port from many local
// addresses of a private network namespace (tools/lan/netns-run). Every reply takes the whole road:
// socket, listener, posted call, parse, entry.
//
// - throughput: 10 000 replies from 250 addresses, the sender keeping at most 1000 of them ahead of
//   the list (so the socket's queue never overflows and nothing is lost), timed from the first
//   send to the 10 000th entry; the same again once the list holds 100 000 entries;
// - memory: peak RSS (VmHWM) of this process with the list empty, with 10 000 entries (after the
//   10 000 replies) and with 100 000 (90 000 more handed to the reply handler directly, as a
//   listener does, for speed), each after the window has drawn them; per entry =
//   (peak_N - peak_empty) / N;
// - burst: after a press of the search button, 1000 devices (1000 addresses) answer both probes,
//   each answer at a random moment within 100 ms; how many of the 2000 replies become entries.
//
//   bench_program_list [--offscreen] [--hidden] [--throughput-only] [--rounds N]
//
// --hidden leaves the window unshown, to tell the cost of drawing from the rest.
//
// Result rows on standard output (BenchRows.h), details on standard error.
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTemporaryDir>
#include <QTimer>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "Application.h"
#include "BenchRows.h"
#include "E2eSupport.h"
#include "MainUnit.h"
#include "PrivateNetns.h"

using Steady = std::chrono::steady_clock;

namespace {

constexpr std::uint16_t DiscoveryPort = 2198;
constexpr int Window = 1000;  // replies the throughput sender keeps ahead of the list
const char Reply[] = "Here I am\nPN 1.0.4\n";

// One socket that sends each datagram from a chosen local address (IP_PKTINFO).
class Sender {
 public:
  Sender() {
    fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    to_.sin_family = AF_INET;
    to_.sin_port = htons(DiscoveryPort);
    ::inet_pton(AF_INET, "192.0.2.1", &to_.sin_addr);
  }
  ~Sender() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool Send(in_addr_t from, const char* data, std::size_t size) {
    iovec io{const_cast<char*>(data), size};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(in_pktinfo))] = {};
    msghdr message{};
    message.msg_name = &to_;
    message.msg_namelen = sizeof to_;
    message.msg_iov = &io;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    cmsghdr* c = CMSG_FIRSTHDR(&message);
    c->cmsg_level = IPPROTO_IP;
    c->cmsg_type = IP_PKTINFO;
    c->cmsg_len = CMSG_LEN(sizeof(in_pktinfo));
    in_pktinfo info{};
    info.ipi_spec_dst.s_addr = from;
    std::memcpy(CMSG_DATA(c), &info, sizeof info);
    return ::sendmsg(fd_, &message, 0) == ssize_t(size);
  }

 private:
  int fd_ = -1;
  sockaddr_in to_{};
};

in_addr_t Address(const char* base, std::uint32_t offset) {
  in_addr a{};
  ::inet_pton(AF_INET, base, &a);
  return htonl(ntohl(a.s_addr) + offset);
}

// Runs the event loop until `done` holds or `seconds` have passed; false on time-out.
bool RunUntil(const std::function<bool()>& done, double seconds) {
  QEventLoop loop;
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
    if (done()) loop.quit();
  });
  QTimer deadline;
  deadline.setSingleShot(true);
  bool timedOut = false;
  QObject::connect(&deadline, &QTimer::timeout, &loop, [&] {
    timedOut = true;
    loop.quit();
  });
  poll.start(1);
  deadline.start(int(seconds * 1000));
  if (!done()) loop.exec();
  return !timedOut;
}

// Lets the window handle what is pending and draw.
void Settle(int ms) {
  QEventLoop loop;
  QTimer::singleShot(ms, &loop, &QEventLoop::quit);
  loop.exec();
}

long PeakKiB() { return bench::StatusKiB("self", "VmHWM"); }

class ListBench {
 public:
  explicit ListBench(THadrelPandeckSeekwell& window) : window_(window) {
    TListBoxItems& items = window.ListBox1->Items();
    const auto update = [this, &items] { entries_.store(items.Count(), std::memory_order_release); };
    QObject::connect(&items, &QAbstractItemModel::rowsInserted, &items, update);
    QObject::connect(&items, &QAbstractItemModel::rowsRemoved, &items, update);
    QObject::connect(&items, &QAbstractItemModel::modelReset, &items, update);
  }

  int Entries() const { return entries_.load(std::memory_order_acquire); }

  // Sends `count` replies, keeping at most Window ahead of the list. Returns the seconds from the
  // first send to the last entry, or nothing when the list stopped growing (replies were lost).
  std::optional<double> Stream(int count) {
    const int start = Entries();
    const int target = start + count;
    std::atomic<bool> stalled{false};
    const auto began = Steady::now();
    std::thread sender([&] {
      Sender socket;
      for (int k = 0; k < count; ++k) {
        const auto waitFrom = Steady::now();
        while (start + k - Entries() >= Window) {
          if (Steady::now() - waitFrom > std::chrono::seconds(2)) {
            stalled = true;
            return;
          }
          std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
        socket.Send(Address("192.0.2.2", std::uint32_t(k % 250)), Reply, sizeof Reply - 1);
      }
    });
    const bool reached = RunUntil([&] { return Entries() >= target || stalled; }, 120);
    const auto ended = Steady::now();
    sender.join();
    if (!reached || stalled || Entries() != target) {
      std::fprintf(stderr, "stream of %d: the list reached %d of %d entries\n", count, Entries() - start, count);
      return std::nullopt;
    }
    return std::chrono::duration<double>(ended - began).count();
  }

  // After a press of the search button, `devices` devices answer both probes within `spanMs`.
  // Returns how many of the replies became entries.
  int Burst(int devices, int spanMs, std::mt19937& random) {
    window_.Button1Click(nullptr);
    struct Due {
      std::chrono::microseconds at;
      int device;
    };
    std::vector<Due> schedule;
    std::uniform_int_distribution<int> moment(0, spanMs * 1000 - 1);
    for (int d = 0; d < devices; ++d)
      for (int probe = 0; probe < 2; ++probe) schedule.push_back({std::chrono::microseconds(moment(random)), d});
    std::sort(schedule.begin(), schedule.end(), [](const Due& a, const Due& b) { return a.at < b.at; });
    std::atomic<bool> sent{false};
    std::thread sender([&] {
      Sender socket;
      const auto start = Steady::now();
      for (const Due& due : schedule) {
        std::this_thread::sleep_until(start + due.at);
        socket.Send(Address("198.18.0.1", std::uint32_t(due.device)), Reply, sizeof Reply - 1);
      }
      sent = true;
    });
    const int replies = int(schedule.size());
    RunUntil([&] { return sent.load(); }, 30);
    sender.join();
    // Then until all have arrived, or nothing has come for a second.
    int last = -1;
    auto changed = Steady::now();
    RunUntil(
        [&] {
          const int now = Entries();
          if (now != last) {
            last = now;
            changed = Steady::now();
          }
          return now >= replies || Steady::now() - changed > std::chrono::seconds(1);
        },
        30);
    return Entries();
  }

 private:
  THadrelPandeckSeekwell& window_;
  std::atomic<int> entries_{0};
};

// Hands `count` replies straight to the window's reply handler, as a listener would, letting the
// window draw after every thousand: the quick way to a long list.
void HandReplies(THadrelPandeckSeekwell& window, int count) {
  const TIdBytes data(Reply, Reply + sizeof Reply - 1);
  TIdSocketHandle binding(TIdIPVersion::Id_IPv4, DiscoveryPort);
  TIdUDPListenerThread listener(*window.zintarSearcher, binding);
  for (int k = 0; k < count; ++k) {
    binding.PeerIP = u"192.0.2." + std::u16string(1, char16_t(u'2' + k % 8));
    window.zintarSearcherUDPRead(listener, data, binding);
    if (k % 1000 == 999) QCoreApplication::processEvents();
  }
}

}  // namespace

int main(int argc, char* argv[]) {
  RequirePrivateNetworkNamespace();
  bool offscreen = false;
  bool hidden = false;      // a diagnosis: the window never shown, so nothing is drawn
  bool throughputOnly = false;
  int rounds = 5;
  for (int k = 1; k < argc; ++k) {
    if (std::strcmp(argv[k], "--offscreen") == 0) offscreen = true;
    if (std::strcmp(argv[k], "--hidden") == 0) hidden = true;
    if (std::strcmp(argv[k], "--throughput-only") == 0) throughputOnly = true;
    if (std::strcmp(argv[k], "--rounds") == 0 && k + 1 < argc) rounds = std::max(1, std::atoi(argv[++k]));
  }
  // The burst's 1000 device addresses, local to this private namespace like 192.0.2.0/24.
  if (std::system("ip route replace local 198.18.0.0/22 dev lo table local") != 0) {
    std::fprintf(stderr, "cannot make 198.18.0.0/22 local\n");
    return 1;
  }

  std::unique_ptr<e2e::VirtualDisplay> display;
  if (offscreen) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  } else {
    display = std::make_unique<e2e::VirtualDisplay>();
    QString error;
    if (!display->Start(&error)) {
      std::fprintf(stderr, "%s\n", qPrintable(error));
      return 1;
    }
    ::setenv("DISPLAY", qPrintable(display->Name()), 1);
    ::setenv("QT_QPA_PLATFORM", "xcb", 1);
  }
  const std::string where = std::string(" (real window, ") + (offscreen ? "offscreen" : "Xvfb") +
                            (hidden ? ", NOT shown" : "") + ")";

  QTemporaryDir runtime;  // Qt wants a private runtime directory
  ::setenv("XDG_RUNTIME_DIR", qPrintable(runtime.path()), 1);
  TApplication application(argc, argv);
  auto window = std::make_unique<THadrelPandeckSeekwell>(application.PostedCalls());
  if (!hidden) window->show();
  Settle(500);
  ListBench list(*window);
  const long emptyKiB = PeakKiB();

  // 10 000 replies over the whole road into the empty list.
  const std::optional<double> first = list.Stream(10000);
  if (!first) return 1;
  Settle(300);
  const long tenThousandKiB = PeakKiB();
  bench::Row("Replies", "entries per second, 10 000 replies into an empty list" + where,
             bench::Fixed(10000 / *first, 0) + " /s", ">= 20000 /s");
  std::fprintf(stderr, "10000 entries in %.3f s\n", *first);
  if (throughputOnly) return 0;

  // 90 000 more through the reply handler, then 10 000 more over the whole road into the long list.
  HandReplies(*window, 90000);
  Settle(300);
  const long hundredThousandKiB = PeakKiB();
  const std::optional<double> later = list.Stream(10000);
  if (!later) return 1;
  std::fprintf(stderr, "10000 entries after 100000 in %.3f s\n", *later);
  std::fprintf(stderr, "peak RSS: empty %ld KiB, 10000 entries %ld KiB, 100000 entries %ld KiB\n", emptyKiB,
               tenThousandKiB, hundredThousandKiB);
  bench::Row("Replies", "entries per second, 10 000 replies into a list of 100 000",
             bench::Fixed(10000 / *later, 0) + " /s", ">= 20000 /s");

  std::mt19937 random(2198);
  int arrived = 0;
  int fewest = 1 << 30;
  for (int round = 0; round < rounds; ++round) {
    const int got = list.Burst(1000, 100, random);
    std::fprintf(stderr, "burst %d: %d of 2000 replies listed\n", round + 1, got);
    arrived += got;
    fewest = std::min(fewest, got);
  }
  bench::Row("Replies", "1000 devices x 2 probes within 100 ms: replies lost, " + std::to_string(rounds) + " rounds",
             std::to_string(rounds * 2000 - arrived) + " of " + std::to_string(rounds * 2000) +
                 " (worst round " + std::to_string(2000 - fewest) + ")",
             "0");

  bench::Row("Memory", "program, in process: peak RSS, empty list" + where, bench::MiB(emptyKiB));
  bench::Row("Memory", "program, in process: peak RSS, 10 000 entries", bench::MiB(tenThousandKiB));
  bench::Row("Memory", "program, in process: peak RSS, 100 000 entries", bench::MiB(hundredThousandKiB));
  bench::Row("Memory", "per entry, 10 000 entries", bench::Fixed(double(tenThousandKiB - emptyKiB) / 10000, 3) + " KiB",
             "<= 0.5 KiB");
  bench::Row("Memory", "per entry, 100 000 entries",
             bench::Fixed(double(hundredThousandKiB - emptyKiB) / 100000, 3) + " KiB", "<= 0.5 KiB");

  window.reset();  // deactivates the endpoint
  return 0;
}
