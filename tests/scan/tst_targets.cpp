// The scan's TARGETs, row by row: texts to the host or network they name or to the exact message
// that refuses them; target files; networks' host addresses; the strict address texts.
#include <QtTest>

#include "discovery/Address.h"
#include "scan/Targets.h"

using scan::Target;
using scan::UsageError;

namespace {

QString Dotted(std::uint32_t address) {
  return QStringLiteral("%1.%2.%3.%4")
      .arg(address >> 24)
      .arg((address >> 16) & 0xFF)
      .arg((address >> 8) & 0xFF)
      .arg(address & 0xFF);
}

QString Hex(const std::array<std::uint8_t, 16>& bytes) {
  return QByteArray(reinterpret_cast<const char*>(bytes.data()), 16).toHex();
}

}  // namespace

class tst_Targets : public QObject {
  Q_OBJECT

 private slots:
  void targets_data();
  void targets();
  void refusedTargets_data();
  void refusedTargets();
  void hostAddresses_data();
  void hostAddresses();
  void targetList_data();
  void targetList();
  void addressTexts_data();
  void addressTexts();
};

void tst_Targets::targets_data() {
  QTest::addColumn<QString>("text");
  QTest::addColumn<QString>("parsed");  // "host NAME" or "network ADDRESS/LENGTH"

  const QString longLabel(63, 'a');
  const QString longName = longLabel + '.' + longLabel + '.' + longLabel + '.' + QString(61, 'b');
  QCOMPARE(longName.size(), 253);

  const auto row = [](const char* name, const QString& text, const QString& parsed) {
    QTest::newRow(name) << text << parsed;
  };
  row("address", "192.0.2.20", "host 192.0.2.20");
  row("lowest address", "0.0.0.0", "host 0.0.0.0");
  row("highest address", "255.255.255.255", "host 255.255.255.255");
  row("single zeros", "10.0.0.1", "host 10.0.0.1");
  row("name", "localhost", "host localhost");
  row("dotted name", "panel-hall.example.com", "host panel-hall.example.com");
  row("name ending in the root", "panel.example.", "host panel.example.");
  row("capitals", "Panel.Example.COM", "host Panel.Example.COM");
  row("labels starting with digits", "3com.1e5", "host 3com.1e5");
  row("digits and a letter", "1e100", "host 1e100");
  row("numeric label before a name", "10.hall.example", "host 10.hall.example");
  row("one-letter name", "a", "host a");
  row("labels of 63 characters, 253 in all", longName, "host " + longName);
  row("network", "192.0.2.0/24", "network 192.0.2.0/24");
  row("host bits cleared", "192.0.2.5/30", "network 192.0.2.4/30");
  row("largest network", "10.1.2.3/16", "network 10.1.0.0/16");
  row("a /31", "192.0.2.7/31", "network 192.0.2.6/31");
  row("a /32", "192.0.2.7/32", "network 192.0.2.7/32");
  row("top of the address space", "255.255.255.255/17", "network 255.255.128.0/17");
}

void tst_Targets::targets() {
  QFETCH(QString, text);
  QFETCH(QString, parsed);
  Target target;
  try {
    target = scan::ParseTarget(text.toStdString());
  } catch (const UsageError& error) {
    QFAIL(qPrintable("refused: " + QString::fromStdString(error.what())));
  }
  QCOMPARE(QString::fromStdString(target.text), text);
  if (target.kind == Target::Kind::Host) {
    QCOMPARE("host " + QString::fromStdString(target.host), parsed);
  } else {
    QVERIFY(target.host.empty());
    QCOMPARE(QStringLiteral("network %1/%2").arg(Dotted(target.network)).arg(target.prefixLength),
             parsed);
  }
}

void tst_Targets::refusedTargets_data() {
  QTest::addColumn<QByteArray>("text");
  QTest::addColumn<QString>("message");  // after "target 'TEXT': " where the text is not empty

  const auto row = [](const char* name, const QByteArray& text, const QString& message) {
    QTest::newRow(name) << text << message;
  };
  row("empty", "", "an empty target (expected an IPv4 address, a host name or NETWORK/PREFIX)");
  const QString leading = "an IPv4 address has no leading zeros (some read them as octal)";
  row("leading zero", "010.1.1.1", leading);
  row("leading zero in the last part", "192.0.2.020", leading);
  row("two zeros", "192.0.2.00", leading);
  const QString notIpv4 = "not an IPv4 address (four numbers from 0 to 255, separated by dots)";
  row("part above 255", "192.0.2.256", notIpv4);
  row("three parts", "192.0.2", notIpv4);
  row("five parts", "192.0.2.1.5", notIpv4);
  row("one number", "3221225985", notIpv4);
  row("hexadecimal part", "0x7f.1", notIpv4);
  row("hexadecimal number", "0xC0000201", notIpv4);
  row("four parts and a dot", "192.0.2.1.", notIpv4);
  row("leading zero and too many parts", "01.2.3.4.5", notIpv4);
  const QString ipv6 =
      "IPv6 targets are not supported (use an IPv4 address, a host name or NETWORK/PREFIX)";
  row("IPv6 address", "fd00::20", ipv6);
  row("IPv6 in the endpoint's form", "FD00:0:0:0:0:0:0:20", ipv6);
  row("IPv6 loopback", "::1", ipv6);
  row("IPv6 in brackets", "[fd00::20]", ipv6);
  row("IPv6 with a zone", "fe80::1%eth0", ipv6);
  row("IPv6 network", "fd00::/64", ipv6);
  row("IPv4-mapped IPv6", "::ffff:192.0.2.1", ipv6);
  const QString characters = "a host name holds only letters, digits, hyphens and dots";
  row("blank", "a b", characters);
  row("URL", "http://panel.example/", "not an IPv4 address, a host name or NETWORK/PREFIX");
  row("port", "panel.example:80", characters);
  row("underscore", "panel_hall", characters);
  row("non-ASCII letter, shown as bytes", "m\xc3\xbcller.example", characters);
  row("control character, shown escaped", "a\x1b[31m", characters);
  row("NUL", QByteArray("a\0b", 3), characters);
  const QString hyphen = "a part of a host name does not start or end with a hyphen";
  row("leading hyphen", "-x", hyphen);
  row("trailing hyphen", "x-.example", hyphen);
  const QString emptyPart = "a host name has no empty part between dots";
  row("two dots", "a..b", emptyPart);
  row("leading dot", ".a", emptyPart);
  row("only the root", ".", emptyPart);
  row("label of 64", QByteArray(64, 'a') + ".example",
      "a part of a host name between dots is at most 63 characters");
  row("name of 254",
      QByteArray(63, 'a') + '.' + QByteArray(63, 'a') + '.' + QByteArray(63, 'a') + '.' +
          QByteArray(62, 'b'),
      "a host name is at most 253 characters long");
  row("a /15", "10.0.0.0/15", "a network has at most 65534 hosts (a /16); a /15 has 131070");
  row("a /0", "0.0.0.0/0", "a network has at most 65534 hosts (a /16); a /0 has 4294967294");
  const QString prefix = "the prefix length is a number from 16 to 32";
  row("a /33", "192.0.2.0/33", prefix);
  row("no prefix length", "192.0.2.0/", prefix);
  row("prefix of three digits", "192.0.2.0/024", prefix);
  row("prefix with a leading zero", "192.0.2.0/08",
      "a network has at most 65534 hosts (a /16); a /8 has 16777214");
  row("prefix as a mask", "192.0.2.0/255.255.255.0", prefix);
  row("two prefixes", "192.0.2.0/24/1", prefix);
  row("network of a name", "example.com/24",
      "a network is an IPv4 address and a prefix length, such as 192.0.2.0/24");
  row("network with leading zeros", "192.0.2.00/24", leading);
  row("network without an address", "/24", "not an IPv4 address, a host name or NETWORK/PREFIX");
}

void tst_Targets::refusedTargets() {
  QFETCH(QByteArray, text);
  QFETCH(QString, message);
  QString what;
  try {
    const Target target = scan::ParseTarget(std::string_view(text.constData(), text.size()));
    QFAIL(qPrintable("accepted as " + QString::fromStdString(target.text)));
  } catch (const UsageError& error) {
    what = QString::fromStdString(error.what());
  }
  if (!text.isEmpty()) {
    // The text as given, with every byte outside printable ASCII as \xHH.
    QString shown;
    for (const char c : text) {
      const auto b = static_cast<unsigned char>(c);
      shown += b >= 0x20 && b < 0x7F
                   ? QString(QChar(b))
                   : "\\x" + QStringLiteral("%1").arg(b, 2, 16, QChar('0')).toUpper();
    }
    message = "target '" + shown + "': " + message;
  }
  QCOMPARE(what, message);
}

void tst_Targets::hostAddresses_data() {
  QTest::addColumn<QString>("target");
  QTest::addColumn<int>("count");
  QTest::addColumn<QString>("first");
  QTest::addColumn<QString>("last");
  const auto row = [](const char* name, const char* target, int count, const char* first,
                      const char* last) {
    QTest::newRow(name) << QString(target) << count << QString(first) << QString(last);
  };
  row("a /32: its address", "192.0.2.7/32", 1, "192.0.2.7", "192.0.2.7");
  row("a /31: both", "192.0.2.7/31", 2, "192.0.2.6", "192.0.2.7");
  row("a /30: without network and broadcast", "192.0.2.5/30", 2, "192.0.2.5", "192.0.2.6");
  row("a /24", "192.0.2.0/24", 254, "192.0.2.1", "192.0.2.254");
  row("a /16", "10.1.2.3/16", 65534, "10.1.0.1", "10.1.255.254");
  row("top /31 does not wrap", "255.255.255.254/31", 2, "255.255.255.254", "255.255.255.255");
  row("top /16 does not wrap", "255.255.0.0/16", 65534, "255.255.0.1", "255.255.255.254");
  row("bottom /16", "0.0.0.0/16", 65534, "0.0.0.1", "0.0.255.254");
  row("a host target has none", "192.0.2.7", 0, "", "");
}

void tst_Targets::hostAddresses() {
  QFETCH(QString, target);
  QFETCH(int, count);
  QFETCH(QString, first);
  QFETCH(QString, last);
  const auto hosts = scan::HostAddresses(scan::ParseTarget(target.toStdString()));
  QCOMPARE(static_cast<int>(hosts.size()), count);
  if (count == 0) return;
  QCOMPARE(Dotted(hosts.front()), first);
  QCOMPARE(Dotted(hosts.back()), last);
  for (std::size_t k = 1; k < hosts.size(); ++k) QCOMPARE(hosts[k], hosts[k - 1] + 1);
}

void tst_Targets::targetList_data() {
  QTest::addColumn<QByteArray>("text");
  QTest::addColumn<QString>("result");  // target texts joined with ',', or the message

  const auto row = [](const char* name, const QByteArray& text, const QString& result) {
    QTest::newRow(name) << text << result;
  };
  row("empty", "", "");
  row("only comments and blank lines", "# devices\n\n   # none yet\n", "");
  row("one a line", "192.0.2.1\nhost.example\n192.0.2.0/30\n",
      "192.0.2.1,host.example,192.0.2.0/30");
  row("several a line, no final line feed", "a b\tc", "a,b,c");
  row("comment after a target", "a # b c\nd", "a,d");
  row("comment right after a target", "a#b\nc", "a,c");
  row("CR LF line ends", "a\r\n\r\nb\r\n", "a,b");
  row("every kind of blank", " \ta\v\fb\r", "a,b");
  row("byte order mark first",
      "\xEF\xBB\xBF"
      "a\n",
      "a");
  row("wrong target named with its line", "a\n\nb c_d\n",
      "hosts.txt:3: target 'c_d': a host name holds only letters, digits, hyphens and dots");
  row("a commented-out target is no target", "# fd00::1\nfd00::1",
      "hosts.txt:2: target 'fd00::1': IPv6 targets are not supported (use an IPv4 address, a "
      "host name or NETWORK/PREFIX)");
  row("lines counted over CR LF", "a\r\nb\r\n010.1.1.1",
      "hosts.txt:3: target '010.1.1.1': an IPv4 address has no leading zeros (some read them as "
      "octal)");
  row("lines counted over comments", "# a\n# b\n\n10.0.0.0/8",
      "hosts.txt:4: target '10.0.0.0/8': a network has at most 65534 hosts (a /16); a /8 has "
      "16777214");
  row("control characters shown escaped", "a\x1b[31m",
      "hosts.txt:1: target 'a\\x1B[31m': a host name holds only letters, digits, hyphens and dots");
  row("NUL inside a target", QByteArray("ab\0c\n", 5),
      "hosts.txt:1: target 'ab\\x00c': a host name holds only letters, digits, hyphens and dots");
  row("byte order mark later",
      "a \xEF\xBB\xBF"
      "b",
      "hosts.txt:1: target '\\xEF\\xBB\\xBFb': a host name holds only letters, digits, hyphens "
      "and dots");
}

void tst_Targets::targetList() {
  QFETCH(QByteArray, text);
  QFETCH(QString, result);
  QString got;
  try {
    const auto targets =
        scan::ParseTargetList(std::string_view(text.constData(), text.size()), "hosts.txt");
    QStringList texts;
    for (const Target& target : targets) {
      texts << QString::fromStdString(target.text);
      QVERIFY(target == scan::ParseTarget(target.text));  // the same as on the command line
    }
    got = texts.join(',');
  } catch (const UsageError& error) {
    got = QString::fromStdString(error.what());
  }
  QCOMPARE(got, result);
}

void tst_Targets::addressTexts_data() {
  QTest::addColumn<QString>("text");
  QTest::addColumn<QString>("ipv4");  // dotted back again, or empty: refused
  QTest::addColumn<QString>("ipv6");  // the 16 bytes in hexadecimal, or empty: refused

  const auto row = [](const char* name, const QString& text, const QString& ipv4,
                      const QString& ipv6) { QTest::newRow(name) << text << ipv4 << ipv6; };
  row("IPv4", "192.0.2.20", "192.0.2.20", "");
  row("IPv4 zeros", "0.0.0.0", "0.0.0.0", "");
  row("IPv4 leading zero", "192.0.2.020", "", "");
  row("IPv4 part of four digits", "192.0.2.0020", "", "");
  row("IPv4 above 255", "256.0.0.1", "", "");
  row("IPv4 sign", "+1.2.3.4", "", "");
  row("IPv4 blank", "1.2.3.4 ", "", "");
  row("IPv4 empty part", "1..3.4", "", "");
  row("empty", "", "", "");
  row("IPv6 eight groups", "FD00:0:0:0:0:0:0:20", "", "fd000000000000000000000000000020");
  row("IPv6 full digits", "2001:0db8:0000:0000:0000:0000:0000:0001", "",
      "20010db8000000000000000000000001");
  row("IPv6 compressed", "fd00::20", "", "fd000000000000000000000000000020");
  row("IPv6 unspecified", "::", "", "00000000000000000000000000000000");
  row("IPv6 loopback", "::1", "", "00000000000000000000000000000001");
  row("IPv6 compressed at the end", "fe80::", "", "fe800000000000000000000000000000");
  row("IPv6 :: for one group", "1:2:3:4:5:6:7::", "", "00010002000300040005000600070000");
  row("IPv6 dotted tail", "::ffff:192.0.2.1", "", "00000000000000000000ffffc0000201");
  row("IPv6 dotted tail, eight groups in all", "1:2:3:4:5:6:192.0.2.1", "",
      "000100020003000400050006c0000201");
  row("IPv6 nine groups", "1:2:3:4:5:6:7:8:9", "", "");
  row("IPv6 seven groups", "1:2:3:4:5:6:7", "", "");
  row("IPv6 :: with eight groups", "1:2:3:4::5:6:7:8", "", "");
  row("IPv6 two ::", "1::2::3", "", "");
  row("IPv6 three colons", ":::", "", "");
  row("IPv6 lone leading colon", ":1:2:3:4:5:6:7", "", "");
  row("IPv6 lone trailing colon", "1:2:3:4:5:6:7:", "", "");
  row("IPv6 group of five digits", "12345::", "", "");
  row("IPv6 not hexadecimal", "g::", "", "");
  row("IPv6 dotted head", "1.2.3.4::", "", "");
  row("IPv6 dotted tail too short", "::1.2.3", "", "");
  row("IPv6 dotted tail with a leading zero", "::1.2.3.04", "", "");
  row("IPv6 dotted tail and nine groups", "1:2:3:4:5:6:7:192.0.2.1", "", "");
  row("IPv6 zone", "fe80::1%eth0", "", "");
  row("IPv6 brackets", "[::1]", "", "");
}

void tst_Targets::addressTexts() {
  QFETCH(QString, text);
  QFETCH(QString, ipv4);
  QFETCH(QString, ipv6);
  const auto v4 = ParseIpv4(text.toStdString());
  QCOMPARE(v4 ? Dotted(*v4) : QString(), ipv4);
  const auto v6 = ParseIpv6(text.toStdString());
  QCOMPARE(v6 ? Hex(*v6) : QString(), ipv6);
}

QTEST_GUILESS_MAIN(tst_Targets)
#include "tst_targets.moc"
