// The discovery endpoint under load, inside a private network namespace (tools/lan/netns-run):
//   HandOff     datagrams/s from a peer through a listener and the posted-call service into a
//               counting handler on the main thread, beside a bare recvfrom() loop and a bare
//               two-thread ping-pong (the floor of any hand-off that waits for its answer)
//   Burst       1000 devices answering both probes (2000 replies spread over 100 ms), or 10 000
//               replies back to back or at the pace of a saturated 100 Mbit/s LAN: how many reach
//               the handler, with the receive queue the endpoint asks for and with what a stock
//               kernel (rmem_max 212 992) makes of that, and where the others were dropped
//   Deactivate  how long destroying an active endpoint takes, both listeners running
//   Listener cost (after the table) the IPv4 listener beside a bare loop of blocking recvmmsg()
//               fed by the same senders, in turn: processor time and system calls per datagram
//               at paced rates, throughput at saturation (12 senders), loss onset at a stock
//               queue; at a trickle also beside a bare loop that wakes a sleeping thread per
//               receive (the least any hand-over to another thread costs). --listener-cost-only
//               runs it alone, --listener-cost-rounds=N (default 3),
//               --listener-cost-parts=paced,saturation,onset (default all three)
// Figures are printed, never judged; the summary after the table relates the hand-off figures.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <dirent.h>
#include <linux/perf_event.h>
#include <netinet/in.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench/BareRecvmmsgLoop.h"
#include "bench/program/ReplySender.h"
#include "discovery/DiscoveryMessages.h"
#include "discovery/DiscoverySearch.h"
#include "discovery/PostedCalls.h"
#include "discovery/UdpServer.h"
#include "tests/support/PrivateNetns.h"

namespace {

using Clock = std::chrono::steady_clock;

// ------------------------------------------------------------------------------ sockets

sockaddr_in Ipv4(const char* address, std::uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  ::inet_pton(AF_INET, address, &a.sin_addr);
  return a;
}

// A UDP socket bound to `address`:`port`; -1 on failure (reported on stderr).
int BoundSocket(const char* address, std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  const sockaddr_in local = Ipv4(address, port);
  if (fd < 0 || ::bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
    std::perror("bind");
    if (fd >= 0) ::close(fd);
    return -1;
  }
  return fd;
}

bool SendTo(int fd, const sockaddr_in& to, const std::string& data) {
  return ::sendto(fd, data.data(), data.size(), 0, reinterpret_cast<const sockaddr*>(&to),
                  sizeof to) == static_cast<ssize_t>(data.size());
}

int ReceiveQueueBytes(int fd) {
  int value = 0;
  socklen_t length = sizeof value;
  ::getsockopt(fd, SOL_SOCKET, SO_RCVBUF, &value, &length);
  return value;
}

// ------------------------------------------------------------------------------ main thread

// The main thread's event loop: sleeps until a listener's wake-up or the first timed call, then
// runs what is queued.
class MainLoop {
 public:
  explicit MainLoop(TPostedCallService& calls) : calls_(calls) {
    calls_.SetWakeHook([this] {
      {
        std::lock_guard lock(mutex_);
        woken_ = true;
      }
      wake_.notify_one();
    });
  }
  ~MainLoop() { calls_.SetWakeHook(nullptr); }

  // Serves until `done()` or `deadline`.
  template <class Done>
  void ServeUntil(Done done, Clock::time_point deadline) {
    while (!done()) {
      {
        std::unique_lock lock(mutex_);
        const Clock::time_point due = calls_.NextDue();
        if (!wake_.wait_until(lock, std::min(deadline, due), [&] { return woken_; }) &&
            Clock::now() >= deadline)
          return;
        woken_ = false;
      }
      calls_.RunPending();
    }
  }

 private:
  TPostedCallService& calls_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool woken_ = false;
};

// ------------------------------------------------------------------------------ hand-off

constexpr const char* Reply = "Here I am # 7-Hall\nPN 1.0.4\n";

// A peer that sends replies as fast as the receiver takes them, keeping at most `Window` datagrams
// in flight so that nothing is lost and the receiver always finds one waiting. When the window is
// full it sleeps briefly rather than spin, so that it takes as little of the CPU as it can.
class StreamingPeer {
 public:
  static constexpr std::uint64_t Window = 256;

  StreamingPeer(const char* from, const char* to, std::uint16_t port,
                const std::atomic<std::uint64_t>& consumed)
      : consumed_(consumed), base_(consumed.load()) {
    fd_ = BoundSocket(from, 0);
    to_ = Ipv4(to, port);
    thread_ = std::thread([this] { Run(); });
  }
  ~StreamingPeer() {
    stop_ = true;
    thread_.join();
    if (fd_ >= 0) ::close(fd_);
  }

 private:
  void Run() {
    const auto end = Clock::now() + std::chrono::minutes(2);  // bounded whatever happens
    std::uint64_t sent = 0;
    while (!stop_.load(std::memory_order_relaxed) && fd_ >= 0 && Clock::now() < end) {
      // What the receiver took before this peer started is not this peer's.
      const std::uint64_t taken = consumed_.load(std::memory_order_acquire) - base_;
      if (sent > taken && sent - taken >= Window) {
        std::this_thread::sleep_for(std::chrono::microseconds(50));
        continue;
      }
      if (SendTo(fd_, to_, Reply)) ++sent;
    }
  }

  const std::atomic<std::uint64_t>& consumed_;
  const std::uint64_t base_;
  int fd_ = -1;
  sockaddr_in to_{};
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

constexpr std::int64_t Batch = 1000;  // datagrams per benchmark iteration
// Datagrams (or hand-offs) and the seconds they took, by benchmark, summed over every run of it
// (the benchmark library's own trial runs and repetitions included).
struct Tally {
  double items = 0;
  double seconds = 0;
};
std::map<std::string, Tally> rates;

void RecordRate(benchmark::State& state, const std::string& name, double seconds) {
  const double items = static_cast<double>(state.iterations() * Batch);
  state.SetItemsProcessed(static_cast<std::int64_t>(items));
  rates[name].items += items;
  rates[name].seconds += seconds;
}

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// Feeds a receiver on 192.0.2.1:2198 from a peer at 192.0.2.20, in one of two ways:
//   queued:     before each iteration's clock starts, the batch is sent and waits in the receive
//               queue, so that the iteration times the receiving side alone
//   concurrent: a StreamingPeer sends while the receiver works, both sharing the two cores
class Feed {
 public:
  Feed(bool concurrent, const std::atomic<std::uint64_t>& consumed) {
    if (concurrent) {
      peer_ = std::make_unique<StreamingPeer>("192.0.2.20", "192.0.2.1", DiscoveryPort, consumed);
    } else {
      fd_ = BoundSocket("192.0.2.20", 0);
      to_ = Ipv4("192.0.2.1", DiscoveryPort);
    }
  }
  ~Feed() {
    if (fd_ >= 0) ::close(fd_);
  }
  void BeforeIteration() {
    if (fd_ < 0) return;
    for (std::int64_t i = 0; i < Batch; ++i) SendTo(fd_, to_, Reply);
  }
  static std::string Name(bool concurrent) { return concurrent ? "concurrent sender" : "queued"; }

 private:
  std::unique_ptr<StreamingPeer> peer_;
  int fd_ = -1;
  sockaddr_in to_{};
};

// Through the endpoint: listener, posted call, counting handler. Arg main_loop: 0 = the main
// thread is an event loop woken by the wake hook, 1 = it waits inside RunUntil. Arg sender: 0 =
// queued, 1 = concurrent (see Feed).
void HandOff_Endpoint(benchmark::State& state) {
  const bool runUntil = state.range(0) == 1;
  const bool concurrent = state.range(1) == 1;
  TPostedCallService calls;
  MainLoop loop(calls);
  std::uint64_t handled = 0;
  std::atomic<std::uint64_t> consumed{0};
  double seconds = 0;
  {
    TIdUDPServer server(calls);
    SetUpForDiscovery(server);
    server.OnUDPRead = [&](TIdUDPListenerThread&, const TIdBytes& data, TIdSocketHandle&) {
      benchmark::DoNotOptimize(data.data());
      consumed.store(++handled, std::memory_order_release);
    };
    server.Activate();
    Feed feed(concurrent, consumed);
    std::uint64_t target = 0;
    for (auto _ : state) {
      feed.BeforeIteration();
      target += Batch;
      const auto start = Clock::now();
      if (runUntil)
        calls.RunUntil([&] { return handled >= target; });
      else
        loop.ServeUntil([&] { return handled >= target; }, Clock::now() + std::chrono::seconds(30));
      const double elapsed = Seconds(Clock::now() - start);
      state.SetIterationTime(elapsed);
      seconds += elapsed;
    }
  }  // the feed stops first, then the endpoint runs what is still posted
  RecordRate(state,
             std::string("endpoint, ") + (runUntil ? "RunUntil" : "event loop") + ", " +
                 Feed::Name(concurrent),
             seconds);
}
BENCHMARK(HandOff_Endpoint)
    ->ArgNames({"main_loop", "sender"})
    ->ArgsProduct({{0, 1}, {0, 1}})
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

// (a) The kernel's part alone: one thread receiving from a socket in a loop (the same enlarged
// receive queue as the endpoint's).
void HandOff_BareRecvfrom(benchmark::State& state) {
  const bool concurrent = state.range(0) == 1;
  const int fd = BoundSocket("0.0.0.0", DiscoveryPort);
  if (fd < 0) {
    state.SkipWithError("cannot bind the discovery port");
    return;
  }
  const int queue = 4 * 1024 * 1024;
  ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &queue, sizeof queue);
  std::atomic<std::uint64_t> consumed{0};
  double seconds = 0;
  {
    Feed feed(concurrent, consumed);
    std::vector<std::uint8_t> buffer(8192);
    std::uint64_t received = 0;
    for (auto _ : state) {
      feed.BeforeIteration();
      const auto start = Clock::now();
      for (std::int64_t i = 0; i < Batch; ++i) {
        sockaddr_storage from{};
        socklen_t length = sizeof from;
        if (::recvfrom(fd, buffer.data(), buffer.size(), 0, reinterpret_cast<sockaddr*>(&from),
                       &length) >= 0)
          consumed.store(++received, std::memory_order_release);
      }
      const double elapsed = Seconds(Clock::now() - start);
      state.SetIterationTime(elapsed);
      seconds += elapsed;
    }
  }
  ::close(fd);
  RecordRate(state, "bare recvfrom, " + Feed::Name(concurrent), seconds);
}
BENCHMARK(HandOff_BareRecvfrom)
    ->ArgName("sender")
    ->Arg(0)
    ->Arg(1)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

// (b) The floor of any waited-for hand-off: this thread hands a value to another thread and
// waits until that one has taken it, as a listener does with its posted call.
void HandOff_PingPong(benchmark::State& state) {
  std::mutex mutex;
  std::condition_variable toTaker, toGiver;
  std::uint64_t given = 0, taken = 0;
  bool stop = false;
  std::thread taker([&] {
    std::unique_lock lock(mutex);
    for (;;) {
      toTaker.wait(lock, [&] { return stop || given > taken; });
      if (stop) return;
      taken = given;
      toGiver.notify_one();
    }
  });
  double seconds = 0;
  for (auto _ : state) {
    const auto start = Clock::now();
    for (std::int64_t i = 0; i < Batch; ++i) {
      std::unique_lock lock(mutex);
      ++given;
      toTaker.notify_one();
      toGiver.wait(lock, [&] { return taken == given; });
    }
    const double elapsed = Seconds(Clock::now() - start);
    state.SetIterationTime(elapsed);
    seconds += elapsed;
  }
  RecordRate(state, "two-thread ping-pong", seconds);
  {
    std::lock_guard lock(mutex);
    stop = true;
  }
  toTaker.notify_one();
  taker.join();
}
BENCHMARK(HandOff_PingPong)->UseManualTime()->Unit(benchmark::kMicrosecond);

// ------------------------------------------------------------------------------ bursts

constexpr int Devices = 1000;
// What the kernel of a stock system allows a socket to ask for (net.core.rmem_max); the queue it
// then gets is twice that.
constexpr int StockReceiveQueueCap = 212992;

// Arg 0: 0 = every device answers each probe once (2000 replies), spread evenly over 100 ms; 1 =
// 10 000 replies back to back (each device answers each probe five times), as fast as one thread
// of this process sends them (it shares the two cores with the listener); 2 = the same 10 000 at
// the rate a 100 Mbit/s Ethernet carries minimum-size frames (148 810 /s). Arg 1: 0 = the receive
// queue the endpoint asks for (TIdUDPServer::ReceiveQueueBytes), 1 = the request a stock kernel
// caps it to. Each iteration is one search of a fresh endpoint; its time is that from the first
// reply sent to the last one handed over.
void Burst(benchmark::State& state) {
  const int pace = static_cast<int>(state.range(0));
  const bool backToBack = pace == 1;
  const bool stockQueue = state.range(1) == 1;
  const int perProbe = pace == 0 ? 1 : 5;  // answers of each device to each probe
  rlimit files{};
  ::getrlimit(RLIMIT_NOFILE, &files);
  files.rlim_cur = files.rlim_max;
  ::setrlimit(RLIMIT_NOFILE, &files);

  std::vector<int> devices;
  for (int i = 0; i < Devices; ++i) {
    const std::string address = "192.0.2." + std::to_string(10 + i % 200);
    const int fd = BoundSocket(address.c_str(), 0);
    if (fd < 0) break;
    devices.push_back(fd);
  }
  if (devices.size() != Devices) {
    for (const int fd : devices) ::close(fd);
    state.SkipWithError("cannot open a socket per device");
    return;
  }
  const sockaddr_in endpoint = Ipv4("192.0.2.1", DiscoveryPort);
  std::int64_t sentTotal = 0, arrivedTotal = 0, arrivedMin = -1, arrivedMax = 0, queueBytes = 0;
  std::int64_t droppedTotal = 0, kernelDropsTotal = 0;

  for (auto _ : state) {
    TPostedCallService calls;
    MainLoop loop(calls);
    std::int64_t replies = 0;
    Clock::time_point lastReply{};
    {
      TIdUDPServer server(calls);
      SetUpForDiscovery(server);
      server.OnUDPRead = [&](TIdUDPListenerThread&, const TIdBytes& data,
                             TIdSocketHandle& binding) {
        if (ParseDiscoveryReply(data, binding.PeerIP)) {
          ++replies;
          lastReply = Clock::now();
        }
      };
      if (stockQueue) server.ReceiveQueueBytes = StockReceiveQueueCap;
      const long kernelDropsBefore = bench::KernelDrops(DiscoveryPort);
      server.Activate();
      queueBytes = ReceiveQueueBytes(server.Binding()->Handle());
      Searchzintars(server);  // the probes come back too; the handler skips them

      // Every device answers each probe `perProbe` times.
      std::atomic<bool> sendingDone{false};
      std::int64_t sent = 0;
      const auto start = Clock::now();
      std::thread answers([&] {
        const auto spacing = pace == 0 ? std::chrono::nanoseconds(100000000 / (2 * Devices))
                                       : std::chrono::nanoseconds(6720);  // 84 bytes at 100 Mbit/s
        int n = 0;
        for (int round = 0; round < 2 * perProbe; ++round) {
          for (int i = 0; i < Devices; ++i, ++n) {
            if (!backToBack) {
              const auto due = start + n * spacing;
              while (Clock::now() < due) std::this_thread::yield();
            }
            const std::string reply =
                "Here I am # " + std::to_string(i) + "\nPN 1." + std::to_string(round) + "\n";
            if (SendTo(devices[static_cast<std::size_t>(i)], endpoint, reply)) ++sent;
          }
        }
        sendingDone = true;
      });
      // Serve until everything sent has arrived, or nothing more came for 300 ms after the end.
      for (;;) {
        loop.ServeUntil([&] { return sendingDone && replies >= sent; },
                        Clock::now() + std::chrono::milliseconds(300));
        if (sendingDone &&
            (replies >= sent || Clock::now() - lastReply > std::chrono::milliseconds(300)))
          break;
      }
      answers.join();
      droppedTotal += static_cast<std::int64_t>(server.DroppedDatagrams());
      kernelDropsTotal += bench::KernelDrops(DiscoveryPort) - kernelDropsBefore;
      sentTotal += sent;
      arrivedTotal += replies;
      arrivedMin = arrivedMin < 0 ? replies : std::min(arrivedMin, replies);
      arrivedMax = std::max(arrivedMax, replies);
      state.SetIterationTime(std::chrono::duration<double>(lastReply - start).count());
    }
  }
  for (const int fd : devices) ::close(fd);
  const double rounds = static_cast<double>(state.iterations());
  state.counters["sent"] = static_cast<double>(sentTotal) / rounds;
  state.counters["arrived"] = static_cast<double>(arrivedTotal) / rounds;
  state.counters["arrived_min"] = static_cast<double>(arrivedMin);
  state.counters["arrived_max"] = static_cast<double>(arrivedMax);
  state.counters["lost"] = static_cast<double>(sentTotal - arrivedTotal) / rounds;
  state.counters["queue_KiB"] = static_cast<double>(queueBytes) / 1024.0;
  state.counters["dropped_by_endpoint"] = static_cast<double>(droppedTotal) / rounds;
  state.counters["dropped_by_kernel"] = static_cast<double>(kernelDropsTotal) / rounds;
  state.SetLabel(std::string(pace == 0    ? "2000 spread over 100 ms"
                             : backToBack ? "10000 back to back"
                                          : "10000 at 100 Mbit/s line rate") +
                 ", " + (stockQueue ? "stock-capped queue" : "requested queue"));
}
BENCHMARK(Burst)
    ->ArgNames({"back_to_back", "stock_queue"})
    ->ArgsProduct({{0, 1, 2}, {0, 1}})
    ->Iterations(5)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// ------------------------------------------------------------------------------ deactivation

// Destroying an active endpoint: both listeners stopped and joined, sockets closed. Arg 1: a peer
// keeps sending meanwhile, so listeners are also busy receiving and posting.
void Deactivate(benchmark::State& state) {
  const bool busy = state.range(0) == 1;
  TPostedCallService calls;
  MainLoop loop(calls);
  std::atomic<std::uint64_t> consumed{0};
  std::uint64_t handled = 0;
  std::size_t listeners = 0;
  double slowest = 0;
  for (auto _ : state) {
    auto server = std::make_unique<TIdUDPServer>(calls);
    SetUpForDiscovery(*server);
    server->OnUDPRead = [&](TIdUDPListenerThread&, const TIdBytes&, TIdSocketHandle&) {
      consumed.store(++handled, std::memory_order_release);
    };
    server->Activate();
    listeners = server->Bindings().size();
    std::unique_ptr<StreamingPeer> peer;
    if (busy) {
      peer = std::make_unique<StreamingPeer>("192.0.2.20", "192.0.2.1", DiscoveryPort, consumed);
      const std::uint64_t until = handled + 200;  // listeners are in full swing
      loop.ServeUntil([&] { return handled >= until; }, Clock::now() + std::chrono::seconds(10));
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));  // listeners reach their wait
    }
    const auto start = Clock::now();
    server.reset();
    const auto elapsed = Clock::now() - start;
    const double seconds = std::chrono::duration<double>(elapsed).count();
    slowest = std::max(slowest, seconds);
    state.SetIterationTime(seconds);
    peer.reset();
  }
  state.counters["listeners"] = static_cast<double>(listeners);
  state.counters["slowest_ms"] = slowest * 1000.0;
  state.SetLabel(busy ? "peer sending" : "listeners waiting");
}
BENCHMARK(Deactivate)
    ->ArgName("peer_sending")
    ->Arg(0)
    ->Arg(1)
    ->UseManualTime()
    ->Iterations(200)
    ->Unit(benchmark::kMicrosecond);

// ------------------------------------------------------------------------------ listener cost

// The endpoint's listener against a bare receiver, measured side by side in one run: a thread in
// a loop of blocking recvmmsg() (MSG_WAITFORONE, 64 slots of the endpoint's buffer size) on a
// socket that asks for the same receive queue, fed by the same senders. Each receiver in turn
// holds the discovery port of 192.0.2.1; the senders send from 192.0.2.20 and up.

// Nanoseconds thread `tid` of this process has run so far (-1 when unreadable).
std::int64_t ThreadRunNs(pid_t tid) {
  std::ifstream stat("/proc/self/task/" + std::to_string(tid) + "/schedstat");
  std::int64_t ns = -1;
  stat >> ns;
  return ns;
}

// The thread of this process named `name`; 0 when none.
pid_t ThreadNamed(const std::string& name) {
  DIR* tasks = ::opendir("/proc/self/task");
  if (tasks == nullptr) return 0;
  pid_t found = 0;
  while (const dirent* entry = ::readdir(tasks)) {
    if (entry->d_name[0] == '.') continue;
    std::ifstream comm(std::string("/proc/self/task/") + entry->d_name + "/comm");
    std::string text;
    std::getline(comm, text);
    if (text == name) found = static_cast<pid_t>(std::atol(entry->d_name));
  }
  ::closedir(tasks);
  return found;
}

// Counts the system calls one thread makes (the kernel's raw_syscalls:sys_enter tracepoint, read
// through perf_event_open). Count() is -1 where the kernel does not offer it.
class SyscallCounter {
 public:
  explicit SyscallCounter(pid_t tid) {
    static const long id = [] {
      for (const char* path : {"/sys/kernel/tracing/events/raw_syscalls/sys_enter/id",
                               "/sys/kernel/debug/tracing/events/raw_syscalls/sys_enter/id"}) {
        std::ifstream in(path);
        long value = -1;
        if (in >> value) return value;
      }
      return -1L;
    }();
    if (id < 0 || tid <= 0) return;
    perf_event_attr attributes{};
    attributes.type = PERF_TYPE_TRACEPOINT;
    attributes.size = sizeof attributes;
    attributes.config = static_cast<std::uint64_t>(id);
    fd_ = static_cast<int>(::syscall(SYS_perf_event_open, &attributes, tid, -1, -1, 0));
  }
  ~SyscallCounter() {
    if (fd_ >= 0) ::close(fd_);
  }
  SyscallCounter(const SyscallCounter&) = delete;
  SyscallCounter& operator=(const SyscallCounter&) = delete;
  std::int64_t Count() const {
    std::uint64_t value = 0;
    if (fd_ < 0 || ::read(fd_, &value, sizeof value) != sizeof value) return -1;
    return static_cast<std::int64_t>(value);
  }

 private:
  int fd_ = -1;
};

// What a receiver took and what its threads spent on it.
struct Spent {
  std::int64_t datagrams = 0;   // handed to the handler
  std::int64_t intake = 0;      // taken off the socket
  std::int64_t cpuNs = 0;       // the receiving thread (the listener)
  std::int64_t wholeCpuNs = 0;  // the listener and the thread the handler runs on
  std::int64_t syscalls = -1;   // the receiving thread; -1: not counted
  std::int64_t wholeSyscalls = -1;
  double seconds = 0;
  double mainRunnable = 0;  // percent of looks at the main thread that found it runnable
};

// A receiver under measurement: the bare loop or the endpoint.
class Receiver {
 public:
  virtual ~Receiver() = default;
  // Datagrams handed to the handler so far (any thread).
  virtual std::int64_t Taken() const = 0;
  // Datagrams taken off the socket so far: handed over, queued or dropped by the receiver's own
  // queue (main thread).
  virtual std::int64_t Intake() const { return Taken(); }
  // Datagrams taken off the socket and dropped by the receiver's own queue so far.
  virtual std::int64_t Dropped() const { return 0; }
  // The threads to account: the receiving one first.
  virtual std::vector<pid_t> Threads() const = 0;
  // Runs while `until` is not reached: the endpoint's main thread serves its event loop here.
  virtual void ServeUntil(Clock::time_point until) { std::this_thread::sleep_until(until); }
  virtual int QueueBytes() const = 0;
};

// A socket on 0.0.0.0:DiscoveryPort asking for `queue` bytes of receive queue.
int DiscoverySocket(int queue) {
  const int fd = BoundSocket("0.0.0.0", DiscoveryPort);
  if (fd >= 0) ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &queue, sizeof queue);
  return fd;
}

// The bare loop (bench/BareRecvmmsgLoop.h) on a socket like the endpoint's; with `handOver`, it
// wakes a sleeping thread per receive, as MainLoop wakes the endpoint's main thread.
class BareReceiver final : public Receiver {
 public:
  explicit BareReceiver(int queue, bool handOver = false)
      : loop_(DiscoverySocket(queue), handOver) {}
  bool Ok() const { return loop_.Ok(); }
  std::int64_t Taken() const override { return loop_.Taken(); }
  std::vector<pid_t> Threads() const override { return loop_.Threads(); }
  int QueueBytes() const override { return ReceiveQueueBytes(loop_.Socket()); }

 private:
  bench::BareRecvmmsgLoop loop_;
};

class EndpointReceiver final : public Receiver {
 public:
  explicit EndpointReceiver(int queue) : loop_(calls_), server_(calls_) {
    SetUpForDiscovery(server_);
    server_.ReceiveQueueBytes = queue;
    server_.OnUDPRead = [this](TIdUDPListenerThread&, const TIdBytes& data, TIdSocketHandle&) {
      benchmark::DoNotOptimize(data.data());
      taken_.store(taken_.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
    };
    server_.Activate();
    // The listener names its thread right after starting it.
    for (int i = 0; i < 1000 && listener_ == 0; ++i) {
      listener_ = ThreadNamed("skw-udp-ipv4");
      if (listener_ == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  bool Ok() const { return listener_ != 0; }
  std::int64_t Taken() const override { return taken_.load(std::memory_order_relaxed); }
  std::int64_t Intake() const override {
    return Taken() +
           static_cast<std::int64_t>(server_.QueuedDatagrams() + server_.DroppedDatagrams());
  }
  std::int64_t Dropped() const override {
    return static_cast<std::int64_t>(server_.DroppedDatagrams());
  }
  std::vector<pid_t> Threads() const override {
    return {listener_, static_cast<pid_t>(::gettid())};
  }
  void ServeUntil(Clock::time_point until) override {
    // Checked after every round too: a flood keeps the main thread woken all along.
    loop_.ServeUntil([until] { return Clock::now() >= until; }, until);
  }
  int QueueBytes() const override { return ReceiveQueueBytes(server_.Binding()->Handle()); }

 private:
  TPostedCallService calls_;
  MainLoop loop_;
  TIdUDPServer server_;
  std::atomic<std::int64_t> taken_{0};
  pid_t listener_ = 0;
};

// Sends `rate` datagrams a second (0: as fast as they go) from `senders` threads for `length`,
// each thread from an address of its own; the datagrams a thread is late for go out at once, so
// that the rate holds on average.
class Senders {
 public:
  Senders(double rate, int senders, std::chrono::milliseconds length) {
    const auto start = Clock::now() + std::chrono::milliseconds(5);
    end_ = start + length;
    for (int k = 0; k < senders; ++k) {
      threads_.emplace_back([this, rate, senders, k, start] {
        ::prctl(PR_SET_TIMERSLACK, 1UL);
        const std::string address = "192.0.2." + std::to_string(20 + k);
        const int fd = BoundSocket(address.c_str(), 0);
        if (fd < 0) return;
        const sockaddr_in to = Ipv4("192.0.2.1", DiscoveryPort);
        const auto period =
            rate > 0 ? std::chrono::nanoseconds(static_cast<std::int64_t>(1e9 * senders / rate))
                     : std::chrono::nanoseconds(0);
        // The threads' sends interleave evenly.
        auto due = start + period * k / senders;
        std::int64_t sent = 0;
        std::this_thread::sleep_until(start);
        while (due < end_) {
          if (period.count() > 0) {
            const auto now = Clock::now();
            if (now < due) {
              std::this_thread::sleep_until(due);
              continue;
            }
            due += period;
          } else if ((sent & 63) == 0 && Clock::now() >= end_) {
            break;
          }
          if (SendTo(fd, to, Reply)) ++sent;
        }
        sent_.fetch_add(sent);
        ::close(fd);
      });
    }
  }
  ~Senders() { Join(); }
  void Join() {
    for (auto& t : threads_)
      if (t.joinable()) t.join();
  }
  Clock::time_point End() const { return end_; }
  std::int64_t Sent() const { return sent_.load(); }

 private:
  Clock::time_point end_;
  std::atomic<std::int64_t> sent_{0};
  std::vector<std::thread> threads_;
};

// Measures `receiver` while the senders send: from `settle` after their start to their end.
Spent Measure(Receiver& receiver, double rate, int senders, std::chrono::milliseconds length,
              std::chrono::milliseconds settle, std::int64_t* sent = nullptr) {
  const std::vector<pid_t> threads = receiver.Threads();
  std::vector<std::unique_ptr<SyscallCounter>> counters;
  for (const pid_t tid : threads) counters.push_back(std::make_unique<SyscallCounter>(tid));
  Senders feed(rate, senders, length);
  const auto from = feed.End() - length + settle;
  receiver.ServeUntil(from);
  Spent spent;
  std::vector<std::int64_t> cpu0, calls0;
  for (std::size_t i = 0; i < threads.size(); ++i) {
    cpu0.push_back(ThreadRunNs(threads[i]));
    calls0.push_back(counters[i]->Count());
  }
  const std::int64_t taken0 = receiver.Taken();
  const std::int64_t intake0 = receiver.Intake();
  const auto start = Clock::now();
  // How often the thread that runs the handler was seen runnable (state R) while not on a processor
  // long enough to do its work: a machine too busy for the figures shows here.
  std::atomic<bool> sampling{true};
  int looks = 0, runnable = 0;
  const pid_t mainTid = static_cast<pid_t>(::gettid());
  std::thread sampler([&] {
    while (sampling.load()) {
      std::ifstream stat("/proc/self/task/" + std::to_string(mainTid) + "/stat");
      std::string text;
      std::getline(stat, text);
      const auto close = text.rfind(')');
      ++looks;
      if (close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'R')
        ++runnable;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  receiver.ServeUntil(feed.End());
  sampling = false;
  sampler.join();
  spent.mainRunnable = looks > 0 ? 100.0 * runnable / looks : 0;

  spent.seconds = Seconds(Clock::now() - start);
  spent.datagrams = receiver.Taken() - taken0;
  spent.intake = receiver.Intake() - intake0;
  spent.wholeSyscalls = 0;
  for (std::size_t i = 0; i < threads.size(); ++i) {
    const std::int64_t ns = ThreadRunNs(threads[i]) - cpu0[i];
    const std::int64_t calls = counters[i]->Count() - calls0[i];
    if (i == 0) {
      spent.cpuNs = ns;
      spent.syscalls = calls0[i] < 0 ? -1 : calls;
    }
    spent.wholeCpuNs += ns;
    if (calls0[i] < 0 || spent.wholeSyscalls < 0)
      spent.wholeSyscalls = -1;
    else
      spent.wholeSyscalls += calls;
  }
  // Whatever is still on its way is served before the next measure.
  receiver.ServeUntil(Clock::now() + std::chrono::milliseconds(20));
  feed.Join();
  if (sent != nullptr) *sent = feed.Sent();
  return spent;
}

struct Spread {
  std::vector<double> values;
  void Add(double v) { values.push_back(v); }
  double Median() const {
    std::vector<double> v = values;
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
  }
  double Min() const {
    return values.empty() ? 0 : *std::min_element(values.begin(), values.end());
  }
  double Max() const {
    return values.empty() ? 0 : *std::max_element(values.begin(), values.end());
  }
};

std::string Figure(const Spread& s, int decimals, const char* unit) {
  char text[128];
  std::snprintf(text, sizeof text, "%.*f%s (%.*f-%.*f)", decimals, s.Median(), unit, decimals,
                s.Min(), decimals, s.Max());
  return text;
}

void CostRow(const std::string& measure, const Spread& endpoint, const Spread& bare, int decimals,
             const char* unit, const std::string& goal) {
  Spread ratios;
  for (std::size_t i = 0; i < endpoint.values.size() && i < bare.values.size(); ++i)
    if (bare.values[i] > 0) ratios.Add(endpoint.values[i] / bare.values[i]);
  const std::string figure = "endpoint " + Figure(endpoint, decimals, unit) + ", bare " +
                             Figure(bare, decimals, unit) + ", ratio " + Figure(ratios, 2, "");
  std::printf("result\tDiscovery\t%s\t%s\t%s\n", measure.c_str(), figure.c_str(), goal.c_str());
  std::fflush(stdout);
}

template <class Make>
bool WithBareHandOver(int queue, Make make) {
  BareReceiver r(queue, true);
  if (!r.Ok()) return false;
  make(static_cast<Receiver&>(r));
  return true;
}

template <class Make>
bool WithReceiver(bool endpoint, int queue, Make make) {
  if (endpoint) {
    EndpointReceiver r(queue);
    if (!r.Ok()) return false;
    make(static_cast<Receiver&>(r));
  } else {
    BareReceiver r(queue);
    if (!r.Ok()) return false;
    make(static_cast<Receiver&>(r));
  }
  return true;
}

void RunListenerCost(int rounds, const std::string& parts) {
  const auto part = [&](const char* name) { return parts.find(name) != std::string::npos; };
  const int requestedQueue = 4 * 1024 * 1024;  // TIdUDPServer::ReceiveQueueBytes
  std::printf(
      "\nListener cost against a bare blocking recvmmsg loop (%d rounds, median (min-max)):\n",
      rounds);
  std::fflush(stdout);

  // Paced rates: processor time per datagram, system calls per datagram.
  struct Pace {
    double rate;
    std::chrono::milliseconds length;
    const char* name;
  };
  const Pace paces[] = {{200, std::chrono::milliseconds(3000), "one every 5 ms"},
                        {667, std::chrono::milliseconds(3000), "one every 1.5 ms (667/s)"},
                        {25000, std::chrono::milliseconds(2000), "25 000/s"},
                        {50000, std::chrono::milliseconds(2000), "50 000/s"}};
  for (const Pace& pace : paces) {
    if (!part("paced")) break;
    Spread cpu[2], whole[2], calls[2], wholeCalls[2], share[2];
    // The bare loop that hands each receive to a sleeping thread: its receiving thread, both.
    Spread handOverCpu, handOverWhole;
    for (int round = 0; round < rounds; ++round) {
      if (pace.rate < 1000) {
        const bool ok = WithBareHandOver(requestedQueue, [&](Receiver& r) {
          const Spent s = Measure(r, pace.rate, 1, pace.length, std::chrono::milliseconds(300));
          const double n = static_cast<double>(std::max<std::int64_t>(s.datagrams, 1));
          handOverCpu.Add(s.cpuNs / n / 1000.0);
          handOverWhole.Add(s.wholeCpuNs / n / 1000.0);
        });
        if (!ok) {
          std::printf("cannot set up the bare receiver with a hand-over\n");
          return;
        }
      }
      for (const bool endpoint : {false, true}) {
        const bool ok = WithReceiver(endpoint, requestedQueue, [&](Receiver& r) {
          const Spent s = Measure(r, pace.rate, 1, pace.length, std::chrono::milliseconds(300));
          const double n = static_cast<double>(std::max<std::int64_t>(s.datagrams, 1));
          cpu[endpoint].Add(s.cpuNs / n / 1000.0);
          whole[endpoint].Add(s.wholeCpuNs / n / 1000.0);
          share[endpoint].Add(100.0 * s.cpuNs / (s.seconds * 1e9));
          if (s.syscalls >= 0) calls[endpoint].Add(s.syscalls / n);
          if (s.wholeSyscalls >= 0) wholeCalls[endpoint].Add(s.wholeSyscalls / n);
        });
        if (!ok) {
          std::printf("cannot set up the %s receiver\n", endpoint ? "endpoint" : "bare");
          return;
        }
      }
    }
    const std::string at = std::string(" at ") + pace.name;
    CostRow("listener CPU per datagram" + at, cpu[1], cpu[0], 2, " us", "<= 1.5x bare");
    CostRow("listener share of a core" + at, share[1], share[0], 2, " %", "");
    CostRow("listener + main thread CPU per datagram" + at, whole[1], cpu[0], 2, " us", "");
    if (!handOverCpu.values.empty()) {
      // What handing over costs by itself: a bare loop that wakes a sleeping thread per receive.
      CostRow(
          "bare loop waking a sleeping thread per receive: its receiving thread's CPU per "
          "datagram (\"endpoint\" here: that loop)" +
              at,
          handOverCpu, cpu[0], 2, " us", "");
      CostRow("the same, both threads" + at, handOverWhole, cpu[0], 2, " us", "");
      CostRow(
          "listener CPU per datagram against the bare loop that wakes a thread (\"bare\" "
          "here: that loop's receiving thread)" +
              at,
          cpu[1], handOverCpu, 2, " us", "");
      CostRow(
          "listener + main thread CPU per datagram against the bare loop and the thread it "
          "wakes (\"bare\" here: both)" +
              at,
          whole[1], handOverWhole, 2, " us", "");
    }
    if (!calls[0].values.empty()) {
      CostRow("listener system calls per datagram" + at, calls[1], calls[0], 2, "",
              pace.rate < 1000 ? "<= 3" : "<= 1");
      CostRow("listener + main thread system calls per datagram" + at, wholeCalls[1], calls[0], 2,
              "", "");
    }
  }

  // Saturation: 12 senders as fast as they go; what each receiver takes per second.
  for (const int queue : {StockReceiveQueueCap, 8 * 1024 * 1024}) {
    if (!part("saturation")) break;
    Spread rate[2], intake[2], lost[2], perDatagram[2];
    int queueBytes[2] = {0, 0};
    for (int round = 0; round < rounds; ++round) {
      for (const bool endpoint : {false, true}) {
        WithReceiver(endpoint, queue, [&](Receiver& r) {
          queueBytes[endpoint] = r.QueueBytes();
          std::int64_t sent = 0;
          const long kernelBefore = bench::KernelDrops(DiscoveryPort);
          const std::int64_t droppedBefore = r.Dropped();
          const Spent s = Measure(r, 0, 12, std::chrono::milliseconds(1000),
                                  std::chrono::milliseconds(200), &sent);
          rate[endpoint].Add(s.datagrams / s.seconds / 1e6);
          // Processor time per datagram taken off the socket: what a busy machine's share of the
          // processors leaves out of the rate.
          const double taken = static_cast<double>(std::max<std::int64_t>(s.intake, 1));
          std::printf(
              "  saturation, %s: receiving thread %.0f %% of a core, %.3f us per datagram taken; "
              "main thread %.0f %% of a core, runnable in %.0f %% of looks\n",
              endpoint ? "endpoint" : "bare    ", 100.0 * s.cpuNs / (s.seconds * 1e9),
              s.cpuNs / taken / 1000.0, 100.0 * (s.wholeCpuNs - s.cpuNs) / (s.seconds * 1e9),
              s.mainRunnable);
          perDatagram[endpoint].Add(s.cpuNs / taken / 1000.0);
          intake[endpoint].Add(s.intake / s.seconds / 1e6);
          const double dropped = static_cast<double>(bench::KernelDrops(DiscoveryPort) -
                                                     kernelBefore + r.Dropped() - droppedBefore);
          lost[endpoint].Add(100.0 * dropped /
                             static_cast<double>(std::max<std::int64_t>(sent, 1)));
        });
      }
    }
    const std::string name =
        queue == StockReceiveQueueCap ? "stock queue (212 992 asked, " : "8 MiB asked (";
    const std::string got = std::to_string(queueBytes[1] / 1024) + " KiB)";
    CostRow("throughput to the handler at saturation, 12 senders, " + name + got, rate[1], rate[0],
            3, " M/s", ">= 0.95x bare");
    CostRow("taken off the socket at saturation, 12 senders, " + name + got, intake[1], intake[0],
            3, " M/s", "");
    CostRow("dropped at saturation (kernel and own queue), 12 senders, " + name + got, lost[1],
            lost[0], 1, " %", "");
    CostRow("receiving thread's CPU per datagram taken at saturation, 12 senders, " + name + got,
            perDatagram[1], perDatagram[0], 3, " us", "");
  }

  // Loss onset at the stock queue: the lowest of rising rates (4 senders, 200 ms each) at which
  // more than 1 % of what was sent was dropped, by the kernel at the socket (a full receive queue)
  // or by the receiver's own queue.
  const double onsetRates[] = {100e3, 200e3, 300e3, 400e3, 500e3, 600e3, 800e3, 1000e3, 1200e3};
  if (!part("onset")) return;
  Spread onset[2];
  for (int round = 0; round < rounds; ++round) {
    for (const bool endpoint : {false, true}) {
      double first = 0;
      std::string losses;
      WithReceiver(endpoint, StockReceiveQueueCap, [&](Receiver& r) {
        for (const double rate : onsetRates) {
          const long kernelBefore = bench::KernelDrops(DiscoveryPort);
          const std::int64_t droppedBefore = r.Dropped();
          Senders feed(rate, 4, std::chrono::milliseconds(200));
          r.ServeUntil(feed.End() + std::chrono::milliseconds(50));
          feed.Join();
          r.ServeUntil(Clock::now() + std::chrono::milliseconds(20));
          const double sent = static_cast<double>(feed.Sent());
          const double kernel =
              static_cast<double>(bench::KernelDrops(DiscoveryPort) - kernelBefore);
          const double own = static_cast<double>(r.Dropped() - droppedBefore);
          const double lost = kernel + own;
          char text[96];
          // The share lost, and where own-queue drops happened, their share apart.
          if (own > 0)
            std::snprintf(text, sizeof text, " %.0fk:%.2f%%(own %.2f%%)", rate / 1e3,
                          100.0 * lost / sent, 100.0 * own / sent);
          else
            std::snprintf(text, sizeof text, " %.0fk:%.2f%%", rate / 1e3, 100.0 * lost / sent);
          losses += text;
          if (first == 0 && lost > 0.01 * sent) first = rate;
        }
      });
      onset[endpoint].Add(first == 0 ? onsetRates[std::size(onsetRates) - 1] / 1e3 + 1
                                     : first / 1e3);
      std::printf("  loss by rate, %s:%s\n", endpoint ? "endpoint" : "bare    ", losses.c_str());
    }
  }
  CostRow("loss onset (> 1 % dropped), stock queue, 4 paced senders", onset[1], onset[0], 0, " k/s",
          "no worse than before");
}

double Rate(const Tally& t) { return t.seconds > 0 ? t.items / t.seconds : 0; }

void PrintHandOffSummary() {
  if (rates.empty()) return;
  const auto floor = rates.find("two-thread ping-pong");
  const double floorRate = floor != rates.end() ? Rate(floor->second) : 0;
  std::printf("\nHand-off summary (per second, over all runs of each):\n");
  for (const auto& [name, tally] : rates) {
    std::printf("  %-44s %10.0f /s", name.c_str(), Rate(tally));
    if (floorRate > 0) std::printf("   ratio to ping-pong %.2f", Rate(tally) / floorRate);
    std::printf("\n");
  }
}

}  // namespace

int main(int argc, char** argv) {
  RequirePrivateNetworkNamespace();
  bool costOnly = false;
  int costRounds = 3;
  std::string costParts = "paced,saturation,onset";
  // The listener cost's own options, taken out before the benchmark library sees the rest.
  int kept = 1;
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    if (argument == "--listener-cost-only")
      costOnly = true;
    else if (argument.rfind("--listener-cost-parts=", 0) == 0)
      costParts = argument.substr(22);
    else if (argument.rfind("--listener-cost-rounds=", 0) == 0)
      costRounds = std::max(1, std::atoi(argument.c_str() + 23));
    else
      argv[kept++] = argv[i];
  }
  argc = kept;
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  if (!costOnly) {
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    PrintHandOffSummary();
  }
  RunListenerCost(costRounds, costParts);
  return 0;
}
