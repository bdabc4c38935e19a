// BurstWitness (tests/support) against a stand-in for the endpoint: a UDP socket on the loopback of
// a private network namespace (tools/lan/netns-run) that nobody reads, and a thread named as the
// endpoint's IPv4 listener that either sleeps or is kept waiting for its processor while a burst
// fills the socket's queue.
#include <QtTest>

#include <netinet/in.h>
#include <pthread.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/BurstWitness.h"
#include "tests/support/PrivateNetns.h"

namespace {

constexpr int Burst = 3000;  // several times what a stock queue holds

// A UDP socket on 127.0.0.1 with a stock kernel's receive queue, and a second one that sends to it.
struct Loopback {
  Loopback() {
    receiver = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sender = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    const int stock = 212992;
    ::setsockopt(receiver, SOL_SOCKET, SO_RCVBUF, &stock, sizeof stock);
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof to;
    ::bind(receiver, reinterpret_cast<const sockaddr*>(&to), length);
    ::getsockname(receiver, reinterpret_cast<sockaddr*>(&to), &length);
  }
  ~Loopback() {
    ::close(receiver);
    ::close(sender);
  }
  // Sends the burst, telling `witness` of each datagram; the caller tells it of the end.
  bool SendBurst(BurstWitness& witness) {
    for (int n = 0; n < Burst; ++n) {
      const std::string reply = "Here I am\nPN 1." + std::to_string(n) + "\n";
      if (::sendto(sender, reply.data(), reply.size(), 0, reinterpret_cast<const sockaddr*>(&to),
                   sizeof to) != static_cast<ssize_t>(reply.size()))
        return false;
      witness.Sent(reply.size());
    }
    return true;
  }
  int receiver = -1;
  int sender = -1;
  sockaddr_in to{};
};

void OnProcessor(unsigned cpu) {
  cpu_set_t set;
  CPU_ZERO(&set);
  CPU_SET(cpu, &set);
  ::pthread_setaffinity_np(::pthread_self(), sizeof set, &set);
}

}  // namespace

class tst_BurstWitness : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() { RequirePrivateNetworkNamespace(); }
  void inOrderWithin();
  void listenerAsleepIsNotExcused();
  void listenerKeptOffItsProcessorIsExcused();
};

void tst_BurstWitness::inOrderWithin() {
  const QList<int> whole{1, 2, 3, 4, 5};
  QVERIFY(InOrderWithin(QList<int>{1, 3, 5}, whole));
  QVERIFY(InOrderWithin(QList<int>{}, whole));
  QVERIFY(InOrderWithin(whole, whole));
  QVERIFY(!InOrderWithin(QList<int>{3, 1}, whole));  // out of order
  QVERIFY(!InOrderWithin(QList<int>{2, 2}, whole));  // twice
  QVERIFY(!InOrderWithin(QList<int>{1, 6}, whole));  // never sent
}

void tst_BurstWitness::listenerAsleepIsNotExcused() {
  // The listener sleeps through the burst: the kernel drops what the queue cannot hold, and none of
  // it is the machine's doing.
  Loopback lan;
  std::atomic<bool> done{false};
  std::thread listener([&] {
    ::pthread_setname_np(::pthread_self(), "skw-udp-ipv4");
    // Asleep in the kernel for the whole burst, never runnable: naps that end now and then would
    // make it wait for a processor on a busy machine, which the witness rightly excuses.
    done.wait(false);
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));  // named and asleep
  BurstWitness witness({lan.receiver});
  const bool sent = lan.SendBurst(witness);
  witness.SendingEnded();
  done = true;
  done.notify_all();
  listener.join();
  QVERIFY(sent);
  QVERIFY2(witness.KernelDrops() > 0, witness.Figures().c_str());
  QCOMPARE(QString::fromStdString(witness.TooBusyToJudge()), QString());
}

void tst_BurstWitness::listenerKeptOffItsProcessorIsExcused() {
  // The listener is runnable all along but a real-time thread holds its processor while the burst
  // is sent from another: every drop comes while it waits.
  if (std::thread::hardware_concurrency() < 2) QSKIP("needs two processors");
  Loopback lan;
  std::atomic<bool> done{false};
  std::atomic<int> holding{0};  // 0: not yet, 1: holding the processor, 2: done or refused
  std::atomic<bool> named{false};
  std::thread listener([&] {
    ::pthread_setname_np(::pthread_self(), "skw-udp-ipv4");
    OnProcessor(1);
    named = true;
    while (!done.load()) {
    }
  });
  std::thread holder([&] {
    // Only once the listener bears its name: a real-time thread on its processor could keep it
    // from ever getting that far, and the witness would find no listener.
    while (!named.load()) std::this_thread::sleep_for(std::chrono::microseconds(100));
    OnProcessor(1);
    sched_param priority{};
    priority.sched_priority = 1;
    if (::pthread_setschedparam(::pthread_self(), SCHED_FIFO, &priority) == 0) {
      holding = 1;
      const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(120);
      while (std::chrono::steady_clock::now() < until) {
      }
    }
    holding = 2;
  });
  OnProcessor(0);
  while (holding.load() == 0) std::this_thread::sleep_for(std::chrono::microseconds(100));
  const bool held = holding.load() == 1;
  BurstWitness witness({lan.receiver});
  const bool sent = held && lan.SendBurst(witness);
  const bool heldThroughout = held && holding.load() == 1;
  witness.SendingEnded();
  done = true;
  holder.join();
  listener.join();
  if (!held) QSKIP("no real-time scheduling here to hold a processor with");
  QVERIFY(sent);
  if (!heldThroughout) QSKIP("the burst outlasted the real-time thread");
  QVERIFY2(witness.KernelDrops() > 0, witness.Figures().c_str());
  const std::string busy = witness.TooBusyToJudge();
  QVERIFY2(busy.rfind("machine too busy to judge: ", 0) == 0, witness.Figures().c_str());
}

QTEST_GUILESS_MAIN(tst_BurstWitness)
#include "tst_burstwitness.moc"
