// The endpoint when the system fails it: a listener thread that cannot be started, a listener's
// wait that fails, receives that fail or throw, a wake-up of the main thread that fails. The
// failures are played by this binary's own pthread_create and recvmmsg, which stand in front of the
// C library's and pass every other call through, and by a wake hook of the test's own.
#include <QtTest>

#include <dlfcn.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <new>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "discovery/IdExceptions.h"
#include "discovery/SocketErrors.h"
#include "discovery/UdpServer.h"
#include "tests/discovery/EndpointHost.h"
#include "tests/discovery/LanPeer.h"
#include "tests/support/PrivateNetns.h"

namespace {

// Thread starts to let through, then thread starts to refuse (counting down; 0: none), and the
// descriptor whose wait fails (the listener's receive, which is its wait, fails as when the
// socket cannot be waited on).
std::atomic<int> passThreadStarts{0};
std::atomic<int> refuseThreadStarts{0};
std::atomic<int> failWaitOn{-1};
// The descriptor whose receives misbehave: the next `throwingReceives` throw (what
// `receiveThrows` says), and after them every receive fails with `receiveError` (0: none).
std::atomic<int> receiveFaultOn{-1};
std::atomic<int> throwingReceives{0};
std::atomic<int> receiveThrows{0};  // 0: std::runtime_error, 1: std::bad_alloc, 2: an int
std::atomic<int> receiveError{0};
// The receives made on `receiveFaultOn`, and those of them that were told not to wait.
std::atomic<int> receiveCalls{0};
std::atomic<int> nonBlockingReceives{0};
// The thread that last received on each descriptor.
constexpr int Descriptors = 1024;
std::atomic<pthread_t> receiverOf[Descriptors];
std::atomic<bool> receiverKnown[Descriptors];

void Interrupted(int) {}

// Allocations made on a listener thread (one that called recvmmsg) so far.
std::atomic<long> listenerAllocations{0};
thread_local bool onListener = false;

// A listener sleeps inside its receive, where a fault set up meanwhile cannot reach it: a signal
// ends that receive (EINTR), and the listener's next one meets the fault.
void InterruptReceive(int fd) {
  if (fd >= 0 && fd < Descriptors && receiverKnown[fd].load())
    ::pthread_kill(receiverOf[fd].load(), SIGUSR2);
}

// Sets the fault on `fd` going: interrupts the listener's receive until one of its receives has
// met the fault. A signal that comes just before the listener enters a receive it began before the
// fault was set ends nothing, so it is sent again until a receive has met the fault (at most a
// minute, whatever the machine). False when none did.
bool MeetReceiveFault(int fd) {
  const int before = receiveCalls.load();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (receiveCalls.load() == before && std::chrono::steady_clock::now() < deadline) {
    InterruptReceive(fd);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return receiveCalls.load() != before;
}

template <class Function>
Function Next(const char* name) {
  return reinterpret_cast<Function>(::dlsym(RTLD_NEXT, name));
}

}  // namespace

void* operator new(std::size_t size) {
  if (onListener) listenerAllocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size != 0 ? size : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

extern "C" int pthread_create(pthread_t* thread, const pthread_attr_t* attributes,
                              void* (*start)(void*), void* argument) {
  static const auto next =
      Next<int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*)>("pthread_create");
  if (refuseThreadStarts.load() > 0) {
    for (int pass = passThreadStarts.load(); pass > 0;) {
      if (passThreadStarts.compare_exchange_weak(pass, pass - 1))
        return next(thread, attributes, start, argument);
    }
    for (int left = refuseThreadStarts.load(); left > 0;) {
      if (refuseThreadStarts.compare_exchange_weak(left, left - 1)) return EAGAIN;
    }
  }
  return next(thread, attributes, start, argument);
}

extern "C" int recvmmsg(int fd, mmsghdr* messages, unsigned int count, int flags,
                        timespec* timeout) {
  static const auto next = Next<int (*)(int, mmsghdr*, unsigned int, int, timespec*)>("recvmmsg");
  onListener = true;
  if (fd >= 0 && fd < Descriptors) {
    receiverOf[fd].store(::pthread_self());
    receiverKnown[fd].store(true);
  }
  if (fd >= 0 && fd == failWaitOn.load()) {
    errno = ENOMEM;
    return -1;
  }
  if (fd >= 0 && fd == receiveFaultOn.load()) {
    receiveCalls.fetch_add(1);
    if ((flags & MSG_DONTWAIT) != 0) nonBlockingReceives.fetch_add(1);
    for (int left = throwingReceives.load(); left > 0;) {
      if (!throwingReceives.compare_exchange_weak(left, left - 1)) continue;
      switch (receiveThrows.load()) {
        case 0: throw std::runtime_error("receive thrown " + std::to_string(left));
        case 1: throw std::bad_alloc();
        default: throw 7;
      }
    }
    if (const int error = receiveError.load(); error != 0) {
      errno = error;
      return -1;
    }
  }
  return next(fd, messages, count, flags, timeout);
}

class tst_UdpServerFaults : public QObject, private EndpointFixture {
  Q_OBJECT

 private slots:
  void initTestCase();
  void init();
  void cleanup();

  void listenerThatCannotStartUndoesTheActivation_data();
  void listenerThatCannotStartUndoesTheActivation();
  void failedWaitClosesThatSocketAndTheNextSearchBindsItAgain();
  void thrownInTheReceiveLoopIsReportedAndTheListenerGoesOn_data();
  void thrownInTheReceiveLoopIsReportedAndTheListenerGoesOn();
  void failedWakeUpDoesNotStopLaterDeliveries();
  void floodOfReceiveFailuresStaysWithinTheQueuesBound();
  void listenerSleepsInTheKernelBetweenDatagramsOfATrickle();
  void receivingAllocatesNothingPerDatagram();
};

void tst_UdpServerFaults::initTestCase() {
  RequirePrivateNetworkNamespace();
  struct sigaction action {};
  action.sa_handler = Interrupted;  // no SA_RESTART: the receive under way ends with EINTR
  sigemptyset(&action.sa_mask);
  QCOMPARE(::sigaction(SIGUSR2, &action, nullptr), 0);
}

void tst_UdpServerFaults::init() { MakeHostAndEndpoint(); }

void tst_UdpServerFaults::cleanup() {
  passThreadStarts = 0;
  refuseThreadStarts = 0;
  failWaitOn = -1;
  receiveFaultOn = -1;
  throwingReceives = 0;
  receiveError = 0;
  receiveCalls = 0;
  nonBlockingReceives = 0;
  EndHostAndEndpoint();
}

void tst_UdpServerFaults::listenerThatCannotStartUndoesTheActivation_data() {
  QTest::addColumn<int>("startsBeforeFailure");
  QTest::newRow("the first listener cannot start") << 0;
  QTest::newRow("the second listener cannot start, the first is running") << 1;
}

void tst_UdpServerFaults::listenerThatCannotStartUndoesTheActivation() {
  QFETCH(int, startsBeforeFailure);

  // The listeners start in binding order, IPv4 first: let `startsBeforeFailure` of them start,
  // then refuse the next.
  passThreadStarts = startsBeforeFailure;
  refuseThreadStarts = 1;
  QString kind;
  try {
    Searchzintars(*server);
  } catch (const std::system_error& e) {
    kind = QStringLiteral("system_error");
    QCOMPARE(e.code().value(), EAGAIN);
  }
  QCOMPARE(kind, QStringLiteral("system_error"));
  QCOMPARE(refuseThreadStarts.load(), 0);

  // Nothing is left half-active: no socket holds the port, no listener runs, and destruction (in
  // cleanup) returns at once.
  QVERIFY(!server->Active());
  for (const auto& binding : server->Bindings()) QVERIFY(!binding->HandleAllocated());
  PortHolder ipv4(AF_INET, DiscoveryPort);
  QVERIFY(ipv4.Ok());
  ipv4.Release();

  // The next search starts afresh and works.
  Searchzintars(*server);
  QVERIFY(server->Active());
  LanPeer device("192.0.2.60");
  QVERIFY(device.SendTo("192.0.2.1", DiscoveryPort, "Here I am\nPN 1.0\n"));
  QTRY_VERIFY(host->Payloads().contains(QByteArray("Here I am\nPN 1.0\n")));
}

void tst_UdpServerFaults::failedWaitClosesThatSocketAndTheNextSearchBindsItAgain() {
  server->Activate();
  QCOMPARE(server->Bindings().size(), std::size_t{2});
  TIdSocketHandle& ipv4 = *server->Bindings()[0];
  TIdSocketHandle& ipv6 = *server->Bindings()[1];

  // The IPv4 listener's next wait fails.
  failWaitOn = ipv4.Handle();
  InterruptReceive(ipv4.Handle());
  LanPeer device4("192.0.2.61");
  QVERIFY(device4.SendTo("192.0.2.1", DiscoveryPort, "Here I am\nPN 4.0\n"));
  QTRY_VERIFY(!ipv4.HandleAllocated());
  failWaitOn = -1;
  // The failure itself shows nothing.
  QVERIFY(host->failures.isEmpty());
  const qsizetype before = host->received.size();

  // The port is free again on IPv4; the IPv6 listener goes on.
  QVERIFY(ipv6.HandleAllocated());
  LanPeer device6("fd00::61");
  QVERIFY(device6.SendTo("fd00::1", DiscoveryPort, "Here I am\nPN 6.0\n"));
  QTRY_COMPARE(host->received.size(), before + 1);
  QCOMPARE(host->received.back().peerIP, QStringLiteral("FD00:0:0:0:0:0:0:61"));

  // The next search binds IPv4 again, with a listener of its own, and sends both probes.
  QVERIFY(server->Active());
  const std::uint64_t sentBefore = SentDatagrams();
  Searchzintars(*server);
  QVERIFY(ipv4.HandleAllocated());
  QCOMPARE(SentDatagrams() - sentBefore, std::uint64_t{2});
  QVERIFY(device4.SendTo("192.0.2.1", DiscoveryPort, "Here I am\nPN 4.1\n"));
  QTRY_VERIFY(host->Payloads().contains(QByteArray("Here I am\nPN 4.1\n")));
  QCOMPARE(host->received.back().peerIP, QStringLiteral("192.0.2.61"));
  QVERIFY(host->failures.isEmpty());
}

void tst_UdpServerFaults::thrownInTheReceiveLoopIsReportedAndTheListenerGoesOn_data() {
  QTest::addColumn<int>("thrown");
  QTest::addColumn<int>("times");
  QTest::addColumn<QByteArray>("kind");
  QTest::addColumn<QStringList>("messages");  // in the order thrown
  QTest::newRow("a standard exception")
      << 0 << 1 << QByteArray("std::runtime_error") << QStringList{"receive thrown 1"};
  // Each failure queued is the one reported for it, in turn.
  QTest::newRow("three standard exceptions in a row, each its own")
      << 0 << 3 << QByteArray("std::runtime_error")
      << QStringList{"receive thrown 3", "receive thrown 2", "receive thrown 1"};
  QTest::newRow("out of memory, three times in a row")
      << 1 << 3 << QByteArray("std::bad_alloc")
      << QStringList{"std::bad_alloc", "std::bad_alloc", "std::bad_alloc"};
  QTest::newRow("a value of no exception class")
      << 2 << 1 << QByteArray("Exception") << QStringList{QString()};
}

void tst_UdpServerFaults::thrownInTheReceiveLoopIsReportedAndTheListenerGoesOn() {
  QFETCH(int, thrown);
  QFETCH(int, times);
  QFETCH(QByteArray, kind);
  QFETCH(QStringList, messages);

  server->Activate();
  receiveThrows = thrown;
  throwingReceives = times;
  receiveFaultOn = server->Bindings()[0]->Handle();
  QVERIFY(MeetReceiveFault(receiveFaultOn.load()));
  LanPeer device("192.0.2.64");
  QVERIFY(device.SendTo("192.0.2.1", DiscoveryPort, "Here I am # 1\nPN 1.0\n"));
  // Each failure reaches the error event; the datagram stayed on the socket and follows them.
  QTRY_COMPARE(host->received.size(), 1);
  QCOMPARE(throwingReceives.load(), 0);
  QCOMPARE(host->failures.size(), times);
  for (int k = 0; k < times; ++k) {
    const HandedFailure& f = host->failures[k];
    QCOMPARE(f.kind, kind);
    QCOMPARE(f.message, messages[k]);
    QVERIFY(f.onMainThread);
    QVERIFY(f.threadOwnsBinding);
  }
  QVERIFY(device.SendTo("192.0.2.1", DiscoveryPort, "Here I am # 2\nPN 1.0\n"));
  QTRY_COMPARE(host->received.size(), 2);
  QCOMPARE(host->Payloads(),
           (QList<QByteArray>{"Here I am # 1\nPN 1.0\n", "Here I am # 2\nPN 1.0\n"}));
}

void tst_UdpServerFaults::failedWakeUpDoesNotStopLaterDeliveries() {
  // The main thread cannot be woken for the first datagram: the request to deliver fails twice (the
  // listener's own attempt and its retry after reporting). Calls are run here by hand, since the
  // wake hook is the test's.
  std::atomic<int> failingWakes{2};
  std::atomic<int> wakes{0};
  host->calls.SetWakeHook([&] {
    wakes.fetch_add(1);
    for (int left = failingWakes.load(); left > 0;)
      if (failingWakes.compare_exchange_weak(left, left - 1))
        throw std::runtime_error("cannot wake the main thread");
  });
  server->Activate();
  LanPeer device("192.0.2.65");
  QVERIFY(device.SendTo("192.0.2.1", DiscoveryPort, "Here I am # 1\nPN 1.0\n"));
  QTRY_COMPARE(failingWakes.load(), 0);
  // Nothing is queued on the main thread: the datagram and the failure wait in the endpoint.
  QTRY_COMPARE(server->QueuedDatagrams(), std::size_t{2});
  QCOMPARE(host->calls.RunPending(), std::size_t{0});
  QVERIFY(host->received.isEmpty());

  // The next datagram asks again, and everything is handed over in order.
  QVERIFY(device.SendTo("192.0.2.1", DiscoveryPort, "Here I am # 2\nPN 1.0\n"));
  QTRY_VERIFY((host->calls.RunPending(), host->received.size() == 2));
  QCOMPARE(host->Payloads(),
           (QList<QByteArray>{"Here I am # 1\nPN 1.0\n", "Here I am # 2\nPN 1.0\n"}));
  QCOMPARE(host->failures.size(), 1);
  QCOMPARE(host->failures[0].message, QStringLiteral("cannot wake the main thread"));
  QCOMPARE(host->failures[0].receivedBefore, 1);
}

void tst_UdpServerFaults::floodOfReceiveFailuresStaysWithinTheQueuesBound() {
  // Every receive on the IPv4 socket fails while a datagram waits there, and the main thread is
  // kept from handing anything over: the failures fill the endpoint's queue up to its bound and
  // no further.
  server->Activate();
  receiveError = ENOBUFS;
  receiveFaultOn = server->Bindings()[0]->Handle();
  QVERIFY(MeetReceiveFault(receiveFaultOn.load()));
  LanPeer device("192.0.2.66");
  QVERIFY(device.SendTo("192.0.2.1", DiscoveryPort, "Here I am # 1\nPN 1.0\n"));
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (server->DroppedDatagrams() == 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  QVERIFY(server->DroppedDatagrams() > 0);
  QCOMPARE(server->QueuedDatagrams(), TIdUDPServer::QueuedDatagramsLimit);

  // Once receiving works again and the queue is handed over, the endpoint takes datagrams again.
  receiveError = 0;
  QVERIFY(host->ServeUntil([&] { return server->QueuedDatagrams() == 0; }, 60000));
  QVERIFY2(host->failures.size() >= qsizetype(TIdUDPServer::QueuedDatagramsLimit),
           qPrintable(QString::number(host->failures.size())));
  QCOMPARE(host->failures.back().message, QString::fromStdU16String(SocketErrorMessage(ENOBUFS)));
  QVERIFY(device.SendTo("192.0.2.1", DiscoveryPort, "Here I am # 2\nPN 1.0\n"));
  QTRY_VERIFY(host->Payloads().contains("Here I am # 2\nPN 1.0\n"));
}

void tst_UdpServerFaults::listenerSleepsInTheKernelBetweenDatagramsOfATrickle() {
  // One datagram every few milliseconds, as from a chatty neighbour: the listener sleeps in the
  // kernel until each one comes and takes it with the receive that slept. One that stayed awake
  // looking for more, or looked without waiting, would use its processor for nothing; here every
  // receive it makes either waits or returns datagrams, so it makes at most one per datagram, and
  // the one it sleeps in at the end (a busy machine may let two datagrams come within one wait,
  // which takes fewer, never more).
  server->Activate();
  receiveFaultOn = server->Bindings()[0]->Handle();
  LanPeer device("192.0.2.67");
  constexpr int Count = 30;
  for (int n = 0; n < Count; ++n) {
    QVERIFY(device.SendTo("192.0.2.1", DiscoveryPort, "Here I am # " + std::to_string(n) + "\n"));
    std::this_thread::sleep_for(std::chrono::milliseconds(3));
  }
  QTRY_COMPARE(host->received.size(), Count);
  const int calls = receiveCalls.load();
  QVERIFY(calls > 0);  // the listener's receives are the ones seen here
  QCOMPARE(nonBlockingReceives.load(), 0);
  QVERIFY2(calls <= Count + 1,
           qPrintable(QStringLiteral("%1 receives for %2 datagrams").arg(calls).arg(Count)));
}

void tst_UdpServerFaults::receivingAllocatesNothingPerDatagram() {
  // A burst taken off the socket while the main thread hands nothing over: the listener copies each
  // datagram into the queue's storage, which it makes a slab at a time, never one per datagram
  // (nor a node of a list, nor a vector of bytes). Handed over afterwards, the burst comes whole
  // and in order, across the slabs.
  server->Activate();
  LanPeer device("192.0.2.68");
  QVERIFY(device.SendTo("192.0.2.1", DiscoveryPort, "Here I am # first\n"));
  QTRY_COMPARE(host->received.size(), 1);  // the listener's first round is behind it

  constexpr int Count = 5000;
  const long before = listenerAllocations.load();
  QList<QByteArray> sent;
  for (int n = 0; n < Count; ++n) {
    const std::string text = "Here I am # " + std::to_string(n) + "\nPN 1.0\n";
    QVERIFY(device.SendTo("192.0.2.1", DiscoveryPort, text));
    sent.append(QByteArray::fromStdString(text));
  }
  // Waited for without running the event loop, which would hand the queue over.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (server->QueuedDatagrams() < std::size_t{Count} &&
         std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  const long allocations = listenerAllocations.load() - before;
  const std::size_t queued = server->QueuedDatagrams();
  QCOMPARE(queued, std::size_t{Count});
  QVERIFY2(allocations * 100 <= long(queued),
           qPrintable(QStringLiteral("%1 allocations on the listener for %2 datagrams")
                          .arg(allocations)
                          .arg(queued)));

  QVERIFY(host->ServeUntil([&] { return server->QueuedDatagrams() == 0; }, 60000));
  QCOMPARE(host->Payloads().mid(1), sent);
}

QTEST_GUILESS_MAIN(tst_UdpServerFaults)
#include "tst_udpserver_faults.moc"
