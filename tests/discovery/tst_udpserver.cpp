// The discovery endpoint over real sockets, inside a private network namespace
// (tools/lan/netns-run): lo, skw0 with 192.0.2.1 and fd00::1 as the default route, every 192.0.2.x
// and fd00::x bindable.
#include <QtTest>

#ifdef _WIN32
// clang-format off
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <tlhelp32.h>
// clang-format on
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <chrono>
#include <fstream>
#include <optional>
#include <thread>

#include "discovery/IdExceptions.h"
#include "discovery/SocketErrors.h"
#include "tests/discovery/EndpointHost.h"
#include "tests/discovery/LanPeer.h"
#include "tests/support/PrivateNetns.h"
#ifndef _WIN32
#include "tests/support/BurstWitness.h"
#include "tests/support/SenderProcessor.h"
#endif

Q_DECLARE_METATYPE(TIdIPVersion)

namespace {

constexpr int LongWait = 20000;  // ms; bursts under the sanitizers are slow

// The sanitizers slow the listener's own code several times over, not the kernel's sending: under
// them the burst tests keep the endpoint's requested receive queue and check the hand-off alone;
// the plain build checks the stock queue.
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
constexpr bool UnderSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer) || __has_feature(address_sanitizer)
constexpr bool UnderSanitizer = true;
#else
constexpr bool UnderSanitizer = false;
#endif
#else
constexpr bool UnderSanitizer = false;
#endif

int IntOption(TNativeSocket fd, int level, int name) {
  int value = 0;  // some systems write less than an int for a flag
#ifdef _WIN32
  int length = sizeof value;
  if (::getsockopt(fd, level, name, reinterpret_cast<char*>(&value), &length) != 0) return -1;
#else
  socklen_t length = sizeof value;
  if (::getsockopt(fd, level, name, &value, &length) != 0) return -1;
#endif
  return value;
}

QByteArray Probe(std::size_t i) {
  return QByteArray(DiscoveryProbes[i].data(), static_cast<qsizetype>(DiscoveryProbes[i].size()));
}

// A datagram of `size` bytes whose content shows any cut or shift: byte k is k mod 251.
QByteArray Pattern(int size) {
  QByteArray data(size, Qt::Uninitialized);
  for (int k = 0; k < size; ++k) data[k] = static_cast<char>(k % 251);
  return data;
}

#ifndef _WIN32
long SysctlValue(const char* path) {
  std::ifstream in(path);
  long value = -1;
  in >> value;
  return value;
}

// A thousand simulated devices need more descriptors than the usual soft limit of 1024.
void RaiseOpenFileLimit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &limit);
  }
}
#endif

// A simulated device's own IPv4 address (see repliesArriveInOrderWithSenderText_data for why Wine
// gets the host's).
#ifdef _WIN32
constexpr char DeviceAddress50[] = "192.0.2.1";
#else
constexpr char DeviceAddress50[] = "192.0.2.50";
#endif

// A send refused because the sender's queue is full for now.
bool QueueFull(int error) {
#ifdef _WIN32
  return error == WSAENOBUFS || error == WSAEWOULDBLOCK;
#else
  return error == ENOBUFS || error == EAGAIN;
#endif
}

// Where a peer of each family sends to reach the endpoint's LAN address.
std::string LanAddressOf(const QString& peer) {
  return peer.contains(':') ? "fd00::1" : "192.0.2.1";
}

}  // namespace

class tst_UdpServer : public QObject, private EndpointFixture {
  Q_OBJECT

 private slots:
  void initTestCase();
  void init();
  void cleanup();

  void bindingsHoldTheDiscoveryPort_data();
  void bindingsHoldTheDiscoveryPort();
  void ownProbesComeBackAndAreRejected();
  void repeatedSearchBindsOnceAndProbesAgain();
  void repliesArriveInOrderWithSenderText_data();
  void repliesArriveInOrderWithSenderText();
  void datagramSizes_data();
  void datagramSizes();
  void secondEndpointFailsQuietlyThenBindsOnceFirstIsGone();
  void portHeldByAnotherProgram_data();
  void portHeldByAnotherProgram();
  void handlerFailureGoesToErrorEvent_data();
  void handlerFailureGoesToErrorEvent();
  void broadcastSendsTextAsBytes_data();
  void broadcastSendsTextAsBytes();
  void broadcastRestoresTheBindingsPermission();
  void broadcastTooLongForADatagram();
  void burstArrivesWholeWithTheStockReceiveQueue_data();
  void burstArrivesWholeWithTheStockReceiveQueue();
  void fullQueueDropsTheNewest();
  void handOverComesInSlices();
  void trickleIsHandedOverOncePerPace();
  void deliverQueuedHandsOverWhatWasQueued();
  void listenerThreadsAreNamed();
  void destructionHandsOverNothingMore_data();
  void destructionHandsOverNothingMore();
  void peerAddressText_data();
  void peerAddressText();
};

void tst_UdpServer::initTestCase() { RequirePrivateNetworkNamespace(); }

void tst_UdpServer::init() { MakeHostAndEndpoint(); }

void tst_UdpServer::cleanup() { EndHostAndEndpoint(); }

// ---------------------------------------------------------------------------------------------

void tst_UdpServer::bindingsHoldTheDiscoveryPort_data() {
  QTest::addColumn<int>("index");
  QTest::addColumn<TIdIPVersion>("version");
  QTest::newRow("first binding is the IPv4 wildcard") << 0 << TIdIPVersion::Id_IPv4;
  QTest::newRow("second binding is the IPv6 wildcard, IPv6 only") << 1 << TIdIPVersion::Id_IPv6;
}

void tst_UdpServer::bindingsHoldTheDiscoveryPort() {
  QFETCH(int, index);
  QFETCH(TIdIPVersion, version);

  QVERIFY(!server->Active());
  QVERIFY(server->Bindings().empty());
  server->Activate();
  QVERIFY(server->Active());
  QCOMPARE(server->Bindings().size(), std::size_t{2});
  QCOMPARE(server->Binding(), server->Bindings().front().get());

  const TIdSocketHandle& binding = *server->Bindings()[static_cast<std::size_t>(index)];
  QCOMPARE(binding.IPVersion, version);
  QVERIFY(binding.HandleAllocated());
  QCOMPARE(binding.Port, DiscoveryPort);
  QVERIFY(binding.BroadcastEnabled);

  const TNativeSocket fd = binding.Handle();
  sockaddr_storage local{};
#ifdef _WIN32
  int length = sizeof local;
#else
  socklen_t length = sizeof local;
#endif
  QCOMPARE(::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length), 0);
  if (version == TIdIPVersion::Id_IPv4) {
    const auto& a = reinterpret_cast<const sockaddr_in&>(local);
    QCOMPARE(int{a.sin_family}, int{AF_INET});
    QCOMPARE(ntohl(a.sin_addr.s_addr), std::uint32_t{INADDR_ANY});
    QCOMPARE(ntohs(a.sin_port), DiscoveryPort);
  } else {
    const auto& a = reinterpret_cast<const sockaddr_in6&>(local);
    QCOMPARE(int{a.sin6_family}, int{AF_INET6});
    QVERIFY(IN6_IS_ADDR_UNSPECIFIED(&a.sin6_addr));
    QCOMPARE(ntohs(a.sin6_port), DiscoveryPort);
    QCOMPARE(IntOption(fd, IPPROTO_IPV6, IPV6_V6ONLY), 1);
  }
  QCOMPARE(IntOption(fd, SOL_SOCKET, SO_TYPE), SOCK_DGRAM);
  QCOMPARE(IntOption(fd, SOL_SOCKET, SO_BROADCAST), 1);
  const long asked = 4L * 1024 * 1024;
#ifdef _WIN32
  // Held exclusively: no other program can bind the port, not even with SO_REUSEADDR.
  QCOMPARE(IntOption(fd, SOL_SOCKET, SO_EXCLUSIVEADDRUSE), 1);
  QCOMPARE(IntOption(fd, SOL_SOCKET, SO_REUSEADDR), 0);
  QVERIFY(IntOption(fd, SOL_SOCKET, SO_RCVBUF) >= 0);
  Q_UNUSED(asked);
#else
  QCOMPARE(IntOption(fd, SOL_SOCKET, SO_REUSEADDR), 0);
  // The enlarged receive queue (the kernel reports twice the size asked for, capped by rmem_max).
  const long cap = SysctlValue("/proc/sys/net/core/rmem_max");
  QCOMPARE(static_cast<long>(IntOption(fd, SOL_SOCKET, SO_RCVBUF)), 2 * std::min(asked, cap));
#endif
}

void tst_UdpServer::ownProbesComeBackAndAreRejected() {
  const std::uint64_t sentBefore = SentDatagrams();
  Searchzintars(*server);
  QVERIFY(server->Active());
  QCOMPARE(SentDatagrams() - sentBefore, std::uint64_t{2});

  QTRY_COMPARE(host->received.size(), 2);
  QCOMPARE(host->Payloads(), (QList<QByteArray>{Probe(0), Probe(1)}));
  for (const HandedDatagram& d : std::as_const(host->received)) {
    QCOMPARE(d.family, TIdIPVersion::Id_IPv4);
    QCOMPARE(d.peerIP, QStringLiteral("192.0.2.1"));  // the LAN address the broadcast left from
    QCOMPARE(d.peerPort, DiscoveryPort);              // sent from the bound socket itself
    QVERIFY(d.onMainThread);
    QVERIFY(d.threadOwnsBinding);
    QVERIFY(!ParseDiscoveryReply(Bytes(d.data), d.peerIP.toStdU16String()).has_value());
  }
  QVERIFY(host->failures.isEmpty());
}

void tst_UdpServer::repeatedSearchBindsOnceAndProbesAgain() {
  Searchzintars(*server);
  QTRY_COMPARE(host->received.size(), 2);
  const TNativeSocket v4 = server->Bindings()[0]->Handle();
  const TNativeSocket v6 = server->Bindings()[1]->Handle();

  const std::uint64_t sentBefore = SentDatagrams();
  Searchzintars(*server);
  QCOMPARE(SentDatagrams() - sentBefore, std::uint64_t{2});
  QCOMPARE(server->Bindings().size(), std::size_t{2});
  QCOMPARE(server->Bindings()[0]->Handle(), v4);
  QCOMPARE(server->Bindings()[1]->Handle(), v6);
  QTRY_COMPARE(host->received.size(), 4);
  QCOMPARE(host->Payloads(), (QList<QByteArray>{Probe(0), Probe(1), Probe(0), Probe(1)}));
}

// ---------------------------------------------------------------------------------------------

void tst_UdpServer::repliesArriveInOrderWithSenderText_data() {
  // clang-format off
  QTest::addColumn<QString>("peer");
  QTest::addColumn<QString>("destination");
  QTest::addColumn<QString>("peerText");
  QTest::addColumn<TIdIPVersion>("family");
#ifdef _WIN32
  // Under Wine a UDP socket bound to one IPv4 address sends from the address the routing table
  // picks, so a peer in this process cannot play a device of another address; the devices' own
  // addresses are checked where they run on hosts of their own (tests/windows/lan-shapes).
  QTest::newRow("IPv4 LAN address of this host")
      << "192.0.2.1" << "192.0.2.1" << "192.0.2.1" << TIdIPVersion::Id_IPv4;
#else
  QTest::newRow("IPv4 device on the LAN") << "192.0.2.20" << "192.0.2.1" << "192.0.2.20"
                                          << TIdIPVersion::Id_IPv4;
  QTest::newRow("IPv4 octets without leading zeros")
      << "192.0.2.7" << "192.0.2.1" << "192.0.2.7" << TIdIPVersion::Id_IPv4;
  QTest::newRow("IPv4 three-digit octets") << "192.0.2.254" << "127.0.0.1" << "192.0.2.254"
                                           << TIdIPVersion::Id_IPv4;
#endif
  QTest::newRow("IPv4 loopback") << "127.0.0.1" << "127.0.0.1" << "127.0.0.1"
                                 << TIdIPVersion::Id_IPv4;
  QTest::newRow("IPv6 zero groups written out, no compression")
      << "fd00::20" << "fd00::1" << "FD00:0:0:0:0:0:0:20" << TIdIPVersion::Id_IPv6;
  QTest::newRow("IPv6 groups upper case without leading zeros")
      << "fd00::abc:f" << "fd00::1" << "FD00:0:0:0:0:0:ABC:F" << TIdIPVersion::Id_IPv6;
  QTest::newRow("IPv6 full groups") << "fd00::ffff:1234:5678:9abc" << "fd00::1"
                                    << "FD00:0:0:0:FFFF:1234:5678:9ABC" << TIdIPVersion::Id_IPv6;
  QTest::newRow("IPv6 loopback") << "::1" << "::1" << "0:0:0:0:0:0:0:1" << TIdIPVersion::Id_IPv6;
  // clang-format on
}

void tst_UdpServer::repliesArriveInOrderWithSenderText() {
  QFETCH(QString, peer);
  QFETCH(QString, destination);
  QFETCH(QString, peerText);
  QFETCH(TIdIPVersion, family);

  server->Activate();
  LanPeer device(peer.toStdString());
  QVERIFY2(device.Ok(), device.Error().c_str());
  QList<QByteArray> sent;
  for (int n = 1; n <= 5; ++n) {
    const QByteArray reply =
        "Here I am # " + QByteArray::number(n) + "\nPN 1.0." + QByteArray::number(n) + "\n";
    QVERIFY2(device.SendTo(destination.toStdString(), DiscoveryPort, Bytes(reply)),
             device.Error().c_str());
    sent.append(reply);
  }

  QTRY_COMPARE(host->received.size(), sent.size());
  QCOMPARE(host->Payloads(), sent);
  for (int n = 0; n < sent.size(); ++n) {
    const HandedDatagram& d = host->received[n];
    QCOMPARE(d.peerIP, peerText);
    QCOMPARE(d.peerPort, device.Port());
    QCOMPARE(d.family, family);
    QVERIFY(d.onMainThread);
    QVERIFY(d.threadOwnsBinding);
    const auto reply = ParseDiscoveryReply(Bytes(d.data), d.peerIP.toStdU16String());
    QVERIFY(reply.has_value());
    QCOMPARE(QString::fromStdU16String(reply->peerIP), peerText);
    QCOMPARE(reply->productLine, ProductLine::VoiceController);
    QCOMPARE(QString::fromStdU16String(reply->version), QStringLiteral("1.0.%1").arg(n + 1));
  }
  QVERIFY(host->failures.isEmpty());
}

// ---------------------------------------------------------------------------------------------

void tst_UdpServer::datagramSizes_data() {
  QTest::addColumn<QString>("peer");
  QTest::addColumn<int>("size");
  QTest::addColumn<bool>("handedOver");
  const struct {
    const char* family;
    const char* peer;
  } families[] = {{"IPv4", "192.0.2.30"}, {"IPv6", "fd00::30"}};
  for (const auto& f : families) {
    QTest::addRow("%s: zero length handed over", f.family) << f.peer << 0 << true;
    QTest::addRow("%s: one byte handed over", f.family) << f.peer << 1 << true;
    QTest::addRow("%s: 8191 bytes handed over", f.family) << f.peer << 8191 << true;
    QTest::addRow("%s: exactly 8192 bytes handed over whole", f.family) << f.peer << 8192 << true;
    QTest::addRow("%s: 8193 bytes dropped whole", f.family) << f.peer << 8193 << false;
    QTest::addRow("%s: 65000 bytes dropped whole", f.family) << f.peer << 65000 << false;
  }
}

void tst_UdpServer::datagramSizes() {
  QFETCH(QString, peer);
  QFETCH(int, size);
  QFETCH(bool, handedOver);

  server->Activate();
  LanPeer device(peer.toStdString());
  QVERIFY2(device.Ok(), device.Error().c_str());
  const QByteArray payload = Pattern(size);
  const QByteArray next = "Here I am\nPN 2.0\n";
  const std::string to = LanAddressOf(peer);
  QVERIFY2(device.SendTo(to, DiscoveryPort, Bytes(payload)), device.Error().c_str());
  QVERIFY2(device.SendTo(to, DiscoveryPort, Bytes(next)), device.Error().c_str());

  if (handedOver) {
    QTRY_COMPARE(host->received.size(), 2);
    QCOMPARE(host->received[0].data.size(), size);
    QCOMPARE(host->received[0].data, payload);
    QCOMPARE(host->received[1].data, next);
    QVERIFY(host->failures.isEmpty());
  } else {
    // Not even its first part reaches the handler; the receive failure goes to the error event.
    QTRY_COMPARE(host->received.size(), 1);
    QCOMPARE(host->received[0].data, next);
    QCOMPARE(host->failures.size(), 1);
    QCOMPARE(host->failures[0].kind, QByteArray("EIdSocketError"));
    QCOMPARE(host->failures[0].message,
             QString::fromStdU16String(SocketErrorMessage(
                 SocketSystem::ErrorNumber(SocketSystem::Condition::MessageTooLong))));
    QCOMPARE(host->failures[0].family, host->received[0].family);
    QCOMPARE(host->failures[0].receivedBefore, 0);
    QVERIFY(host->failures[0].onMainThread);
  }
}

// ---------------------------------------------------------------------------------------------

void tst_UdpServer::secondEndpointFailsQuietlyThenBindsOnceFirstIsGone() {
  Searchzintars(*server);
  QVERIFY(server->Active());
  QTRY_COMPARE(host->received.size(), 2);

  auto second = host->MakeEndpoint(2);
  const std::uint64_t sentBefore = SentDatagrams();
  Searchzintars(*second);  // must not throw
  QVERIFY(!second->Active());
  QCOMPARE(second->Binding(), nullptr);
  for (const auto& binding : second->Bindings()) QVERIFY(!binding->HandleAllocated());
  QCOMPARE(SentDatagrams(), sentBefore);  // no probe without a bound socket

  Searchzintars(*second);  // the next search tries again, and fails the same way
  QVERIFY(!second->Active());
  QCOMPARE(SentDatagrams(), sentBefore);

  server.reset();  // the first program ends
  Searchzintars(*second);
  QVERIFY(second->Active());
  QCOMPARE(second->Bindings().size(), std::size_t{2});
  QCOMPARE(SentDatagrams() - sentBefore, std::uint64_t{2});
  QTRY_COMPARE(host->received.size(), 4);
  QCOMPARE(host->received[2].endpoint, 2);
  QCOMPARE(host->received[2].data, Probe(0));
  QCOMPARE(host->received[3].data, Probe(1));
}

void tst_UdpServer::portHeldByAnotherProgram_data() {
  QTest::addColumn<int>("heldFamily");
  QTest::addColumn<int>("freedFamily");  // the family the endpoint must have let go again
  QTest::newRow("held on IPv6 only: IPv4 bound, then closed again") << AF_INET6 << AF_INET;
  QTest::newRow("held on IPv4: first bind fails, IPv6 never bound") << AF_INET << AF_INET6;
}

void tst_UdpServer::portHeldByAnotherProgram() {
  QFETCH(int, heldFamily);
  QFETCH(int, freedFamily);

  PortHolder holder(heldFamily, DiscoveryPort);
  QVERIFY(holder.Ok());
  const std::uint64_t sentBefore = SentDatagrams();
  Searchzintars(*server);
  QVERIFY(!server->Active());
  QCOMPARE(server->Binding(), nullptr);
  QCOMPARE(server->Bindings().size(), std::size_t{2});
  for (const auto& binding : server->Bindings()) QVERIFY(!binding->HandleAllocated());
  QCOMPARE(SentDatagrams(), sentBefore);

  // Nothing of the endpoint holds the other family's port any more.
  QVERIFY(PortHolder(freedFamily, DiscoveryPort).Ok());

  holder.Release();
  Searchzintars(*server);  // the next search binds both
  QVERIFY(server->Active());
  QVERIFY(server->Bindings()[0]->HandleAllocated());
  QVERIFY(server->Bindings()[1]->HandleAllocated());
  QCOMPARE(SentDatagrams() - sentBefore, std::uint64_t{2});
  QTRY_COMPARE(host->received.size(), 2);
}

// ---------------------------------------------------------------------------------------------

void tst_UdpServer::handlerFailureGoesToErrorEvent_data() {
  QTest::addColumn<QString>("peer");
  // 0: an EIdException kind, 1: a standard exception, 2: a thrown value of no exception class
  QTest::addColumn<int>("failure");
  QTest::addColumn<bool>("errorEventFails");
  QTest::addColumn<QString>("message");
  QTest::addColumn<QByteArray>("kind");
  const QString socketError = QString::fromStdU16String(
      SocketErrorMessage(SocketSystem::ErrorNumber(SocketSystem::Condition::NoBufferSpace)));
  QTest::newRow("IPv4: endpoint kind keeps its name and message")
      << "192.0.2.40" << 0 << false << socketError << QByteArray("EIdSocketError");
  QTest::newRow("IPv6: endpoint kind keeps its name and message")
      << "fd00::40" << 0 << false << socketError << QByteArray("EIdSocketError");
  QTest::newRow("IPv4: standard exception keeps its name and text")
      << "192.0.2.40" << 1 << false << "list is gone" << QByteArray("std::runtime_error");
  QTest::newRow("IPv4: a value of no exception class is named after the root kind, no message")
      << "192.0.2.40" << 2 << false << QString() << QByteArray("Exception");
  QTest::newRow("IPv4: error event failing too still goes on")
      << "192.0.2.40" << 1 << true << "list is gone" << QByteArray("std::runtime_error");
}

void tst_UdpServer::handlerFailureGoesToErrorEvent() {
  QFETCH(QString, peer);
  QFETCH(int, failure);
  QFETCH(bool, errorEventFails);
  QFETCH(QString, message);
  QFETCH(QByteArray, kind);

  host->readFailure = [failure](const HandedDatagram& d) {
    if (!d.data.startsWith("Here I am # 1\n")) return;
    if (failure == 0)
      throw EIdSocketError(SocketSystem::ErrorNumber(SocketSystem::Condition::NoBufferSpace));
    if (failure == 1) throw std::runtime_error("list is gone");
    throw 7;
  };
  if (errorEventFails)
    host->exceptionFailure = [](const HandedFailure&) { throw std::logic_error("error event"); };

  server->Activate();
  LanPeer device(peer.toStdString());
  QVERIFY2(device.Ok(), device.Error().c_str());
  const QByteArray failing = "Here I am # 1\nPN 1.0\n";
  const QByteArray next = "Here I am # 2\nPN 2.0\n";
  QVERIFY(device.SendTo(LanAddressOf(peer), DiscoveryPort, Bytes(failing)));
  QVERIFY(device.SendTo(LanAddressOf(peer), DiscoveryPort, Bytes(next)));

  QTRY_COMPARE(host->received.size(), 2);
  QCOMPARE(host->Payloads(), (QList<QByteArray>{failing, next}));
  QCOMPARE(host->failures.size(), 1);
  const HandedFailure& f = host->failures[0];
  QCOMPARE(f.message, message);
  QCOMPARE(f.kind, kind);
  QCOMPARE(f.family, host->received[0].family);
  QVERIFY(f.onMainThread);
  QVERIFY(f.threadOwnsBinding);
  // The error event ran right after the failing datagram, before the next one was handed over.
  QCOMPARE(f.receivedBefore, 1);
}

// ---------------------------------------------------------------------------------------------

void tst_UdpServer::broadcastSendsTextAsBytes_data() {
  QTest::addColumn<QString>("text");
  QTest::addColumn<QByteArray>("bytes");
  QTest::addColumn<QString>("destination");
  QTest::newRow("probe text to the limited broadcast address") << "Searching pndk\n"
                                                               << Probe(0) << QString();
  QTest::newRow("characters above 0x7F become question marks")
      << QString::fromUtf16(u"a\u00e9\u20ac\u007f") << QByteArray("a??\x7f") << QString();
  QTest::newRow("NUL characters are sent as bytes")
      << QString::fromUtf16(u"x\u0000y", 3) << QByteArray("x\0y", 3) << QString();
  QTest::newRow("empty text is an empty datagram") << QString() << QByteArray() << QString();
  QTest::newRow("explicit destination address") << "direct" << QByteArray("direct") << "127.0.0.1";
}

void tst_UdpServer::broadcastSendsTextAsBytes() {
  QFETCH(QString, text);
  QFETCH(QByteArray, bytes);
  QFETCH(QString, destination);

  server->Activate();
  server->Broadcast(text.toStdU16String(), DiscoveryPort, destination.toStdU16String());
  QTRY_COMPARE(host->received.size(), 1);
  QCOMPARE(host->received[0].data, bytes);
  QCOMPARE(host->received[0].peerPort, DiscoveryPort);
  QCOMPARE(host->received[0].family, TIdIPVersion::Id_IPv4);
}

void tst_UdpServer::broadcastRestoresTheBindingsPermission() {
  server->BroadcastEnabled = false;
  server->Activate();
  const TNativeSocket fd = server->Binding()->Handle();
  QCOMPARE(IntOption(fd, SOL_SOCKET, SO_BROADCAST), 0);
  QCOMPARE(IntOption(server->Bindings()[1]->Handle(), SOL_SOCKET, SO_BROADCAST), 0);

  // The permission is switched on for the send only, then set back.
  server->Broadcast(u"Searching prln\n", DiscoveryPort);
  QCOMPARE(IntOption(fd, SOL_SOCKET, SO_BROADCAST), 0);
  QTRY_COMPARE(host->received.size(), 1);
  QCOMPARE(host->received[0].data, Probe(1));
}

void tst_UdpServer::broadcastTooLongForADatagram() {
  server->Activate();
  const std::uint64_t sentBefore = SentDatagrams();
  const std::u16string tooLong(70000, u'x');
  try {
    server->Broadcast(tooLong, DiscoveryPort);
    QFAIL("a 70000-byte datagram was sent");
  } catch (const EIdPackageSizeTooBig& e) {
    QCOMPARE(QString::fromStdU16String(e.Message()), QStringLiteral("Package Size Too Big."));
    QCOMPARE(QByteArray(e.ClassName()), QByteArray("EIdPackageSizeTooBig"));
  }
  QCOMPARE(SentDatagrams(), sentBefore);
  QVERIFY(server->Active());
  QCOMPARE(IntOption(server->Binding()->Handle(), SOL_SOCKET, SO_BROADCAST), 1);
  // The endpoint goes on: the next probe is sent and comes back.
  Searchzintars(*server);
  QTRY_COMPARE(host->received.size(), 2);
  QCOMPARE(host->Payloads(), (QList<QByteArray>{Probe(0), Probe(1)}));
}

// ---------------------------------------------------------------------------------------------

void tst_UdpServer::burstArrivesWholeWithTheStockReceiveQueue_data() {
  QTest::addColumn<int>("devices");
  QTest::addColumn<int>("repliesEach");
#ifdef _WIN32
  // Within what a stock Linux kernel queues (Wine's sockets are the kernel's): the listener's
  // batches, order and hand-off, whatever the machine's load.
  QTest::newRow("three hundred devices answer one probe") << 300 << 1;
#else
  QTest::newRow("a thousand devices answer both probes") << 1000 << 2;
  QTest::newRow("one device sends 5000 replies back to back") << 1 << 5000;
#endif
}

void tst_UdpServer::burstArrivesWholeWithTheStockReceiveQueue() {
  // The replies of a large site arrive within milliseconds while the main thread is busy. A stock
  // kernel caps the socket's receive queue at 212992 (doubled: 425984 bytes, a few hundred small
  // datagrams); the listener must take them off faster than they come.
  QFETCH(int, devices);
  QFETCH(int, repliesEach);
#ifdef _WIN32
  server->Activate();
  QList<QByteArray> sent;
  std::vector<std::unique_ptr<LanPeer>> peers;
  for (int i = 0; i < devices; ++i) {
    peers.push_back(std::make_unique<LanPeer>("192.0.2." + std::to_string(10 + i % 200)));
    QVERIFY2(peers.back()->Ok(), peers.back()->Error().c_str());
  }
  // Nothing runs the main thread's calls meanwhile.
  for (int round = 0; round < repliesEach; ++round) {
    for (int i = 0; i < devices; ++i) {
      const QByteArray reply =
          "Here I am # " + QByteArray::number(i) + "\nPN 1." + QByteArray::number(round) + "\n";
      LanPeer& peer = *peers[static_cast<std::size_t>(i)];
      QVERIFY2(peer.SendTo("192.0.2.1", DiscoveryPort, Bytes(reply)), peer.Error().c_str());
      sent.append(reply);
    }
  }
  host->ServeUntil([&] { return host->received.size() >= sent.size(); }, LongWait);
  QCOMPARE(host->Payloads(), sent);
  QCOMPARE(server->DroppedDatagrams(), std::size_t{0});
  QVERIFY(host->failures.isEmpty());
#else
  RaiseOpenFileLimit();
  if (!UnderSanitizer) {
    server->ReceiveQueueBytes = 212992;
  }
  server->Activate();
  if (!UnderSanitizer) {
    for (const auto& binding : server->Bindings())
      QVERIFY(IntOption(binding->Handle(), SOL_SOCKET, SO_RCVBUF) <= 2 * 212992);
  }
  const SenderProcessor apart;

  QList<QByteArray> sent;
  std::vector<std::unique_ptr<LanPeer>> peers;
  for (int i = 0; i < devices; ++i) {
    const std::string address = "192.0.2." + std::to_string(10 + i % 200);
    peers.push_back(std::make_unique<LanPeer>(address));
    QVERIFY2(peers.back()->Ok(), peers.back()->Error().c_str());
  }
  // What the kernel drops and how long the listener waits for a processor while the burst is sent:
  // a machine too busy to judge the burst is told apart from the endpoint's own loss.
  std::vector<int> sockets;
  for (const auto& binding : server->Bindings()) sockets.push_back(binding->Handle());
  BurstWitness witness(sockets);
  // Nothing runs the main thread's calls meanwhile.
  for (int round = 0; round < repliesEach; ++round) {
    for (int i = 0; i < devices; ++i) {
      const QByteArray reply =
          "Here I am # " + QByteArray::number(i) + "\nPN 1." + QByteArray::number(round) + "\n";
      LanPeer& peer = *peers[static_cast<std::size_t>(i)];
      QVERIFY2(peer.SendTo("192.0.2.1", DiscoveryPort, Bytes(reply)), peer.Error().c_str());
      sent.append(reply);
      witness.Sent(static_cast<std::size_t>(reply.size()));
    }
  }
  witness.SendingEnded();
  // What the kernel dropped never comes; the rest is waited for.
  const qsizetype coming = sent.size() - witness.KernelDrops();
  host->ServeUntil([&] { return host->received.size() >= coming; }, LongWait);
  // Only a loss that the machine's load accounts for, with every other reply handed over in order,
  // is left unjudged.
  if (witness.KernelDrops() > 0 && host->received.size() == coming &&
      InOrderWithin(host->Payloads(), sent) && server->DroppedDatagrams() == 0 &&
      host->failures.isEmpty()) {
    const std::string busy = witness.TooBusyToJudge();
    if (!busy.empty()) QSKIP(busy.c_str());
  }
  const bool all = host->received.size() >= sent.size();
  if (!all) qInfo("%s", witness.Figures().c_str());
  QVERIFY2(
      all,
      qPrintable(
          QStringLiteral("%1 of %2 replies arrived").arg(host->received.size()).arg(sent.size())));
  QCOMPARE(host->Payloads(), sent);
  QCOMPARE(server->DroppedDatagrams(), std::size_t{0});
  QVERIFY(host->failures.isEmpty());
#endif
}

void tst_UdpServer::fullQueueDropsTheNewest() {
  // The byte limit fills first with the largest datagrams: 64 MiB hold 8192 of 8192 bytes.
  constexpr int Fit = int(TIdUDPServer::QueuedBytesLimit / 8192);
  constexpr int Extra = 100;
  server->Activate();
  LanPeer device("192.0.2.62");
  QVERIFY2(device.Ok(), device.Error().c_str());
  for (int n = 0; n < Fit + Extra; ++n) {
    QByteArray datagram = Pattern(8192);
    datagram.replace(0, 4, QByteArray::number(n).rightJustified(4, '0'));
    QVERIFY2(device.SendTo("192.0.2.1", DiscoveryPort, Bytes(datagram)), device.Error().c_str());
    // Paced by the listener, so that the kernel's queue never overflows: only the endpoint's does.
    if (n % 32 == 31) {
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
      while (server->QueuedDatagrams() + server->DroppedDatagrams() < std::size_t(n + 1) &&
             std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
    }
  }
  // Waited for without running the event loop, which would hand the queue over.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (server->QueuedDatagrams() + server->DroppedDatagrams() < std::size_t(Fit + Extra) &&
         std::chrono::steady_clock::now() < deadline)
    std::this_thread::yield();
  QCOMPARE(server->QueuedDatagrams() + server->DroppedDatagrams(), std::size_t(Fit + Extra));
  QCOMPARE(server->DroppedDatagrams(), std::size_t(Extra));
  QVERIFY(host->received.isEmpty());

  QVERIFY(host->ServeUntil([&] { return host->received.size() >= Fit; }, LongWait));
  QCOMPARE(host->received.size(), Fit);
  for (int n = 0; n < Fit; n += 997)
    QCOMPARE(host->received[n].data.left(4), QByteArray::number(n).rightJustified(4, '0'));
  QCOMPARE(host->received.back().data.left(4), QByteArray::number(Fit - 1).rightJustified(4, '0'));

  // Room again: the next datagram is queued and handed over.
  QVERIFY(device.SendTo("192.0.2.1", DiscoveryPort, "Here I am\nPN 1.0\n"));
  QTRY_COMPARE(host->received.back().data, QByteArray("Here I am\nPN 1.0\n"));
}

void tst_UdpServer::handOverComesInSlices() {
  // A slow handler: each datagram takes 2 ms. One round of the main thread's calls hands over a
  // slice of them and leaves the rest for later rounds, so that the event loop runs in between.
  host->readFailure = [](const HandedDatagram&) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  };
  server->Activate();
  LanPeer device("192.0.2.63");
  constexpr int Count = 40;
  QList<QByteArray> sent;
  for (int n = 0; n < Count; ++n) {
    sent.append("Here I am # " + QByteArray::number(n) + "\n");
    QVERIFY(device.SendTo("192.0.2.1", DiscoveryPort, Bytes(sent.back())));
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (server->QueuedDatagrams() < std::size_t(Count) &&
         std::chrono::steady_clock::now() < deadline)
    std::this_thread::yield();
  QCOMPARE(server->QueuedDatagrams(), std::size_t(Count));

  // The listener posts the hand-over just after queueing the datagrams: the first round that runs
  // it hands over the first slice.
  while (host->received.isEmpty() && std::chrono::steady_clock::now() < deadline)
    if (host->calls.RunPending() == 0) std::this_thread::yield();
  const qsizetype firstSlice = host->received.size();
  QVERIFY2(firstSlice >= 1 && firstSlice < Count, qPrintable(QString::number(firstSlice)));
  QVERIFY(host->ServeUntil([&] { return host->received.size() >= Count; }, LongWait));
  QCOMPARE(host->Payloads(), sent);
}

namespace {

// The main thread played by hand: it counts the listeners' wake-ups and keeps the times that timed
// calls asked for, and the test runs the calls itself.
struct HandRunMainThread {
  using Clock = TPostedCallService::Clock;
  explicit HandRunMainThread(TPostedCallService& calls) {
    calls.SetWakeHook([this] { wakes.fetch_add(1); });
    calls.SetTimerHook([this](Clock::time_point when) { timers.push_back(when); });
  }
  // Waits (at most a minute, whatever the machine) for `condition`.
  template <class Condition>
  static bool WaitFor(Condition condition) {
    const auto deadline = Clock::now() + std::chrono::minutes(1);
    while (!condition() && Clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return condition();
  }
  // Sleeps until `when` has passed on the clock the endpoint reads. One sleep may end a little
  // early where the system sleeps in whole milliseconds (Windows), so it sleeps again.
  static void SleepUntil(Clock::time_point when) {
    while (Clock::now() < when) std::this_thread::sleep_until(when);
  }
  std::atomic<int> wakes{0};
  std::vector<Clock::time_point> timers;  // main thread only
};

}  // namespace

void tst_UdpServer::trickleIsHandedOverOncePerPace() {
  using Clock = TPostedCallService::Clock;
  constexpr auto Pace = TIdUDPServer::DeliveryPace;
  HandRunMainThread main(host->calls);
  server->Activate();
  LanPeer device("192.0.2.67");
  int sent = 0;
  const auto send = [&] {
    return device.SendTo("192.0.2.1", DiscoveryPort,
                         "Here I am # " + std::to_string(++sent) + "\n");
  };

  // A short run of rounds is no trickle: each datagram wakes the main thread and is handed over
  // at once. The test's clock tells whether its rounds came within a pace of each other.
  bool quick = true;  // every gap between two rounds surely shorter than a pace
  bool slow = false;  // some gap surely longer
  Clock::time_point before, after, lastBefore, lastAfter;
  for (unsigned round = 1; round <= TIdUDPServer::PaceAfterRounds; ++round) {
    QVERIFY(send());
    QVERIFY(main.WaitFor([&] { return main.wakes.load() == static_cast<int>(round); }));
    before = Clock::now();
    host->calls.RunPending();
    after = Clock::now();
    QCOMPARE(host->received.size(), static_cast<qsizetype>(round));
    if (round > 1) {
      quick = quick && after - lastBefore < Pace;
      slow = slow || before - lastAfter >= Pace;
    }
    lastBefore = before;
    lastAfter = after;
    if (round < TIdUDPServer::PaceAfterRounds) QVERIFY(main.timers.empty());
  }
  if (slow) QVERIFY(main.timers.empty());  // the run was broken: no pace
  if (!quick)
    QSKIP("the machine kept the main thread's rounds a pace apart: no run of quick rounds to pace");

  // The run's last round puts what comes next off until a pace after it.
  QCOMPARE(main.timers.size(), std::size_t{1});
  QVERIFY(main.timers[0] >= before + Pace);
  QVERIFY(main.timers[0] <= after + Pace);

  // Within the pace the listener queues what comes and does not wake the main thread.
  int woken = main.wakes.load();
  QVERIFY(send());
  QVERIFY(send());
  QVERIFY(main.WaitFor([&] { return server->QueuedDatagrams() == 2; }));
  QCOMPARE(main.wakes.load(), woken);
  host->calls.RunPending();
  if (Clock::now() < main.timers[0]) {
    QCOMPARE(host->received.size(), sent - 2);  // not yet due: nothing more handed over
  } else {
    qInfo("the machine was too slow to look inside the pace: its round ran after the pace ended");
  }

  // Once due, both in one round, in order; and the pace goes on from there. Two in a pace is a
  // trickle: the next pace is the longer one.
  main.SleepUntil(main.timers[0]);
  // The paced round, and those after it where a busy machine made it stop at the end of a slice
  // (each of which the main thread asked for itself).
  const auto paced = [&] {
    before = Clock::now();
    host->calls.RunPending();
    for (int round = 0; round < 1000 && server->QueuedDatagrams() > 0; ++round)
      host->calls.RunPending();
    after = Clock::now();
    woken = main.wakes.load();
  };
  paced();
  QCOMPARE(host->received.size(), sent);
  QCOMPARE(host->received.back().data,
           QByteArray("Here I am # ") + QByteArray::number(sent) + "\n");
  QCOMPARE(main.timers.size(), std::size_t{2});
  QVERIFY(main.timers[1] >= before + TIdUDPServer::TricklePace);
  QVERIFY(main.timers[1] <= after + TIdUDPServer::TricklePace);

  // The trickle's count is taken against the pace's length: more than TrickleDatagrams, but fewer
  // than that for each DeliveryPace of the longer pace, is still a trickle.
  constexpr std::size_t Some = TIdUDPServer::TrickleDatagrams + TIdUDPServer::TrickleDatagrams / 4;
  static_assert(Some * TIdUDPServer::DeliveryPace <
                TIdUDPServer::TrickleDatagrams * TIdUDPServer::TricklePace);
  for (std::size_t n = 0; n < Some; ++n) QVERIFY(send());
  QVERIFY(main.WaitFor([&] { return server->QueuedDatagrams() == Some; }));
  main.SleepUntil(main.timers[1]);
  paced();
  QCOMPARE(host->received.size(), sent);
  QCOMPARE(main.timers.size(), std::size_t{3});
  QVERIFY(main.timers[2] >= before + TIdUDPServer::TricklePace);
  QVERIFY(main.timers[2] <= after + TIdUDPServer::TricklePace);

  // A burst within the pace waits for it too, however long it is; after it, the shorter pace. Its
  // first datagram's handler takes longer than a slice, so that the burst is handed over in
  // several rounds: the last of them, which finds the queue empty, goes on with the pace. The
  // storage the burst filled is kept while the pace goes on, for the next pace's datagrams. (Sent
  // in steps, so that the socket's queue never overflows.)
  const int beforeBurst = sent;
  constexpr std::size_t Burst = (TIdUDPServer::SpareSlabs + 2) * TIdUDPServer::SlabDatagrams;
  for (std::size_t n = 0; n < Burst; ++n) {
    QVERIFY(send());
    if (n % 100 == 99) QVERIFY(main.WaitFor([&] { return server->QueuedDatagrams() > n; }));
  }
  QVERIFY(main.WaitFor([&] { return server->QueuedDatagrams() == Burst; }));
  QCOMPARE(main.wakes.load(), woken);
  QCOMPARE(host->received.size(), beforeBurst);
  const QByteArray firstOfBurst = "Here I am # " + QByteArray::number(beforeBurst + 1) + "\n";
  host->readFailure = [&](const HandedDatagram& d) {
    if (d.data == firstOfBurst) std::this_thread::sleep_for(TIdUDPServer::SliceDuration * 2);
  };
  main.SleepUntil(main.timers[2]);
  host->calls.RunPending();
  QVERIFY(host->received.size() < sent);  // the first slice
  QCOMPARE(main.timers.size(), std::size_t{3});
  paced();
  QCOMPARE(host->received.size(), sent);
  QCOMPARE(main.timers.size(), std::size_t{4});
  QVERIFY(main.timers[3] >= before + Pace);
  QVERIFY(main.timers[3] <= after + Pace);
  QVERIFY2(server->SpareSlabsHeld() >= Burst / TIdUDPServer::SlabDatagrams,
           qPrintable(QString::number(server->SpareSlabsHeld())));

  // A pace in which nothing came ends the pacing: the next datagram wakes the main thread again
  // and is handed over at once.
  if (host->calls.NextDue() != Clock::time_point::max()) {
    main.SleepUntil(host->calls.NextDue());
    host->calls.RunPending();
  }
  QCOMPARE(host->calls.NextDue(), Clock::time_point::max());
  QCOMPARE(server->SpareSlabsHeld(), TIdUDPServer::SpareSlabs);  // the burst's storage is let go
  woken = main.wakes.load();
  QVERIFY(send());
  QVERIFY(main.WaitFor([&] { return main.wakes.load() == woken + 1; }));
  host->calls.RunPending();
  QCOMPARE(host->received.size(), sent);
  QCOMPARE(host->received.back().data,
           QByteArray("Here I am # ") + QByteArray::number(sent) + "\n");
}

void tst_UdpServer::deliverQueuedHandsOverWhatWasQueued() {
  // DeliverQueued hands over at once what waits for a delivery already queued, and only that: a
  // datagram that comes while it hands over waits for that delivery.
  HandRunMainThread main(host->calls);
  server->Activate();
  LanPeer device("192.0.2.68");
  const auto send = [&](const char* text) {
    return device.SendTo("192.0.2.1", DiscoveryPort, text);
  };
  server->DeliverQueued();  // nothing queued: nothing to do
  QVERIFY(host->received.isEmpty());

  QVERIFY(send("Here I am # 1\n"));
  QVERIFY(send("Here I am # 2\n"));
  QVERIFY(main.WaitFor([&] { return server->QueuedDatagrams() == 2; }));
  QCOMPARE(main.wakes.load(), 1);
  // The handler of # 1 has # 3 sent, and waits until the listener has queued it.
  bool queuedMeanwhile = false;
  host->readFailure = [&](const HandedDatagram& d) {
    if (d.data != "Here I am # 1\n") return;
    queuedMeanwhile =
        send("Here I am # 3\n") && main.WaitFor([&] { return server->QueuedDatagrams() == 3; });
  };
  server->DeliverQueued();
  QVERIFY(queuedMeanwhile);
  QCOMPARE(host->Payloads(), (QList<QByteArray>{"Here I am # 1\n", "Here I am # 2\n"}));
  QCOMPARE(server->QueuedDatagrams(), std::size_t{1});
  QCOMPARE(main.wakes.load(), 1);

  // # 3 goes with the delivery the listener asked for.
  host->calls.RunPending();
  QCOMPARE(host->Payloads(),
           (QList<QByteArray>{"Here I am # 1\n", "Here I am # 2\n", "Here I am # 3\n"}));
}

void tst_UdpServer::listenerThreadsAreNamed() {
  server->Activate();
  QStringList names;
#ifdef _WIN32
  // The descriptions of this process's threads (Windows 10 1607 and later, and Wine).
  using GetDescription = HRESULT(WINAPI*)(HANDLE, PWSTR*);
  const auto get = reinterpret_cast<GetDescription>(reinterpret_cast<void*>(
      ::GetProcAddress(::GetModuleHandleW(L"kernel32.dll"), "GetThreadDescription")));
  if (get == nullptr) QSKIP("this Windows has no thread descriptions");
  const HANDLE snapshot = ::CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  QVERIFY(snapshot != INVALID_HANDLE_VALUE);
  THREADENTRY32 entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = ::Thread32First(snapshot, &entry); more;
       more = ::Thread32Next(snapshot, &entry)) {
    if (entry.th32OwnerProcessID != ::GetCurrentProcessId()) continue;
    const HANDLE thread = ::OpenThread(THREAD_QUERY_LIMITED_INFORMATION, FALSE, entry.th32ThreadID);
    if (thread == nullptr) continue;
    PWSTR description = nullptr;
    if (SUCCEEDED(get(thread, &description)) && description != nullptr) {
      names.append(QString::fromWCharArray(description));
      ::LocalFree(description);
    }
    ::CloseHandle(thread);
  }
  ::CloseHandle(snapshot);
#else
  const QDir tasks(QStringLiteral("/proc/self/task"));
  for (const QString& task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
    QFile comm(tasks.filePath(task + QStringLiteral("/comm")));
    if (comm.open(QIODevice::ReadOnly)) names.append(QString::fromUtf8(comm.readAll()).trimmed());
  }
#endif
  QVERIFY2(names.contains(QStringLiteral("skw-udp-ipv4")), qPrintable(names.join(u',')));
  QVERIFY2(names.contains(QStringLiteral("skw-udp-ipv6")), qPrintable(names.join(u',')));
}

// ---------------------------------------------------------------------------------------------

void tst_UdpServer::destructionHandsOverNothingMore_data() {
  QTest::addColumn<bool>("peersSending");
  QTest::addColumn<bool>("serving");
  QTest::newRow("listeners idle in their wait") << false << true;
  QTest::newRow("peers sending, datagrams served as they come") << true << true;
  QTest::newRow("peers sending, thousands queued and never served") << true << false;
}

void tst_UdpServer::destructionHandsOverNothingMore() {
  QFETCH(bool, peersSending);
  QFETCH(bool, serving);

  server->Activate();
  std::atomic<bool> stop{false};
  std::vector<std::thread> peers;
  std::atomic<int> sendFailures{0};
  if (peersSending) {
    for (const auto& [peer, to] :
         {std::pair{DeviceAddress50, "192.0.2.1"}, std::pair{"fd00::50", "fd00::1"}}) {
      peers.emplace_back([&stop, &sendFailures, peer = std::string(peer), to = std::string(to)] {
        LanPeer device(peer);
        if (!device.Ok()) {
          ++sendFailures;
          return;
        }
        // Bounded in count and time; paced only by the receive queue.
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        for (int n = 0; n < 200000 && !stop.load() && std::chrono::steady_clock::now() < end; ++n) {
          if (!device.SendTo(to, DiscoveryPort, "Here I am\nPN 9.9\n")) {
            if (!QueueFull(device.LastErrno())) ++sendFailures;
            std::this_thread::yield();
          }
        }
      });
    }
    if (serving) {
      QTRY_VERIFY(host->received.size() >= 50);
    } else {
      // Nothing runs the main thread's calls: the listeners keep queueing.
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
      while (server->QueuedDatagrams() < 2000 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      QVERIFY2(server->QueuedDatagrams() >= 2000,
               qPrintable(QString::number(server->QueuedDatagrams())));
      QVERIFY(host->received.isEmpty());
    }
  }

  const qsizetype handedBefore = host->received.size();
  server.reset();  // deactivation: stops the listeners and drops what is still queued

  // After deactivation nothing more is handed over, though the peers keep sending a while and the
  // calls queued for the endpoint still run.
  host->calls.RunPending();
  QCoreApplication::processEvents();
  QCOMPARE(host->received.size(), handedBefore);

  stop = true;
  for (auto& t : peers) t.join();
  QCOMPARE(sendFailures.load(), 0);
  // Everything handed over came from a peer: no phantom datagram from the stopping socket.
  for (const HandedDatagram& d : std::as_const(host->received)) {
    QCOMPARE(d.data, QByteArray("Here I am\nPN 9.9\n"));
    QVERIFY2(d.peerIP == DeviceAddress50 || d.peerIP == "FD00:0:0:0:0:0:0:50",
             qPrintable(d.peerIP));
  }
  QVERIFY(host->failures.isEmpty());
}

// ---------------------------------------------------------------------------------------------

void tst_UdpServer::peerAddressText_data() {
  // clang-format off
  QTest::addColumn<QString>("address");
  QTest::addColumn<QString>("text");
  QTest::newRow("IPv4 zeros stay single digits") << "10.0.0.1" << "10.0.0.1";
  QTest::newRow("IPv4 all octets at their limit") << "255.255.255.255" << "255.255.255.255";
  QTest::newRow("IPv6 link-local, written without a zone") << "fe80::1" << "FE80:0:0:0:0:0:0:1";
  QTest::newRow("IPv6 unspecified") << "::" << "0:0:0:0:0:0:0:0";
  QTest::newRow("IPv6 all groups full") << "ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff"
                                        << "FFFF:FFFF:FFFF:FFFF:FFFF:FFFF:FFFF:FFFF";
  QTest::newRow("IPv6 leading zeros of groups dropped") << "2001:db8:0:0:0:0:0:a0b"
                                                        << "2001:DB8:0:0:0:0:0:A0B";
  QTest::newRow("IPv4-mapped IPv6 stays in eight groups") << "::ffff:192.0.2.1"
                                                          << "0:0:0:0:0:FFFF:C000:201";
  // clang-format on
}

void tst_UdpServer::peerAddressText() {
  QFETCH(QString, address);
  QFETCH(QString, text);
  SocketSystem::TPeer peer;
  peer.v6 = address.contains(':');
  QCOMPARE(::inet_pton(peer.v6 ? AF_INET6 : AF_INET, qPrintable(address), peer.address.data()), 1);
  QCOMPARE(QString::fromStdU16String(PeerAddressText(peer)), text);
}

QTEST_GUILESS_MAIN(tst_UdpServer)
#include "tst_udpserver.moc"
