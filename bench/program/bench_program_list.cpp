// Replies into the device list, in process: the real window (THadrelPandeckSeekwell under the
// program's own TApplication, on an Xvfb of the benchmark's own, or with --offscreen on Qt's
// offscreen platform), replies sent over real sockets to its discovery port from many local
// addresses of a private network namespace (tools/lan/netns-run).
//
// - memory: peak RSS (VmHWM) of this process with the list empty, with 10 000 and with 100 000
//   entries, each after the window has drawn them; per entry = (peak_N - peak_empty) / N. These
//   replies are handed to the window's reply handler directly, as the endpoint does on the main
//   thread, so that the peak holds the entries and not datagrams waiting in a queue;
// - entries per second, whole road: 100 000 replies from 250 addresses, a sender thread keeping at
//   most 20 000 ahead of the list (so the kernel's receive queue never overflows), timed from the
//   first send to the 100 000th entry: socket, listener, the endpoint's queue, slices, parse and
//   entry;
// - entries per second, queued: the main thread kept out of its event loop (as if busy) until the
//   endpoint's own queue holds 100 000 replies, then timed from its return to the event loop to the
//   100 000th entry: the main thread's part alone, window shown and painting between slices;
// - click latency (Xvfb only): the same drain of 100 000 queued replies (one per round), while a
//   thread clicks the first entry every 37 ms through XTEST (press, release; the pointer rests
//   there); per click, from the X server having handled the release to the release reaching the
//   list's viewport on the main thread. The click handler itself is replaced by a counter, so that
//   no browser starts;
// - stock receive queue: the endpoint's sockets set to what a stock kernel (rmem_max 212 992) makes
//   of the program's request: SO_RCVBUF 212 992, which the kernel doubles; 10 000 replies from
//   10 000 addresses sent back to back by one thread of this process while the window runs; how
//   many never became entries, and where they were dropped (the kernel's count for the sockets, the
//   endpoint's own);
// - burst: after a press of the search button, 1000 devices answer both probes, each answer at a
//   random moment within 100 ms; how many of the 2000 replies become entries.
//
//   bench_program_list [--offscreen] [--hidden] [--throughput-only] [--rounds N] [--drain-only N]
//
// --hidden leaves the window unshown, to tell the cost of drawing from the rest. --throughput-only
// runs the two entries-per-second measures alone. --rounds: rounds of each loss measure and of the
// clicked drain (5). --drain-only N runs one drain of N queued replies and nothing else, for a
// profiler: the main thread's part of the per-entry path, e.g.
//   valgrind --tool=callgrind --toggle-collect='TIdUDPServer::Deliver*'
//     bench_program_list --drain-only 20000
//
// Result rows on standard output (BenchRows.h), details on standard error.
#include <QElapsedTimer>
#include <QEventLoop>
#include <QMouseEvent>
#include <QTemporaryDir>
#include <QTimer>

#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>

#include <vector>
#include "tests/support/SenderProcessor.h"

#include "bench/program/BenchRows.h"
#include "bench/program/ReplySender.h"
#include "tests/e2e/E2eSupport.h"
#include "tests/support/PrivateNetns.h"
#include "ui/Application.h"
#include "ui/MainUnit.h"

using Steady = std::chrono::steady_clock;
using bench::Address;
using bench::Sender;

namespace {

// Replies the whole-road sender keeps ahead of the list: about 4 MiB of the kernel's receive queue
// (some 830 bytes each), within the 8 MiB the endpoint asks for where net.core.rmem_max allows it.
constexpr int Ahead = 5000;
constexpr int ClickEveryMs = 37;      // not a multiple of the slice, so clicks land anywhere in one
constexpr int StockRequest = 212992;  // net.core.rmem_max of a stock kernel

double Ms(Steady::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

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

// Records, on the main thread, when each mouse-button release reaches the list.
class ReleaseWatch : public QObject {
 public:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::MouseButtonRelease) {
      std::lock_guard lock(mutex);
      answered.push_back(Steady::now());
    }
    return QObject::eventFilter(watched, event);
  }
  std::mutex mutex;
  std::vector<Steady::time_point> answered;
};

class ListBench {
 public:
  explicit ListBench(THadrelPandeckSeekwell& window) : window_(window) {
    TListBoxItems& items = window.ListBox1->Items();
    const auto update = [this, &items] {
      entries_.store(items.Count(), std::memory_order_release);
    };
    QObject::connect(&items, &QAbstractItemModel::rowsInserted, &items, update);
    QObject::connect(&items, &QAbstractItemModel::rowsRemoved, &items, update);
    QObject::connect(&items, &QAbstractItemModel::modelReset, &items, update);
  }

  int Entries() const { return entries_.load(std::memory_order_acquire); }
  TIdUDPServer& Endpoint() const { return *window_.zintarSearcher; }

  // A new search, as the search button starts it: the list empties, the probes go out (and come
  // back, to be skipped); returns once the endpoint's queue is empty again.
  bool NewSearch() {
    window_.Button1Click(nullptr);
    const bool drained = RunUntil([&] { return Endpoint().QueuedDatagrams() == 0; }, 10);
    Settle(100);
    return drained && Entries() == 0;
  }

  // Sends `count` replies, keeping at most Ahead of them ahead of the list. Returns the seconds
  // from the first send to the last entry, or nothing when the list stopped growing.
  std::optional<double> Stream(int count) {
    const int start = Entries();
    const int target = start + count;
    std::atomic<bool> stalled{false};
    const auto began = Steady::now();
    std::thread sender([&] {
      Sender socket;
      for (int k = 0; k < count; ++k) {
        const auto waitFrom = Steady::now();
        while (start + k - Entries() >= Ahead) {
          if (Steady::now() - waitFrom > std::chrono::seconds(2)) {
            stalled = true;
            return;
          }
          std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
        socket.Send(Address("192.0.2.2", std::uint32_t(k % 250)));
      }
    });
    const bool reached = RunUntil([&] { return Entries() >= target || stalled; }, 120);
    const auto ended = Steady::now();
    sender.join();
    if (!reached || stalled || Entries() != target) {
      std::fprintf(stderr, "stream of %d: the list reached %d of %d entries\n", count,
                   Entries() - start, count);
      return std::nullopt;
    }
    return std::chrono::duration<double>(ended - began).count();
  }

  // Fills the endpoint's queue with `count` replies while the main thread stays away from its
  // event loop, then returns to the loop and times it until all have become entries. With a
  // display, `display` clicks the first entry every ClickEveryMs meanwhile, and `latencies` gets
  // each click's wait (ms); `unanswered` counts releases that never reached the list.
  std::optional<double> Drain(int count, e2e::VirtualDisplay* display = nullptr,
                              std::vector<double>* latencies = nullptr, int* unanswered = nullptr) {
    const int start = Entries();
    const int target = start + count;
    const std::size_t queued = bench::FillQueue(Endpoint(), std::size_t(count));
    if (queued != std::size_t(count)) {
      std::fprintf(stderr, "the queue took %zu of %d replies (dropped so far: %zu)\n", queued,
                   count, Endpoint().DroppedDatagrams());
      return std::nullopt;
    }

    ReleaseWatch watch;
    std::vector<Steady::time_point> released;
    std::atomic<bool> stop{false};
    std::thread clicker;
    const auto clickHandler = window_.ListBox1->OnItemClick;
    int clicked = 0;
    if (display) {
      window_.ListBox1->viewport()->installEventFilter(&watch);
      window_.ListBox1->OnItemClick = [&clicked](TListBox*, TListBoxItem*) { ++clicked; };
      const QPoint at = window_.mapToGlobal(e2e::layout::RowPoint(0));
      clicker = std::thread([&, at] {
        display->FakeMotion(at);
        // From the first entry on: a click before it lands on no entry.
        while (Entries() == start && !stop)
          std::this_thread::sleep_for(std::chrono::microseconds(200));
        auto next = Steady::now();
        while (!stop) {
          display->FakeButton(true);
          display->FakeButton(false);  // returns once the server has handled it
          released.push_back(Steady::now());
          next += std::chrono::milliseconds(ClickEveryMs);
          std::this_thread::sleep_until(next);
        }
      });
    }

    const auto began = Steady::now();
    const bool reached = RunUntil([&] { return Entries() >= target; }, 120);
    const auto ended = Steady::now();
    if (display) {
      stop = true;
      clicker.join();
      // The last releases still on their way.
      RunUntil(
          [&] {
            std::lock_guard lock(watch.mutex);
            return watch.answered.size() >= released.size();
          },
          2);
      window_.ListBox1->viewport()->removeEventFilter(&watch);
      window_.ListBox1->OnItemClick = clickHandler;
      display->FakeMotion({600, 460});  // off the window: no entry stays highlighted
      std::lock_guard lock(watch.mutex);
      for (std::size_t k = 0; k < released.size() && k < watch.answered.size(); ++k)
        latencies->push_back(Ms(watch.answered[k] - released[k]));
      *unanswered = int(released.size()) - int(std::min(released.size(), watch.answered.size()));
      std::fprintf(stderr, "%zu clicks, %d reached the click handler\n", released.size(), clicked);
    }
    if (!reached || Entries() != target) {
      std::fprintf(stderr, "drain of %d: the list reached %d entries\n", count, Entries() - start);
      return std::nullopt;
    }
    return std::chrono::duration<double>(ended - began).count();
  }

  // `count` replies from as many addresses of 198.18.0.0/16, sent back to back by one thread while
  // the event loop runs; returns how many became entries once nothing more came for a second.
  // With `apart`, the sending thread keeps a processor to itself and the listeners the others, as
  // when the replies come from the network (SenderProcessor).
  int BackToBack(int count, bool apart = false) {
    const int start = Entries();
    std::atomic<bool> sent{false};
    std::thread sender([&] {
      std::optional<SenderProcessor> pinned;
      if (apart) pinned.emplace();
      Sender socket;
      for (int k = 0; k < count; ++k) socket.Send(Address("198.18.0.1", std::uint32_t(k)));
      sent = true;
    });
    RunUntil([&] { return sent.load(); }, 30);
    sender.join();
    return Settled(start + count) - start;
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
      for (int probe = 0; probe < 2; ++probe)
        schedule.push_back({std::chrono::microseconds(moment(random)), d});
    std::sort(schedule.begin(), schedule.end(),
              [](const Due& a, const Due& b) { return a.at < b.at; });
    std::atomic<bool> sent{false};
    std::thread sender([&] {
      Sender socket;
      const auto start = Steady::now();
      for (const Due& due : schedule) {
        std::this_thread::sleep_until(start + due.at);
        socket.Send(Address("198.18.0.1", std::uint32_t(due.device)));
      }
      sent = true;
    });
    const int replies = int(schedule.size());
    RunUntil([&] { return sent.load(); }, 30);
    sender.join();
    return Settled(replies);
  }

 private:
  // Runs the event loop until the list holds `target` entries or nothing has come for a second.
  int Settled(int target) {
    int last = -1;
    auto changed = Steady::now();
    RunUntil(
        [&] {
          const int now = Entries();
          if (now != last) {
            last = now;
            changed = Steady::now();
          }
          return now >= target || Steady::now() - changed > std::chrono::seconds(1);
        },
        60);
    return Entries();
  }

  THadrelPandeckSeekwell& window_;
  std::atomic<int> entries_{0};
};

// Hands `count` replies straight to the window's reply handler, as the endpoint does on the main
// thread, letting the window draw after every thousand: the quick way to a long list.
void HandReplies(THadrelPandeckSeekwell& window, int count) {
  const TIdBytes data(bench::Reply, bench::Reply + bench::ReplySize);
  TIdSocketHandle binding(TIdIPVersion::Id_IPv4, DiscoveryPort);
  TIdUDPListenerThread listener(*window.zintarSearcher, binding);
  for (int k = 0; k < count; ++k) {
    binding.PeerIP = u"192.0.2." + std::u16string(1, char16_t(u'2' + k % 8));
    window.zintarSearcherUDPRead(listener, data, binding);
    if (k % 1000 == 999) QCoreApplication::processEvents();
  }
}

// Sets the receive queue of every socket of the endpoint; returns what the IPv4 socket has now.
int SetReceiveQueue(TIdUDPServer& endpoint, int request) {
  for (const auto& binding : endpoint.Bindings())
    ::setsockopt(binding->Handle(), SOL_SOCKET, SO_RCVBUF, &request, sizeof request);
  int value = 0;
  socklen_t length = sizeof value;
  ::getsockopt(endpoint.Binding()->Handle(), SOL_SOCKET, SO_RCVBUF, &value, &length);
  return value;
}

std::string Rate(int count, double seconds) { return bench::Fixed(count / seconds, 0) + " /s"; }

}  // namespace

int main(int argc, char* argv[]) {
  RequirePrivateNetworkNamespace();
  bool offscreen = false;
  bool hidden = false;  // a diagnosis: the window never shown, so nothing is drawn
  bool throughputOnly = false;
  int rounds = 5;
  int drainOnly = 0;
  for (int k = 1; k < argc; ++k) {
    if (std::strcmp(argv[k], "--drain-only") == 0 && k + 1 < argc)
      drainOnly = std::max(1, std::atoi(argv[++k]));
    if (std::strcmp(argv[k], "--offscreen") == 0) offscreen = true;
    if (std::strcmp(argv[k], "--hidden") == 0) hidden = true;
    if (std::strcmp(argv[k], "--throughput-only") == 0) throughputOnly = true;
    if (std::strcmp(argv[k], "--rounds") == 0 && k + 1 < argc)
      rounds = std::max(1, std::atoi(argv[++k]));
  }
  // The addresses of the bursts' devices, local to this private namespace like 192.0.2.0/24.
  if (std::system("ip route replace local 198.18.0.0/16 dev lo table local") != 0) {
    std::fprintf(stderr, "cannot make 198.18.0.0/16 local\n");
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
  const std::string where =
      std::string(offscreen ? "offscreen" : "Xvfb") + (hidden ? ", NOT shown" : "");

  QTemporaryDir runtime;  // Qt wants a private runtime directory
  ::setenv("XDG_RUNTIME_DIR", qPrintable(runtime.path()), 1);
  TApplication application(argc, argv);
  auto window = std::make_unique<THadrelPandeckSeekwell>(application.PostedCalls());
  if (!hidden) window->show();
  Settle(500);
  ListBench list(*window);
  const long emptyKiB = PeakKiB();

  if (drainOnly > 0) {
    const std::optional<double> drain = list.Drain(drainOnly);
    if (!drain) return 1;
    bench::Row("Replies",
               "entries per second, draining " + std::to_string(drainOnly) + " queued replies (" +
                   where + ")",
               Rate(drainOnly, *drain));
    return 0;
  }

  if (!throughputOnly) {
    HandReplies(*window, 10000);
    Settle(300);
    const long tenThousandKiB = PeakKiB();
    HandReplies(*window, 90000);
    Settle(300);
    const long hundredThousandKiB = PeakKiB();
    std::fprintf(stderr, "peak RSS: empty %ld KiB, 10000 entries %ld KiB, 100000 entries %ld KiB\n",
                 emptyKiB, tenThousandKiB, hundredThousandKiB);
    bench::Row("Memory",
               "in process: peak RSS, empty list / 10 000 / 100 000 entries (" + where + ")",
               bench::MiB(emptyKiB) + " / " + bench::MiB(tenThousandKiB) + " / " +
                   bench::MiB(hundredThousandKiB));
    bench::Row("Memory", "per entry at 10 000 / 100 000 entries",
               bench::Fixed(double(tenThousandKiB - emptyKiB) / 10000, 3) + " / " +
                   bench::Fixed(double(hundredThousandKiB - emptyKiB) / 100000, 3) + " KiB",
               "<= 0.5 KiB");
  }

  // Entries per second: the whole road, then the main thread's part alone.
  if (!list.NewSearch()) return 1;
  const std::optional<double> road = list.Stream(100000);
  if (!road) return 1;
  std::fprintf(stderr, "100000 entries over the whole road in %.3f s\n", *road);
  if (!list.NewSearch()) return 1;
  const std::optional<double> drain = list.Drain(100000);
  if (!drain) return 1;
  std::fprintf(stderr, "100000 queued replies drained in %.3f s\n", *drain);
  bench::Row("Replies", "entries per second, 100 000 replies, sender running (" + where + ")",
             Rate(100000, *road), ">= 100 000 /s");
  bench::Row("Replies", "entries per second, draining 100 000 queued replies (" + where + ")",
             Rate(100000, *drain), ">= 100 000 /s");
  if (throughputOnly) return 0;

  // Click latency while 100 000 queued replies drain.
  if (display && !hidden) {
    std::vector<double> latencies;
    int unanswered = 0;
    for (int round = 0; round < rounds; ++round) {
      if (!list.NewSearch()) return 1;
      std::vector<double> waits;
      int missed = 0;
      const std::optional<double> clicked = list.Drain(100000, display.get(), &waits, &missed);
      if (!clicked) return 1;
      std::fprintf(stderr, "drain with clicks, round %d: %.3f s; click waits (ms):", round + 1,
                   *clicked);
      for (const double ms : waits) std::fprintf(stderr, " %.1f", ms);
      std::fprintf(stderr, "\n");
      latencies.insert(latencies.end(), waits.begin(), waits.end());
      unanswered += missed;
    }
    bench::Row("Replies",
               "click to the list while 100 000 queued replies drain: longest / median wait, " +
                   std::to_string(latencies.size()) + " clicks in " + std::to_string(rounds) +
                   " drains" +
                   (unanswered ? ", " + std::to_string(unanswered) + " NEVER answered" : ""),
               bench::Fixed(bench::Max(latencies), 1) + " / " +
                   bench::Fixed(bench::Median(latencies), 1) + " ms",
               "<= 50 ms");
  }

  // Loss with the receive queue a stock kernel gives: the sender sharing the processors with the
  // listeners, the main thread and the X server, then on a processor of its own.
  const int programQueue = SetReceiveQueue(list.Endpoint(), StockRequest);
  for (const bool apart : {false, true}) {
    int lost = 0, worst = 0;
    const std::size_t droppedBefore = list.Endpoint().DroppedDatagrams();
    const long kernelDropsBefore = bench::KernelDrops(DiscoveryPort);
    for (int round = 0; round < rounds; ++round) {
      if (!list.NewSearch()) return 1;
      const int got = list.BackToBack(10000, apart);
      std::fprintf(stderr, "10000 back to back, round %d: %d listed\n", round + 1, got);
      lost += 10000 - got;
      worst = std::max(worst, 10000 - got);
    }
    bench::Row("Replies",
               "10 000 replies back to back, receive queue " + std::to_string(programQueue) +
                   " bytes (stock cap), sender " +
                   (apart ? "on a processor of its own" : "sharing the processors") + ": lost, " +
                   std::to_string(rounds) + " rounds",
               std::to_string(lost) + " of " + std::to_string(rounds * 10000) + " (worst round " +
                   std::to_string(worst) + "; dropped by the kernel " +
                   std::to_string(bench::KernelDrops(DiscoveryPort) - kernelDropsBefore) +
                   ", by the endpoint's queue " +
                   std::to_string(list.Endpoint().DroppedDatagrams() - droppedBefore) + ")",
               "0");
  }
  SetReceiveQueue(list.Endpoint(), list.Endpoint().ReceiveQueueBytes);

  std::mt19937 random(2198);
  int arrived = 0;
  int fewest = 1 << 30;
  for (int round = 0; round < rounds; ++round) {
    const int got = list.Burst(1000, 100, random);
    std::fprintf(stderr, "burst %d: %d of 2000 replies listed\n", round + 1, got);
    arrived += got;
    fewest = std::min(fewest, got);
  }
  bench::Row(
      "Replies",
      "1000 devices x 2 probes within 100 ms: replies lost, " + std::to_string(rounds) + " rounds",
      std::to_string(rounds * 2000 - arrived) + " of " + std::to_string(rounds * 2000) +
          " (worst round " + std::to_string(2000 - fewest) + ")",
      "0");

  window.reset();  // deactivates the endpoint
  return 0;
}
