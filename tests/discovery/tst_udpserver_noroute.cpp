// The discovery endpoint where a limited broadcast cannot be sent: in a namespace with the loopback
// interface only, where it has no route (Linux), or, on Windows, which always has a route for it,
// where the broadcast to the discovery port is refused as it is sent (tools/lan/netns-run
// --refuse-broadcast, as an outbound firewall rule refuses it). The search's first send fails and
// the failure reaches the caller.
#include <QtTest>

#include <cerrno>

#include "discovery/IdExceptions.h"
#include "tests/discovery/EndpointHost.h"
#include "tests/discovery/LanPeer.h"
#include "tests/support/PrivateNetns.h"

class tst_UdpServerNoRoute : public QObject, private EndpointFixture {
  Q_OBJECT

 private slots:
  void initTestCase() { RequirePrivateNetworkNamespace(); }
  void init();
  void cleanup();

  void searchWithoutRouteReachesTheCaller();
  void nextSearchSendsAgainWithoutBinding();
  void endpointStaysActiveAndReceives_data();
  void endpointStaysActiveAndReceives();
};

void tst_UdpServerNoRoute::init() { MakeHostAndEndpoint(); }

void tst_UdpServerNoRoute::cleanup() { EndHostAndEndpoint(); }

void tst_UdpServerNoRoute::searchWithoutRouteReachesTheCaller() {
  const std::uint64_t sentBefore = SentDatagrams();
  try {
    Searchzintars(*server);
    QFAIL("the search returned although the broadcast cannot be sent");
  } catch (const EIdSocketError& e) {
    // The system's own number for the condition.
#ifdef _WIN32
    QCOMPARE(e.LastError(), 10013);  // WSAEACCES
    const QString expected = QStringLiteral("Socket Error # 10013\r\nAccess denied.");
#else
    QCOMPARE(e.LastError(), ENETUNREACH);
    const QString expected = QStringLiteral("Socket Error # 101\r\nNetwork is unreachable.");
#endif
    QCOMPARE(QString::fromStdU16String(e.Message()), expected);
    QCOMPARE(QByteArray(e.ClassName()), QByteArray("EIdSocketError"));
  }
  QCOMPARE(SentDatagrams(), sentBefore);
  QVERIFY(server->Active());
  QCOMPARE(server->Bindings().size(), std::size_t{2});
}

void tst_UdpServerNoRoute::nextSearchSendsAgainWithoutBinding() {
  QVERIFY_THROWS_EXCEPTION(EIdSocketError, Searchzintars(*server));
  const TNativeSocket v4 = server->Bindings()[0]->Handle();
  const TNativeSocket v6 = server->Bindings()[1]->Handle();
  QVERIFY_THROWS_EXCEPTION(EIdSocketError, Searchzintars(*server));
  QVERIFY(server->Active());
  QCOMPARE(server->Bindings()[0]->Handle(), v4);
  QCOMPARE(server->Bindings()[1]->Handle(), v6);
  // A send to a reachable address over the same binding works: only the broadcast cannot be sent.
  server->Broadcast(u"Searching pndk\n", DiscoveryPort, u"127.0.0.1");
  QTRY_COMPARE(host->received.size(), 1);
  QCOMPARE(host->received[0].data, QByteArray("Searching pndk\n"));
  QCOMPARE(host->received[0].peerIP, QStringLiteral("127.0.0.1"));
}

void tst_UdpServerNoRoute::endpointStaysActiveAndReceives_data() {
  // clang-format off
  QTest::addColumn<QString>("peer");
  QTest::addColumn<QString>("peerText");
  QTest::newRow("IPv4 loopback reply") << "127.0.0.1" << "127.0.0.1";
  QTest::newRow("IPv6 loopback reply") << "::1" << "0:0:0:0:0:0:0:1";
  // clang-format on
}

void tst_UdpServerNoRoute::endpointStaysActiveAndReceives() {
  QFETCH(QString, peer);
  QFETCH(QString, peerText);
  QVERIFY_THROWS_EXCEPTION(EIdSocketError, Searchzintars(*server));
  QVERIFY(server->Active());

  LanPeer device(peer.toStdString());
  QVERIFY2(device.Ok(), device.Error().c_str());
  QVERIFY2(device.SendTo(peer.toStdString(), DiscoveryPort, "Here I am\nPN 1.0.4\n"),
           device.Error().c_str());
  QTRY_COMPARE(host->received.size(), 1);
  QCOMPARE(host->received[0].peerIP, peerText);
  const QByteArray& data = host->received[0].data;
  const auto reply = ParseDiscoveryReply(Bytes(data), peerText.toStdU16String());
  QVERIFY(reply.has_value());
  QCOMPARE(reply->productLine, ProductLine::VoiceController);
  QCOMPARE(QString::fromStdU16String(reply->version), QStringLiteral("1.0.4"));
}

QTEST_GUILESS_MAIN(tst_UdpServerNoRoute)
#include "tst_udpserver_noroute.moc"
