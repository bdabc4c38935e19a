// Address texts and entry labels: both forms of a sender's address (the window's, as the endpoint
// writes it, and the standard short form the scan program prints), the strict and the fast reading
// of address text, the device's page address, the product names and every shape of entry label.
#include <QTest>
#include <array>
#include <cstdint>
#include <string>

#include "discovery/Address.h"
#include "discovery/EntryLabel.h"

namespace {

using Bytes16 = std::array<std::uint8_t, 16>;

QString Text(std::u16string_view text) {
  return QString::fromUtf16(text.data(), qsizetype(text.size()));
}
QString Text(std::string_view utf8) {
  return QString::fromUtf8(utf8.data(), qsizetype(utf8.size()));
}
std::u16string U16(const QString& text) { return text.toStdU16String(); }

// An address's bytes written as hexadecimal, "c0000214" (the first four of an IPv4 address).
QString Hex(const Bytes16& bytes, std::size_t size) {
  QString hex;
  for (std::size_t k = 0; k < size; ++k)
    hex += QStringLiteral("%1").arg(uint(bytes[k]), 2, 16, QChar(u'0'));
  return hex;
}
Bytes16 FromHex(const QString& hex) {
  Bytes16 bytes{};
  for (qsizetype k = 0; k + 1 < hex.size() && k / 2 < 16; k += 2)
    bytes[std::size_t(k / 2)] = std::uint8_t(hex.mid(k, 2).toUInt(nullptr, 16));
  return bytes;
}
QString Read(const AddressBytes& address) { return Hex(address.bytes, address.size); }

}  // namespace

class tst_AddressLabel : public QObject {
  Q_OBJECT

 private slots:
  void addressForms_data();
  void addressForms();
  void addressTexts_data();
  void addressTexts();
  void pageUrl_data();
  void pageUrl();
  void entryLabel_data();
  void entryLabel();
};

// One row per address: its bytes, the window's form the endpoint writes, the standard form.
void tst_AddressLabel::addressForms_data() {
  QTest::addColumn<QString>("bytes");  // hexadecimal: 8 digits IPv4, 32 digits IPv6
  QTest::addColumn<QString>("window");
  QTest::addColumn<QString>("standard");
  QTest::addColumn<bool>("linkLocal");
  const auto row = [](const char* name, const char* bytes, const char* window, const char* standard,
                      bool linkLocal = false) {
    QTest::newRow(name) << QString(bytes) << QString(window) << QString(standard) << linkLocal;
  };
  row("IPv4", "c0000214", "192.0.2.20", "192.0.2.20");
  row("IPv4 zeros stay single digits", "0a000001", "10.0.0.1", "10.0.0.1");
  row("IPv4 unspecified", "00000000", "0.0.0.0", "0.0.0.0");
  row("IPv4 all octets at their limit", "ffffffff", "255.255.255.255", "255.255.255.255");
  row("IPv6 zero run in the middle", "fd000000000000000000000000000020", "FD00:0:0:0:0:0:0:20",
      "fd00::20");
  row("IPv6 zero run at the start", "00000000000000000000000000000001", "0:0:0:0:0:0:0:1", "::1");
  row("IPv6 zero run at the end", "fe800000000000000000000000000000", "FE80:0:0:0:0:0:0:0",
      "fe80::", true);
  row("IPv6 unspecified", "00000000000000000000000000000000", "0:0:0:0:0:0:0:0", "::");
  row("IPv6 link-local, without a zone", "fe800000000000000000000000000001", "FE80:0:0:0:0:0:0:1",
      "fe80::1", true);
  row("IPv6 the top of fe80::/10 is link-local", "febf0000000000000000000000000001",
      "FEBF:0:0:0:0:0:0:1", "febf::1", true);
  row("IPv6 site-local fec0:: is not", "fec00000000000000000000000000001", "FEC0:0:0:0:0:0:0:1",
      "fec0::1");
  row("IPv6 longest run wins", "fe80000000000000abcd000000000001", "FE80:0:0:0:ABCD:0:0:1",
      "fe80::abcd:0:0:1", true);
  row("IPv6 longer run later", "00010000000000020000000000000003", "1:0:0:2:0:0:0:3", "1:0:0:2::3");
  row("IPv6 first of equal runs", "20010db8000000000001000000000001", "2001:DB8:0:0:1:0:0:1",
      "2001:db8::1:0:0:1");
  row("IPv6 one zero group is not compressed", "20010db8000000010001000100010001",
      "2001:DB8:0:1:1:1:1:1", "2001:db8:0:1:1:1:1:1");
  row("IPv6 no zeros: upper case in the window, lower case standard",
      "abcdef0123456789abcdef0123456789", "ABCD:EF01:2345:6789:ABCD:EF01:2345:6789",
      "abcd:ef01:2345:6789:abcd:ef01:2345:6789");
  row("IPv6 leading zeros of groups dropped", "20010db800000000000000000000a0b0",
      "2001:DB8:0:0:0:0:0:A0B0", "2001:db8::a0b0");
  row("IPv4-mapped: eight groups in the window, dotted tail standard",
      "00000000000000000000ffffc0000214", "0:0:0:0:0:FFFF:C000:214", "::ffff:192.0.2.20");
  row("IPv4-compatible stays hexadecimal", "000000000000000000000000c0000214",
      "0:0:0:0:0:0:C000:214", "::c000:214");
}

void tst_AddressLabel::addressForms() {
  QFETCH(QString, bytes);
  QFETCH(QString, window);
  QFETCH(QString, standard);
  QFETCH(bool, linkLocal);
  const bool v6 = bytes.size() == 32;
  const Bytes16 address = FromHex(bytes);

  // The window's form, written over a longer text that was there before (a listener's reused one).
  std::u16string written = u"FFFF:FFFF:FFFF:FFFF:FFFF:FFFF:FFFF:FFFF and more";
  WriteWindowAddress(v6, address, written);
  QCOMPARE(Text(written), window);

  // The standard form, from the window's form and from the bytes.
  bool wasLinkLocal = !linkLocal;
  QCOMPARE(Text(StandardAddress(U16(window), wasLinkLocal)), standard);
  QCOMPARE(wasLinkLocal, linkLocal);
  QCOMPARE(Text(StandardAddress(U16(window))), standard);
  QCOMPARE(IsLinkLocalIpv6(U16(window)), linkLocal);
  if (v6) {
    QCOMPARE(Text(Ipv6Text(address)), standard);
  } else {
    const std::uint32_t host = std::uint32_t(address[0]) << 24 | std::uint32_t(address[1]) << 16 |
                               std::uint32_t(address[2]) << 8 | address[3];
    QCOMPARE(Text(Ipv4Text(host)), standard);
  }
  // The standard form stays standard.
  QCOMPARE(Text(StandardAddress(U16(standard))), standard);

  // Both forms read back to the same bytes, by the fast reader and by the strict parse.
  const AddressBytes fast = ReadWindowAddress(U16(window));
  QCOMPARE(Read(fast), bytes);
  QCOMPARE(fast.LinkLocal(), linkLocal);
  QCOMPARE(Read(ReadWindowAddress(U16(standard))), bytes);
  QCOMPARE(Read(ParseAddress(U16(window))), bytes);
  QCOMPARE(Read(ParseAddress(U16(standard))), bytes);
}

// Texts that are not both forms of a plain address: each as the strict parse, the fast reader and
// the standard form take it.
void tst_AddressLabel::addressTexts_data() {
  QTest::addColumn<QString>("text");
  QTest::addColumn<QString>("parsed");    // ParseAddress: the bytes, or empty: refused
  QTest::addColumn<QString>("read");      // ReadWindowAddress: the bytes, or empty
  QTest::addColumn<QString>("standard");  // StandardAddress
  const auto row = [](const char* name, const QString& text, const char* parsed, const char* read,
                      const QString& standard) {
    QTest::newRow(name) << text << QString(parsed) << QString(read) << standard;
  };
  row("empty", "", "", "", "");
  row("a host name", "panel.example", "", "", "panel.example");
  row("IPv4 three parts", "192.0.2", "", "", "192.0.2");
  row("IPv4 five parts", "192.0.2.20.1", "", "", "192.0.2.20.1");
  row("IPv4 above 255", "192.0.2.256", "", "", "192.0.2.256");
  row("IPv4 empty part", "192..2.20", "", "", "192..2.20");
  row("IPv4 trailing dot", "192.0.2.20.", "", "", "192.0.2.20.");
  // The endpoint never writes a leading zero; the fast reader, reading only its texts, lets one by.
  row("IPv4 leading zero: refused strictly, read by the fast reader", "192.0.2.020", "", "c0000214",
      "192.0.2.020");
  row("IPv4 blank", "192.0.2.20 ", "", "", "192.0.2.20 ");
  row("IPv6 compressed reads through the full parser", "fd00::20",
      "fd000000000000000000000000000020", "fd000000000000000000000000000020", "fd00::20");
  row("IPv6 full digits", "2001:0db8:0000:0000:0000:0000:0000:0001",
      "20010db8000000000000000000000001", "20010db8000000000000000000000001", "2001:db8::1");
  row("IPv6 dotted tail", "::ffff:192.0.2.1", "00000000000000000000ffffc0000201",
      "00000000000000000000ffffc0000201", "::ffff:192.0.2.1");
  row("IPv6 :: for one group", "1:2:3:4:5:6:7::", "00010002000300040005000600070000",
      "00010002000300040005000600070000", "1:2:3:4:5:6:7:0");
  row("IPv6 seven groups", "1:2:3:4:5:6:7", "", "", "1:2:3:4:5:6:7");
  row("IPv6 nine groups", "1:2:3:4:5:6:7:8:9", "", "", "1:2:3:4:5:6:7:8:9");
  row("IPv6 group of five digits", "12345:0:0:0:0:0:0:1", "", "", "12345:0:0:0:0:0:0:1");
  row("IPv6 two ::", "1::2::3", "", "", "1::2::3");
  row("IPv6 lone trailing colon", "1:2:3:4:5:6:7:", "", "", "1:2:3:4:5:6:7:");
  row("IPv6 not hexadecimal", "FD00:0:0:0:0:0:0:2G", "", "", "FD00:0:0:0:0:0:0:2G");
  row("IPv6 with a zone is no address text", "fe80::1%eth0", "", "", "fe80::1%eth0");
  row("IPv6 in brackets", "[fd00::20]", "", "", "[fd00::20]");
  row("non-ASCII stays as it is", QStringLiteral("192.0.2.2") + QChar(0x0660), "", "",
      QStringLiteral("192.0.2.2") + QChar(0x0660));
  row("full-width digits are no digits", QStringLiteral("\uFF11.0.0.1"), "", "",
      QStringLiteral("\uFF11.0.0.1"));
}

void tst_AddressLabel::addressTexts() {
  QFETCH(QString, text);
  QFETCH(QString, parsed);
  QFETCH(QString, read);
  QFETCH(QString, standard);
  QCOMPARE(Read(ParseAddress(U16(text))), parsed);
  QCOMPARE(Read(ReadWindowAddress(U16(text))), read);
  QCOMPARE(Text(StandardAddress(U16(text))), standard);
  QVERIFY(!IsLinkLocalIpv6(U16(text)));
  // The strict parse of each family on its own agrees with the parse of both.
  const std::string ascii = text.toStdString();
  const auto v4 = ParseIpv4(ascii);
  const auto v6 = ParseIpv6(ascii);
  QVERIFY(!(v4 && v6));
  if (v4) QCOMPARE(Text(Ipv4Text(*v4)), text);
  if (v6) QCOMPARE(Hex(*v6, 16), parsed);
  if (!v4 && !v6) QVERIFY(parsed.isEmpty());
}

void tst_AddressLabel::pageUrl_data() {
  QTest::addColumn<QString>("address");
  QTest::addColumn<QString>("zone");
  QTest::addColumn<QString>("url");
  const auto row = [](const char* name, const char* address, const char* zone, const char* url) {
    QTest::newRow(name) << QString(address) << QString(zone) << QString(url);
  };
  row("IPv4", "192.0.2.20", "", "http://192.0.2.20/");
  row("IPv6 window form in brackets", "FD00:0:0:0:0:0:0:20", "", "http://[FD00:0:0:0:0:0:0:20]/");
  row("IPv6 standard form in brackets", "fd00::20", "", "http://[fd00::20]/");
  row("IPv6 with its zone", "fe80::1", "eth0", "http://[fe80::1%25eth0]/");
  row("a Windows zone is a number", "fe80::1", "12", "http://[fe80::1%2512]/");
  row("zone characters other than unreserved ones percent-encoded", "fe80::1", "Ethernet 2%",
      "http://[fe80::1%25Ethernet%202%25]/");
  row("unreserved zone characters stay", "fe80::1", "a-b.c_d~9", "http://[fe80::1%25a-b.c_d~9]/");
  row("IPv4 takes no zone", "192.0.2.20", "eth0", "http://192.0.2.20/");
  row("no address", "", "", "http:///");
  row("text as it stands", "not-an-address", "", "http://not-an-address/");
}

void tst_AddressLabel::pageUrl() {
  QFETCH(QString, address);
  QFETCH(QString, zone);
  QFETCH(QString, url);
  QCOMPARE(Text(PageUrl(address.toStdString(), zone.toStdString())), url);
  // The window's own texts (UTF-16) give the same page, without a zone.
  if (zone.isEmpty()) QCOMPARE(Text(PageUrl(U16(address))), url);
}

// Every shape of label: each product, with and without a version, versions and addresses of every
// odd kind, all taken as they are; and the address the window reads back out of the label.
void tst_AddressLabel::entryLabel_data() {
  QTest::addColumn<QString>("peer");
  QTest::addColumn<int>("line");
  QTest::addColumn<QString>("version");
  QTest::addColumn<QString>("label");
  QTest::addColumn<QString>("product");
  QTest::addColumn<QString>("labelAddress");  // what EntryLabelAddress reads back
  const int voice = int(ProductLine::VoiceController);
  const int panel = int(ProductLine::TouchPanel);
  const QString parlino = QStringLiteral("Hadrel-Parlino");
  const QString pandeck = QStringLiteral("Hadrel-Pandeck");
  const auto row = [](const char* name, const QString& peer, int line, const QString& version,
                      const QString& label, const QString& product, const QString& address) {
    QTest::newRow(name) << peer << line << version << label << product << address;
  };
  row("voice controller with version", "192.0.2.20", voice, "1.0.4",
      "192.0.2.20 [Hadrel-Parlino 1.0.4]", parlino, "192.0.2.20");
  row("voice controller without version", "192.0.2.20", voice, "", "192.0.2.20 [Hadrel-Parlino]",
      parlino, "192.0.2.20");
  row("touch panel with version", "192.0.2.21", panel, "2.1", "192.0.2.21 [Hadrel-Pandeck 2.1]",
      pandeck, "192.0.2.21");
  row("touch panel without version, no blank before the bracket", "192.0.2.21", panel, "",
      "192.0.2.21 [Hadrel-Pandeck]", pandeck, "192.0.2.21");
  row("a blank version is a version", "192.0.2.21", panel, " ", "192.0.2.21 [Hadrel-Pandeck  ]",
      pandeck, "192.0.2.21");
  row("leading blank of the version kept", "192.0.2.20", voice, " 1.0",
      "192.0.2.20 [Hadrel-Parlino  1.0]", parlino, "192.0.2.20");
  row("version with ' [' and ']': the address ends at the first ' ['", "192.0.2.20", voice,
      "2.0 [beta]", "192.0.2.20 [Hadrel-Parlino 2.0 [beta]]", parlino, "192.0.2.20");
  row("markup and mnemonic characters kept as text", "192.0.2.20", panel, "<b>&1</b>",
      "192.0.2.20 [Hadrel-Pandeck <b>&1</b>]", pandeck, "192.0.2.20");
  {
    // QStringLiteral would end at the NUL: built from its parts.
    QString version = QStringLiteral("1.0\r");
    version += QChar(u'\0');
    version += QChar(0xFFFD);
    row("carriage return, NUL and replacement character kept", "192.0.2.20", voice, version,
        "192.0.2.20 [Hadrel-Parlino " + version + "]", parlino, "192.0.2.20");
  }
  row("terminal escapes, DEL and C1 controls kept", "192.0.2.20", voice,
      QStringLiteral("\x1b[31m1.0\x7f\u009B201~"),
      QStringLiteral("192.0.2.20 [Hadrel-Parlino \x1b[31m1.0\x7f\u009B201~]"), parlino,
      "192.0.2.20");
  row("tab and line end kept", "192.0.2.20", panel, QStringLiteral("\t1.0\r"),
      QStringLiteral("192.0.2.20 [Hadrel-Pandeck \t1.0\r]"), pandeck, "192.0.2.20");
  row("lone surrogate kept", "192.0.2.20", panel, QString(QChar(0xD800)),
      QStringLiteral("192.0.2.20 [Hadrel-Pandeck ") + QChar(0xD800) + u']', pandeck, "192.0.2.20");
  row("IPv6 sender in the window's form", "FD00:0:0:0:0:0:0:20", voice, "1.0.4",
      "FD00:0:0:0:0:0:0:20 [Hadrel-Parlino 1.0.4]", parlino, "FD00:0:0:0:0:0:0:20");
  row("IPv6 link-local sender, without a zone", "FE80:0:0:0:0:0:0:1", panel, "",
      "FE80:0:0:0:0:0:0:1 [Hadrel-Pandeck]", pandeck, "FE80:0:0:0:0:0:0:1");
  row("an empty address", "", voice, "1.0", " [Hadrel-Parlino 1.0]", parlino, "");
}

void tst_AddressLabel::entryLabel() {
  QFETCH(QString, peer);
  QFETCH(int, line);
  QFETCH(QString, version);
  QFETCH(QString, label);
  QFETCH(QString, product);
  QFETCH(QString, labelAddress);
  const DiscoveryReply reply{U16(peer), ProductLine(line), U16(version)};
  const std::u16string made = EntryLabel(reply);
  QCOMPARE(Text(made), label);
  QCOMPARE(Text(ProductName(ProductLine(line))), product);
  QCOMPARE(Text(EntryLabelAddress(made)), labelAddress);
}

QTEST_GUILESS_MAIN(tst_AddressLabel)
#include "tst_addresslabel.moc"
