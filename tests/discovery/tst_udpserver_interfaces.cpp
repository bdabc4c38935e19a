// Where a search's probes leave: out of one interface of every LAN that can carry a limited
// broadcast, whatever the routing table says, and never out of one that cannot. Each test shapes
// the private namespace's interfaces itself (a second LAN, a LAN that is down or has no carrier,
// two interfaces on one LAN, two links with link-local addresses, no gateway, a firewall rule)
// and watches what leaves every interface through a packet socket.
#include <QtTest>

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <net/ethernet.h>
#include <net/if.h>
#include <netinet/ip.h>
#include <netinet/udp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <map>
#include <memory>

#include "discovery/BroadcastInterfaces.h"
#include "discovery/IdExceptions.h"
#include "discovery/SocketErrors.h"
#include "discovery/UdpServer.h"
#include "tests/discovery/EndpointHost.h"
#include "tests/support/PacketFilter.h"
#include "tests/support/PrivateNetns.h"

namespace {

// Runs `ip ARGS`; the failure's text on stderr.
bool Run(const QString& line) {
  const QStringList words = line.split(u' ', Qt::SkipEmptyParts);
  QProcess process;
  process.start(QStringLiteral("ip"), words);
  if (!process.waitForFinished(10000) || process.exitStatus() != QProcess::NormalExit ||
      process.exitCode() != 0) {
    qWarning("ip %s: %s", qPrintable(words.join(u' ')), process.readAllStandardError().constData());
    return false;
  }
  return true;
}

// Whether the kernel's operational state of every link that is up has caught up with its carrier.
// A carrier that comes or goes changes the operational state (which a program reading its
// interfaces sees as "running") a moment later, not at once.
bool LinksSettled() {
  constexpr unsigned LowerUp = 1u << 16;  // IFF_LOWER_UP: the carrier itself
  ifaddrs* all = nullptr;
  if (::getifaddrs(&all) != 0) return false;
  bool settled = true;
  for (const ifaddrs* a = all; a != nullptr; a = a->ifa_next) {
    if (a->ifa_addr == nullptr || a->ifa_addr->sa_family != AF_PACKET) continue;
    const unsigned flags = a->ifa_flags;
    if ((flags & IFF_UP) != 0 && ((flags & LowerUp) != 0) != ((flags & IFF_RUNNING) != 0))
      settled = false;
  }
  ::freeifaddrs(all);
  return settled;
}

// Runs the commands that shape the namespace, then waits until the links' states have settled.
bool Shape(const QStringList& commands) {
  for (const QString& command : commands) {
    if (!Run(command)) return false;
  }
  return QTest::qWaitFor(LinksSettled, 5000);
}

// Watches the UDP datagrams to the discovery port that leave one interface.
class Outgoing {
 public:
  explicit Outgoing(const QString& interfaceName) {
    // Only taps of every protocol see what an interface sends.
    fd_ = ::socket(AF_PACKET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, htons(ETH_P_ALL));
    sockaddr_ll where{};
    where.sll_family = AF_PACKET;
    where.sll_protocol = htons(ETH_P_ALL);
    where.sll_ifindex = static_cast<int>(::if_nametoindex(qPrintable(interfaceName)));
    if (fd_ >= 0 && (where.sll_ifindex == 0 ||
                     ::bind(fd_, reinterpret_cast<sockaddr*>(&where), sizeof where) != 0)) {
      ::close(fd_);
      fd_ = -1;
    }
  }
  ~Outgoing() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool Ok() const { return fd_ >= 0; }

  // The payloads sent so far to port 2198 (from port 2198), in order.
  QList<QByteArray> Probes() {
    for (;;) {
      unsigned char packet[2048];
      sockaddr_ll from{};
      socklen_t length = sizeof from;
      const ssize_t n =
          ::recvfrom(fd_, packet, sizeof packet, 0, reinterpret_cast<sockaddr*>(&from), &length);
      if (n < 0) break;
      if (from.sll_pkttype != PACKET_OUTGOING || from.sll_protocol != htons(ETH_P_IP) || n < 28)
        continue;
      const auto* ip = reinterpret_cast<const iphdr*>(packet);
      const std::size_t header = ip->ihl * 4u;
      if (ip->protocol != IPPROTO_UDP || std::size_t(n) < header + sizeof(udphdr)) continue;
      const auto* udp = reinterpret_cast<const udphdr*>(packet + header);
      if (ntohs(udp->dest) != DiscoveryPort || ntohs(udp->source) != DiscoveryPort) continue;
      if (ip->daddr != htonl(INADDR_BROADCAST)) continue;
      seen_.append(QByteArray(reinterpret_cast<const char*>(packet + header + sizeof(udphdr)),
                              n - qsizetype(header + sizeof(udphdr))));
    }
    return seen_;
  }

 private:
  int fd_ = -1;
  QList<QByteArray> seen_;
};

const QList<QByteArray> BothProbes = {QByteArray(DiscoveryProbes[0].data(), 15),
                                      QByteArray(DiscoveryProbes[1].data(), 15)};

}  // namespace

class tst_UdpServerInterfaces : public QObject, private EndpointFixture {
  Q_OBJECT

 private slots:
  void initTestCase();
  void init();
  void cleanup();

  void probesLeaveThroughEveryBroadcastInterface_data();
  void probesLeaveThroughEveryBroadcastInterface();
  void lanBroughtUpLaterIsSearchedNextTime();
  void searchFailsOnlyWhenNoInterfaceCarriesAProbe_data();
  void searchFailsOnlyWhenNoInterfaceCarriesAProbe();
};

void tst_UdpServerInterfaces::initTestCase() { RequirePrivateNetworkNamespace(); }

void tst_UdpServerInterfaces::init() { MakeHostAndEndpoint(); }

void tst_UdpServerInterfaces::cleanup() {
  EndHostAndEndpoint();
  // Back to the namespace as netns-run made it.
  QProcess::execute(QStringLiteral("ip"), {"link", "del", "skwA"});
  QProcess::execute(QStringLiteral("ip"), {"link", "del", "skwC"});
  QProcess::execute(QStringLiteral("ip"), {"link", "set", "skw1", "up"});
  QProcess::execute(QStringLiteral("ip"), {"route", "replace", "default", "dev", "skw0"});
}

// ---------------------------------------------------------------------------------------------

void tst_UdpServerInterfaces::probesLeaveThroughEveryBroadcastInterface_data() {
  QTest::addColumn<QStringList>("shape");     // ip commands run before the search
  QTest::addColumn<QStringList>("carrying");  // interfaces that must send both probes
  QTest::addColumn<QStringList>("silent");    // interfaces that must send nothing

  QTest::newRow("one LAN with a gateway: two datagrams, as ever")
      << QStringList{} << QStringList{"skw0"} << QStringList{"skw1", "lo"};
  QTest::newRow("no gateway: the LAN's interface still carries them")
      << QStringList{"route del default"} << QStringList{"skw0"} << QStringList{"lo"};
  QTest::newRow("a second LAN without any route is searched too")
      << QStringList{"link add skwA type veth peer name skwB", "addr add 198.51.100.1/24 dev skwA",
                     "link set skwA up", "link set skwB up"}
      << QStringList{"skw0", "skwA"} << QStringList{"lo"};
  QTest::newRow("no gateway and two LANs")
      << QStringList{"route del default", "link add skwA type veth peer name skwB",
                     "addr add 198.51.100.1/24 dev skwA", "link set skwA up", "link set skwB up"}
      << QStringList{"skw0", "skwA"} << QStringList{"lo"};
  QTest::newRow("a LAN whose interface is down is left out")
      << QStringList{"link add skwA type veth peer name skwB", "addr add 198.51.100.1/24 dev skwA",
                     "link set skwB up"}
      << QStringList{"skw0"} << QStringList{"skwA"};
  QTest::newRow("an interface without an IPv4 address is left out")
      << QStringList{"link add skwA type veth peer name skwB", "link set skwA up",
                     "link set skwB up"}
      << QStringList{"skw0"} << QStringList{"skwA"};
  QTest::newRow("a LAN whose link is up without a carrier is left out (cable pulled)")
      << QStringList{"link add skwA type veth peer name skwB", "addr add 198.51.100.1/24 dev skwA",
                     "link set skwA up"}
      << QStringList{"skw0"} << QStringList{"skwA"};
  // (A bridge that never had a port reports no carrier state at all, and counts.)
  QTest::newRow("an idle bridge, its only port without a carrier, is left out (docker0, virbr0)")
      << QStringList{"link add skwA type bridge", "addr add 198.51.100.1/24 dev skwA",
                     "link set skwA up",          "link add skwC type veth peer name skwD",
                     "link set skwC master skwA", "link set skwC up"}
      << QStringList{"skw0"} << QStringList{"skwA"};
  const QStringList oneLanTwice = {"link add skwA type veth peer name skwB",
                                   "link add skwC type veth peer name skwD",
                                   "addr add 198.51.100.1/24 dev skwA",
                                   "addr add 198.51.100.2/24 dev skwC",
                                   "link set skwA up",
                                   "link set skwB up",
                                   "link set skwC up",
                                   "link set skwD up"};
  QTest::newRow("two interfaces in one subnet, equal routes: only the first carries the probes")
      << oneLanTwice << QStringList{"skw0", "skwA"} << QStringList{"skwC"};
  QTest::newRow("two interfaces in one subnet: the one the routing table prefers carries them")
      << oneLanTwice + QStringList{"route del 198.51.100.0/24 dev skwA",
                                   "route add 198.51.100.0/24 dev skwA metric 600"}
      << QStringList{"skw0", "skwC"} << QStringList{"skwA"};
  QTest::newRow("two interfaces in one subnet, one of them also on a LAN of its own: that one")
      << oneLanTwice + QStringList{"addr add 203.0.113.1/24 dev skwC"}
      << QStringList{"skw0", "skwC"} << QStringList{"skwA"};

  // Links without DHCP give themselves addresses of 169.254.0.0/16, each link on its own: a cable
  // to a device LAN and a Wi-Fi, or a virtual switch, are separate LANs in the same numbers.
  const auto twoLinks = [](const QString& first, const QString& second) {
    return QStringList{"link add skwA type veth peer name skwB",
                       "link add skwC type veth peer name skwD",
                       "addr add " + first + " dev skwA",
                       "addr add " + second + " dev skwC",
                       "link set skwA up",
                       "link set skwB up",
                       "link set skwC up",
                       "link set skwD up"};
  };
  const QStringList twoLinkLocal = twoLinks("169.254.10.1/16", "169.254.20.1/16");
  QTest::newRow("two links with link-local addresses: two LANs, each carries the probes")
      << twoLinkLocal << QStringList{"skw0", "skwA", "skwC"} << QStringList{"lo"};
  QTest::newRow("two link-local links, the routing table preferring one: both still carry them")
      << twoLinkLocal + QStringList{"route del 169.254.0.0/16 dev skwA",
                                    "route add 169.254.0.0/16 dev skwA metric 600"}
      << QStringList{"skw0", "skwA", "skwC"} << QStringList{"lo"};
  QTest::newRow("two link-local links numbered alike (169.254.7.0/24 on both): two LANs")
      << twoLinks("169.254.7.1/24", "169.254.7.2/24") << QStringList{"skw0", "skwA", "skwC"}
      << QStringList{};
  QTest::newRow("a link-local link beside an ordinary second LAN: every one carries them")
      << twoLinks("198.51.100.1/24", "169.254.20.1/16") << QStringList{"skw0", "skwA", "skwC"}
      << QStringList{"lo"};
  QTest::newRow("two interfaces in one subnet just past the link-local range: still one LAN")
      << twoLinks("169.255.10.1/16", "169.255.20.1/16") << QStringList{"skw0", "skwA"}
      << QStringList{"skwC"};
}

void tst_UdpServerInterfaces::probesLeaveThroughEveryBroadcastInterface() {
  QFETCH(QStringList, shape);
  QFETCH(QStringList, carrying);
  QFETCH(QStringList, silent);

  QVERIFY(Shape(shape));
  std::map<QString, std::unique_ptr<Outgoing>> watch;
  for (const QString& name : carrying + silent) {
    watch[name] = std::make_unique<Outgoing>(name);
    QVERIFY2(watch[name]->Ok(), qPrintable(name));
  }

  Searchzintars(*server);

  for (const QString& name : carrying) {
    QTRY_COMPARE_WITH_TIMEOUT(watch[name]->Probes().size(), 2, 5000);
    QCOMPARE(watch[name]->Probes(), BothProbes);
  }
  // The carrying interfaces have sent all there is; the others must have sent nothing meanwhile.
  for (const QString& name : silent) QCOMPARE(watch[name]->Probes(), QList<QByteArray>{});
  QVERIFY(server->Active());
}

void tst_UdpServerInterfaces::lanBroughtUpLaterIsSearchedNextTime() {
  // The second LAN's interface exists but is down when the first search runs, as a cable plugged in
  // after start-up would be.
  QVERIFY(Shape({"link add skwA type veth peer name skwB", "addr add 198.51.100.1/24 dev skwA",
                 "link set skwB up"}));
  Outgoing lan1("skw0");
  Outgoing lan2("skwA");
  QVERIFY(lan1.Ok() && lan2.Ok());

  Searchzintars(*server);
  QTRY_COMPARE(lan1.Probes().size(), 2);
  QCOMPARE(lan2.Probes(), QList<QByteArray>{});

  QVERIFY(Shape({"link set skwA up"}));
  Searchzintars(*server);
  QTRY_COMPARE(lan1.Probes().size(), 4);
  QTRY_COMPARE(lan2.Probes(), BothProbes);
}

void tst_UdpServerInterfaces::searchFailsOnlyWhenNoInterfaceCarriesAProbe_data() {
  QTest::addColumn<QStringList>("shape");     // ip commands run before the search
  QTest::addColumn<QStringList>("refusing");  // interfaces whose sends a firewall refuses
  QTest::addColumn<QStringList>("carrying");
  QTest::addColumn<QString>("failure");  // the message raised; empty: none

  const QStringList twoLans = {"link add skwA type veth peer name skwB",
                               "addr add 198.51.100.1/24 dev skwA", "link set skwA up",
                               "link set skwB up"};
  const QString refused = QString::fromStdU16String(SocketErrorMessage(EPERM));
  QTest::newRow("one of two LANs refuses: nothing raised, the other carries both")
      << twoLans << QStringList{"skwA"} << QStringList{"skw0"} << QString();
  QTest::newRow("the other of two LANs refuses: nothing raised")
      << twoLans << QStringList{"skw0"} << QStringList{"skwA"} << QString();
  QTest::newRow("every LAN refuses: the last failure is raised")
      << twoLans << QStringList{"skw0", "skwA"} << QStringList{} << refused;
  // No interface is left to name, so the probe goes through the routing table, which has no route.
  QTest::newRow("the only LAN has no carrier and no gateway: network unreachable")
      << QStringList{"link set skw1 down", "route del default"} << QStringList{} << QStringList{}
      << QString::fromStdU16String(SocketErrorMessage(ENETUNREACH));
}

void tst_UdpServerInterfaces::searchFailsOnlyWhenNoInterfaceCarriesAProbe() {
  QFETCH(QStringList, shape);
  QFETCH(QStringList, refusing);
  QFETCH(QStringList, carrying);
  QFETCH(QString, failure);

  QVERIFY(Shape(shape));
  QStringList drops;
  for (const QString& name : refusing) drops << "oifname " + name + " udp dport 2198 drop";
  const PacketFilter filter(QStringLiteral("skwtest"), {}, drops);
  QVERIFY2(filter.Made(), qPrintable(filter.Error()));
  std::map<QString, std::unique_ptr<Outgoing>> watch;
  for (const QString& name : carrying) watch[name] = std::make_unique<Outgoing>(name);

  QString raised;
  try {
    Searchzintars(*server);
  } catch (const EIdException& e) {
    raised = QString::fromStdU16String(e.Message());
  }
  QCOMPARE(raised, failure);
  for (const QString& name : carrying) QTRY_COMPARE(watch[name]->Probes(), BothProbes);
  // The endpoint stays active either way; a failed search is tried again by the next one.
  QVERIFY(server->Active());
}

QTEST_GUILESS_MAIN(tst_UdpServerInterfaces)
#include "tst_udpserver_interfaces.moc"
