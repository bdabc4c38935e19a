// Which interfaces a broadcast search uses and why each other one is left out, as --list-interfaces
// shows it and --interface checks it: the states come in as the system would list them, the
// choice is the window's own (ChooseBroadcastInterfaces), nothing touches a socket.
#include <QtTest>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include "discovery/BroadcastInterfaces.h"
#include "scan/InterfaceReport.h"

namespace {

std::uint32_t Ip(int a, int b, int c, int d) {
  return std::uint32_t(a) << 24 | std::uint32_t(b) << 16 | std::uint32_t(c) << 8 | std::uint32_t(d);
}
constexpr std::uint32_t Slash24 = 0xFFFFFF00u;
constexpr std::uint32_t Slash16 = 0xFFFF0000u;

// An interface as getifaddrs() would show it; flags "ULRB" (up, loopback, running, broadcast).
TInterfaceState State(unsigned index, const char* name, const char* flags,
                      std::vector<std::uint32_t> addresses, std::uint32_t netmask = Slash24) {
  TInterfaceState state;
  state.index = index;
  state.name = name;
  const QByteArray f(flags);
  state.up = f.contains('U');
  state.loopback = f.contains('L');
  state.running = f.contains('R');
  state.broadcast = f.contains('B');
  for (const std::uint32_t a : addresses) state.addresses.push_back({index, name, a, netmask});
  return state;
}

// A laptop docked on its office LAN by cable and Wi-Fi, with a VPN, a device LAN on a USB adapter
// whose cable is out, a switched-off port and a bridge without an address; a second cable to a
// device LAN without DHCP and a virtual switch, each with a link-local address of its own; two
// more ports in one subnet just past the link-local range.
std::vector<TInterfaceState> Laptop() {
  return {
      State(1, "lo", "ULR", {Ip(127, 0, 0, 1)}),
      State(2, "eth0", "URB", {Ip(192, 168, 1, 10)}),
      State(3, "wlan0", "URB", {Ip(192, 168, 1, 11)}),
      State(4, "tun0", "UR", {Ip(10, 8, 0, 2)}),
      State(5, "usb0", "UB", {Ip(192, 0, 2, 1)}),
      State(6, "eth1", "B", {Ip(198, 51, 100, 1)}),
      State(7, "br0", "URB", {}),
      State(8, "eth2", "URB", {Ip(169, 254, 10, 5)}, Slash16),
      State(9, "vEthernet (Internal)", "URB", {Ip(169, 254, 77, 3)}, Slash16),
      State(10, "eth3", "URB", {Ip(169, 255, 1, 1)}, Slash16),
      State(11, "eth4", "URB", {Ip(169, 255, 2, 2)}, Slash16),
  };
}

}  // namespace

class tst_InterfaceReport : public QObject {
  Q_OBJECT

 private slots:
  void verdicts_data();
  void verdicts();
  void formats_data();
  void formats();
};

void tst_InterfaceReport::verdicts_data() {
  QTest::addColumn<QString>("name");
  QTest::addColumn<bool>("used");
  QTest::addColumn<QString>("reason");
  QTest::newRow("loopback") << "lo" << false << "the loopback (reaches only this machine)";
  // Cable and Wi-Fi on one LAN: one carries the probes (the lower index without routes), the
  // other is named with the subnet and the interface that reaches it.
  QTest::newRow("one of two on a LAN") << "eth0" << true << "";
  QTest::newRow("the other") << "wlan0" << false
                             << "its subnet is reached through another interface "
                                "(192.168.1.0/24 through eth0)";
  QTest::newRow("tunnel") << "tun0" << false
                          << "cannot broadcast (a point-to-point link or a tunnel)";
  QTest::newRow("cable out") << "usb0" << false << "no carrier (cable out, or not connected)";
  QTest::newRow("switched off") << "eth1" << false << "down";
  QTest::newRow("no address") << "br0" << false << "no IPv4 address";
  // Link-local addresses all lie in 169.254.0.0/16, yet each is a link of its own: both are used.
  QTest::newRow("a link-local cable") << "eth2" << true << "";
  QTest::newRow("a link-local virtual switch beside it") << "vEthernet (Internal)" << true << "";
  // Just past that range an address is an ordinary one: one subnet, one interface.
  QTest::newRow("one of two in 169.255.0.0/16") << "eth3" << true << "";
  QTest::newRow("the other of two in 169.255.0.0/16")
      << "eth4" << false
      << "its subnet is reached through another interface (169.255.0.0/16 through eth3)";
}

void tst_InterfaceReport::verdicts() {
  QFETCH(QString, name);
  QFETCH(bool, used);
  QFETCH(QString, reason);
  const std::vector<TInterfaceState> states = Laptop();
  const auto chosen = ChooseBroadcastInterfaces(CarryingAddresses(states),
                                                [] { return std::vector<TSubnetRoute>{}; });
  const auto verdicts = scan::ExplainInterfaces(states, chosen);
  QCOMPARE(verdicts.size(), states.size());
  const auto verdict = std::find_if(verdicts.begin(), verdicts.end(),
                                    [&](const auto& v) { return v.name == name.toStdString(); });
  QVERIFY(verdict != verdicts.end());
  QCOMPARE(verdict->used, used);
  QCOMPARE(QString::fromStdString(verdict->reason), reason);
  // --interface asks the same question of the one interface it names.
  const auto state = std::find_if(states.begin(), states.end(),
                                  [&](const auto& s) { return s.name == name.toStdString(); });
  const auto why = scan::WhyNotCarrying(*state);
  QCOMPARE(why.has_value(), !used && !reason.startsWith(u"its subnet"));
}

void tst_InterfaceReport::formats_data() {
  QTest::addColumn<int>("format");
  QTest::addColumn<QString>("expected");
  QTest::newRow("text: aligned columns") << int(scan::OutputFormat::Text)
                                         << "eth0   used     192.168.1.10/24 192.0.2.9/24\n"
                                            "wlan0  skipped  down\n";
  QTest::newRow("csv: header, quoted where needed") << int(scan::OutputFormat::Csv)
                                                    << "interface,used,addresses,reason\r\n"
                                                       "eth0,true,192.168.1.10/24 192.0.2.9/24,\r\n"
                                                       "wlan0,false,,down\r\n";
}

void tst_InterfaceReport::formats() {
  QFETCH(int, format);
  QFETCH(QString, expected);
  std::vector<scan::InterfaceVerdict> verdicts = {
      {"eth0", 2, true, {"192.168.1.10/24", "192.0.2.9/24"}, ""},
      {"wlan0", 3, false, {}, "down"},
  };
  QCOMPARE(QString::fromStdString(
               scan::FormatInterfaceReport(verdicts, scan::OutputFormat(format), true)),
           expected);

  // json: one object per interface that reads back to the same values, in both layouts.
  for (const auto layout : {scan::OutputFormat::Json, scan::OutputFormat::JsonPretty}) {
    const QString text =
        QString::fromStdString(scan::FormatInterfaceReport(verdicts, layout, true));
    QList<QJsonObject> objects;
    if (layout == scan::OutputFormat::Json) {
      for (const QString& line : text.split(u'\n', Qt::SkipEmptyParts))
        objects.append(QJsonDocument::fromJson(line.toUtf8()).object());
    } else {
      for (const QString& part : text.split(QStringLiteral("}\n"), Qt::SkipEmptyParts))
        objects.append(QJsonDocument::fromJson((part + u'}').toUtf8()).object());
    }
    QCOMPARE(objects.size(), 2);
    QCOMPARE(objects[0]["interface"].toString(), QStringLiteral("eth0"));
    QCOMPARE(objects[0]["used"].toBool(), true);
    QCOMPARE(objects[0]["addresses"].toArray().size(), 2);
    QVERIFY(objects[0]["reason"].isNull());
    QCOMPARE(objects[1]["reason"].toString(), QStringLiteral("down"));
    QCOMPARE(objects[1]["addresses"].toArray().size(), 0);
  }
}

QTEST_APPLESS_MAIN(tst_InterfaceReport)
#include "tst_interfacereport.moc"
