// The endpoint when the system fails it: a listener thread that cannot be started, a listener's wait
// that fails. Both failures are played by this binary's own pthread_create and poll, which stand in
// front of the C library's and pass every other call through.
#include <QtTest>

#include <dlfcn.h>
#include <poll.h>
#include <pthread.h>

#include <atomic>
#include <cerrno>
#include <memory>
#include <system_error>

#include "EndpointHost.h"
#include "IdExceptions.h"
#include "LanPeer.h"
#include "PrivateNetns.h"
#include "UdpServer.h"

namespace {

// Thread starts to let through, then thread starts to refuse (counting down; 0: none), and the
// descriptor whose wait fails.
std::atomic<int> passThreadStarts{0};
std::atomic<int> refuseThreadStarts{0};
std::atomic<int> failWaitOn{-1};

template <class Function>
Function Next(const char* name) {
  return reinterpret_cast<Function>(::dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" int pthread_create(pthread_t* thread, const pthread_attr_t* attributes,
                              void* (*start)(void*), void* argument) {
  static const auto next = Next<int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*),
                                        void*)>("pthread_create");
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

extern "C" int poll(pollfd* fds, nfds_t count, int timeout) {
  static const auto next = Next<int (*)(pollfd*, nfds_t, int)>("poll");
  if (count == 1 && fds[0].fd >= 0 && fds[0].fd == failWaitOn.load()) {
    errno = ENOMEM;
    return -1;
  }
  return next(fds, count, timeout);
}

class tst_UdpServerFaults : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase();
  void init();
  void cleanup();

  void listenerThatCannotStartUndoesTheActivation_data();
  void listenerThatCannotStartUndoesTheActivation();
  void failedWaitClosesThatListenersSocketOnly();

 private:
  std::unique_ptr<EndpointHost> host;
  std::unique_ptr<TIdUDPServer> server;
};

void tst_UdpServerFaults::initTestCase() { RequirePrivateNetworkNamespace(); }

void tst_UdpServerFaults::init() {
  host = std::make_unique<EndpointHost>();
  server = host->MakeEndpoint();
}

void tst_UdpServerFaults::cleanup() {
  passThreadStarts = 0;
  refuseThreadStarts = 0;
  failWaitOn = -1;
  server.reset();
  host.reset();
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

void tst_UdpServerFaults::failedWaitClosesThatListenersSocketOnly() {
  server->Activate();
  QCOMPARE(server->Bindings().size(), std::size_t{2});
  TIdSocketHandle& ipv4 = *server->Bindings()[0];
  TIdSocketHandle& ipv6 = *server->Bindings()[1];

  // The IPv4 listener's next wait fails (a datagram ends its current one, or its interval does).
  failWaitOn = ipv4.Handle();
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

  // The endpoint stays active and does not bind again: a search now fails when it sends.
  QVERIFY(server->Active());
  QString raised;
  try {
    Searchzintars(*server);
  } catch (const EIdSocketError& e) {
    raised = QString::fromStdU16String(e.Message());
  }
  QVERIFY2(raised.startsWith(QStringLiteral("Socket Error # ")), qPrintable(raised));
}

QTEST_GUILESS_MAIN(tst_UdpServerFaults)
#include "tst_udpserver_faults.moc"
