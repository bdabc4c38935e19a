// The discovery endpoint when the system refuses it something, inside a private network namespace
// (tools/lan/netns-run): a socket, because the open-files limit is reached, or one of the probes,
// because an output rule of the namespace's own packet filter (nftables) rejects it. The filter's
// table exists only in that namespace and goes with it.
#include <QtTest>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>

#include "discovery/IdExceptions.h"
#include "tests/discovery/EndpointHost.h"
#include "tests/discovery/LanPeer.h"
#include "tests/support/PacketFilter.h"
#include "tests/support/PrivateNetns.h"

namespace {

QByteArray Probe(std::size_t i) {
  return QByteArray(DiscoveryProbes[i].data(), static_cast<qsizetype>(DiscoveryProbes[i].size()));
}

// What a search raised.
struct Raised {
  QByteArray kind;
  int lastError = 0;
  QString message;
};

std::optional<Raised> Search(TIdUDPServer& server) {
  try {
    Searchzintars(server);
  } catch (const EIdSocketError& e) {
    return Raised{QByteArray(e.ClassName()), e.LastError(), QString::fromStdU16String(e.Message())};
  } catch (const EIdException& e) {
    return Raised{QByteArray(e.ClassName()), 0, QString::fromStdU16String(e.Message())};
  }
  return std::nullopt;
}

// Lowers this process's soft limit of open files to the lowest free descriptor, so that opening any
// descriptor fails with EMFILE, until destroyed.
class NoDescriptorLeft {
 public:
  NoDescriptorLeft() {
    if (::getrlimit(RLIMIT_NOFILE, &saved_) != 0) return;
    const int lowestFree = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (lowestFree < 0) return;
    ::close(lowestFree);
    rlimit lowered = saved_;
    lowered.rlim_cur = rlim_t(lowestFree);
    lowered_ = ::setrlimit(RLIMIT_NOFILE, &lowered) == 0;
  }
  ~NoDescriptorLeft() {
    if (lowered_) ::setrlimit(RLIMIT_NOFILE, &saved_);
  }
  NoDescriptorLeft(const NoDescriptorLeft&) = delete;
  NoDescriptorLeft& operator=(const NoDescriptorLeft&) = delete;

  bool Lowered() const noexcept { return lowered_; }

 private:
  rlimit saved_{};
  bool lowered_ = false;
};

// A packet filter of this namespace whose output chain counts each probe sent to the discovery
// port under a counter of its own ("probe0", "probe1") and rejects the one asked for: the send of
// that datagram then fails with EPERM.
PacketFilter ProbeFilter(std::size_t rejected) {
  QStringList counters, rules;
  for (std::size_t i = 0; i < DiscoveryProbes.size(); ++i) {
    counters << QStringLiteral("probe%1").arg(i);
    // The UDP header is 64 bits; the probe's 15 bytes follow it.
    rules << QStringLiteral("udp dport %1 @th,64,%2 0x%3 counter name \"probe%4\"%5")
                 .arg(DiscoveryPort)
                 .arg(Probe(i).size() * 8)
                 .arg(QString::fromLatin1(Probe(i).toHex()))
                 .arg(i)
                 .arg(i == rejected ? QStringLiteral(" reject") : QString());
  }
  return PacketFilter(QStringLiteral("seekwell_test"), counters, rules);
}

}  // namespace

class tst_UdpServerRefused : public QObject, private EndpointFixture {
  Q_OBJECT

 private slots:
  void initTestCase() { RequirePrivateNetworkNamespace(); }
  void init();
  void cleanup();

  void socketCannotBeCreated();
  void probeRefused_data();
  void probeRefused();
};

void tst_UdpServerRefused::init() { MakeHostAndEndpoint(); }

void tst_UdpServerRefused::cleanup() { EndHostAndEndpoint(); }

// The socket cannot be created: that is no bind failure, so the search does not end quietly but
// passes the failure on, and the endpoint stays inactive.
void tst_UdpServerRefused::socketCannotBeCreated() {
  // UBSan checks an object's dynamic type once per type, and the check takes a descriptor (a pipe
  // that probes the memory): the failure's type is met here first, while descriptors are left.
  QCOMPARE(QByteArray(EIdSocketError(EMFILE).ClassName()), QByteArray("EIdSocketError"));

  const std::uint64_t sentBefore = SentDatagrams();
  std::optional<Raised> raised;
  {
    NoDescriptorLeft limit;
    QVERIFY(limit.Lowered());
    raised = Search(*server);
  }
  QVERIFY2(raised.has_value(), "the search ended without a failure");
  QCOMPARE(raised->kind, QByteArray("EIdSocketError"));
  QCOMPARE(raised->lastError, EMFILE);
  QCOMPARE(raised->message, QStringLiteral("Socket Error # 24\r\nToo many open files."));
  QVERIFY(!server->Active());
  for (const auto& binding : server->Bindings()) QVERIFY(!binding->HandleAllocated());
  QCOMPARE(SentDatagrams(), sentBefore);

  // With descriptors to spare again, the next search binds and sends both probes.
  QVERIFY(!Search(*server).has_value());
  QVERIFY(server->Active());
  QCOMPARE(SentDatagrams() - sentBefore, std::uint64_t{2});
}

void tst_UdpServerRefused::probeRefused_data() {
  QTest::addColumn<int>("rejected");       // which probe the filter rejects
  QTest::addColumn<int>("sent");           // datagrams the search sent
  QTest::addColumn<qint64>("secondSeen");  // attempts to send the second probe
  QTest::newRow("first probe refused: the second is never sent") << 0 << 0 << qint64(0);
  QTest::newRow("second probe refused: the first has left") << 1 << 1 << qint64(1);
}

void tst_UdpServerRefused::probeRefused() {
  QFETCH(int, rejected);
  QFETCH(int, sent);
  QFETCH(qint64, secondSeen);
  PacketFilter filter = ProbeFilter(std::size_t(rejected));
  QVERIFY2(filter.Made(), qPrintable(filter.Error()));

  const std::uint64_t sentBefore = SentDatagrams();
  const std::optional<Raised> raised = Search(*server);
  QVERIFY2(raised.has_value(), "the search ended without a failure");
  QCOMPARE(raised->kind, QByteArray("EIdSocketError"));
  QCOMPARE(raised->lastError, EPERM);
  QCOMPARE(raised->message, QStringLiteral("Socket Error # 1\r\nAccess denied."));
  QCOMPARE(SentDatagrams() - sentBefore, std::uint64_t(sent));
  QCOMPARE(filter.Packets(QStringLiteral("probe0")), qint64(1));
  QCOMPARE(filter.Packets(QStringLiteral("probe1")), secondSeen);
  QVERIFY(server->Active());

  // What left comes back to the endpoint, since a broadcast is also delivered locally; so does a
  // datagram from a peer on the loopback, sent afterwards. Once both are in, nothing else is.
  LanPeer peer("127.0.0.1");
  QVERIFY2(peer.Ok(), peer.Error().c_str());
  QVERIFY2(peer.SendTo("127.0.0.1", DiscoveryPort, "later"), peer.Error().c_str());
  QList<QByteArray> expected{QByteArray("later")};
  if (sent > 0) expected << Probe(0);
  std::sort(expected.begin(), expected.end());
  const auto arrived = [&] {
    QList<QByteArray> payloads = host->Payloads();
    std::sort(payloads.begin(), payloads.end());
    return payloads;
  };
  const auto allIn = [&] {
    const QList<QByteArray> payloads = arrived();
    return std::includes(payloads.begin(), payloads.end(), expected.begin(), expected.end());
  };
  QTRY_VERIFY(allIn());
  QCOMPARE(arrived(), expected);
}

QTEST_GUILESS_MAIN(tst_UdpServerRefused)
#include "tst_udpserver_refused.moc"
