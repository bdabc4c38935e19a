// The discovery endpoint under load, inside a private network namespace (tools/lan/netns-run):
//   HandOff     datagrams/s from a peer through a listener and the posted-call service into a
//               counting handler on the main thread, beside a bare recvfrom() loop and a bare
//               two-thread ping-pong (the floor of any hand-off that waits for its answer)
//   Burst       1000 devices answering both probes (2000 replies spread over 100 ms), or 10 000
//               replies back to back or at the pace of a saturated 100 Mbit/s LAN: how many reach
//               the handler, with the receive queue the endpoint asks for and with what a stock
//               kernel (rmem_max 212 992) makes of that, and where the others were dropped
//   Deactivate  how long destroying an active endpoint takes, both listeners running
// Figures are printed, never judged; the summary after the table relates the hand-off figures.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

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

// The main thread's event loop: sleeps until a listener's wake-up, then runs what is queued.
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
        if (!wake_.wait_until(lock, deadline, [&] { return woken_; })) return;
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
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  PrintHandOffSummary();
  return 0;
}
