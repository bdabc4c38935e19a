// The reply grammar, row by row: every datagram is judged on its own bytes and sender address.
#include <QtTest>

#include "discovery/DiscoveryMessages.h"
#include "tests/support/TestText.h"

namespace {

// Feeds literal datagrams and number texts to the discovery functions and compares the results
// with what each row or test states. Qt Test calls a slot ending in _data first, then its namesake
// once per row, which fetches the columns by name. The reply rows go through ParseDiscoveryReply;
// the number rows go through IsWholeNumber and again through a whole reply built around the
// number. The remaining tests cover the probes, the text conversions, repeated parsing and a large
// datagram. Product lines are held as int so that -1 can stand for a rejected reply in the same
// column.
constexpr int Nothing = -1;
constexpr int Panel = static_cast<int>(ProductLine::TouchPanel);
constexpr int Controller = static_cast<int>(ProductLine::VoiceController);

}  // namespace

class tst_DiscoveryMessages : public QObject {
  Q_OBJECT

 private slots:
  void probes();
  void parse_data();
  void parse();
  void wholeNumberLimits_data();
  void wholeNumberLimits();
  void textConversion();
  void sameInputSameResult();
  void fullSizeDatagram();
};

void tst_DiscoveryMessages::probes() {
  // Each probe is exactly 15 bytes: nine letters, a blank, four letters and the line feed. The
  // size checks below show that no terminating NUL is counted in.
  QCOMPARE(DiscoveryProbes.size(), std::size_t{2});
  QCOMPARE(QByteArray(DiscoveryProbes[0].data(), 15), QByteArray("Searching pndk\n"));
  QCOMPARE(QByteArray(DiscoveryProbes[1].data(), 15), QByteArray("Searching prln\n"));
  QCOMPARE(DiscoveryProbes[0].size(), std::size_t{15});
  QCOMPARE(DiscoveryProbes[1].size(), std::size_t{15});
}

void tst_DiscoveryMessages::parse_data() {
  QTest::addColumn<QByteArray>("datagram");
  QTest::addColumn<int>("productLine");  // Nothing: rejected
  QTest::addColumn<QString>("version");

  const QString fffd(QChar(0xFFFD));
  // The version defaults to empty, and parse() compares it for every accepted row, so a row that
  // leaves it out still demands an empty version. A plain literal ends at its first NUL; rows
  // holding one must build the QByteArray with an explicit length.
  auto row = [](const char* name, QByteArray d, int line, QString v = {}) {
    QTest::newRow(name) << d << line << v;
  };
  row("controller with version", "Here I am\nPN 1.0.4\n", Controller, "1.0.4");
  row("no line feed at all", "Here I am", Panel);
  row("one line", "Here I am\n", Panel);
  row("anything may follow the nine characters", "Here I amX", Panel);
  row("numbered name, CR stays in the version", "Here I am # 12-Kitchen\r\nPN 1.0.4\r\n",
      Controller, "1.0.4\r");
  // With no hyphen the number runs to the end of the line, which makes it "12" plus a CR.
  row("number followed by CR is rejected", "Here I am # 12\r\nPN 1.0.4\r\n", Nothing);
  row("version does not depend on the marker", "Here I am # 12\nXY 2.0", Panel, "2.0");
  // The numbered form begins only with the twelfth character, the blank after the hash sign. Up to
  // there the text counts as free text after the nine characters; from there on, as the next row
  // shows, a valid number is required.
  row("eleven characters are not the numbered form", "Here I am #", Panel);
  row("empty number part", "Here I am # ", Nothing);
  row("empty number before the hyphen", "Here I am # -Kitchen", Nothing);
  row("number followed by a blank", "Here I am # 5 - Kitchen", Nothing);
  row("leading blanks allowed", "Here I am #   7-x", Panel);
  row("cut at the first of two hyphens", "Here I am # 7-a-b", Panel);
  row("numbered name holding a hyphen", "Here I am # 12-Hall-2\nPN 1.0", Controller, "1.0");
  row("plus sign", "Here I am # +7", Panel);
  row("leading zeros", "Here I am # 007", Panel);
  row("0x prefix", "Here I am # 0x1F", Panel);
  row("dollar prefix, lower-case digits", "Here I am # $1f", Panel);
  row("x prefix", "Here I am # x1F", Panel);
  row("hex digits without a prefix", "Here I am # 1F", Nothing);
  // A prefix counts only at the very start of the number (after blanks or a sign). Here the text
  // starts with 00, so it is read as decimal and the x is not a digit.
  row("zero before the prefix", "Here I am # 00x1", Nothing);
  row("decimal limit", "Here I am # 2147483647", Panel);
  row("above the decimal limit", "Here I am # 2147483648", Nothing);
  row("hexadecimal limit", "Here I am # $FFFFFFFF", Panel);
  // Nine digits, one more than $FFFFFFFF has, yet the value is 1: the limit applies to the digits
  // left after the leading zeros.
  row("hex leading zeros do not count", "Here I am # $000000001", Panel);
  row("above the hexadecimal limit", "Here I am # $100000000", Nothing);
  // The length 17 is 13 bytes up to the 7, the NUL and three letters. Without it the literal would
  // end at the NUL and the row would test nothing new.
  row("nothing after NUL is examined", QByteArray("Here I am # 7\0abc", 17), Panel);
  row("empty lines skipped", "\n\nHere I am\n\nPN 3.1", Controller, "3.1");
  row("line 2 is a lone CR", "Here I am\r\n\r\nPN 3.1\r\n", Panel);
  row("line 1 is a lone CR", "\r\nHere I am\n", Nothing);
  row("leading blank", " Here I am", Nothing);
  row("wrong case", "here I am", Nothing);
  // The byte is 'H' (0x48) with its top bit set, so masking to seven bits would wrongly accept it.
  // The literal is split because the hex escape would otherwise take in the following 'e'.
  row("byte above 0x7F in the prefix",
      "\xC8"
      "ere I am",
      Nothing);
  row("no blank on line 2", "Here I am\nPN", Panel);
  row("controller with empty version", "Here I am\nPN ", Controller);
  row("second blank belongs to the version", "Here I am\nPN  1.0", Controller, " 1.0");
  row("only the first blank separates", "Here I am\nPN 1.0 beta", Controller, "1.0 beta");
  row("marker is case-sensitive", "Here I am\npn 1.0", Panel, "1.0");
  row("marker must start line 2", "Here I am\n PN 1.0", Panel, "PN 1.0");
  row("line 3 ignored", "Here I am\nPN 1.0\nPN 2.0", Controller, "1.0");
  row("high bytes become U+FFFD each", "Here I am\nPN 1.0\xC3\xA9", Controller,
      "1.0" + fffd + fffd);
  row("NUL stays in the version",
      QByteArray("Here I am\nPN 1\0"
                 "2",
                 16),
      Controller, QString("1") + QChar(0) + "2");
  row("own touch-panel probe", "Searching pndk\n", Nothing);
  row("own voice-controller probe", "Searching prln\n", Nothing);
  row("no bytes", "", Nothing);
  row("one line feed", "\n", Nothing);
  row("two line feeds", "\n\n", Nothing);
  row("shorter than the prefix", "Here I a", Nothing);
}

void tst_DiscoveryMessages::parse() {
  QFETCH(QByteArray, datagram);
  QFETCH(int, productLine);
  QFETCH(QString, version);

  const auto reply = ParseDiscoveryReply(Bytes(datagram), u"192.0.2.20");
  // A rejected row has no reply to read, so it must return before the field checks below.
  if (productLine == Nothing) {
    QVERIFY2(!reply.has_value(),
             qPrintable("accepted with version " + QString::fromStdU16String(reply->version)));
    return;
  }
  QVERIFY(reply.has_value());
  QCOMPARE(QString::fromStdU16String(reply->peerIP), QStringLiteral("192.0.2.20"));
  QCOMPARE(static_cast<int>(reply->productLine), productLine);
  QCOMPARE(QString::fromStdU16String(reply->version), version);
  QVERIFY(!QString::fromStdU16String(reply->version).contains(QChar('\n')));
}

void tst_DiscoveryMessages::wholeNumberLimits_data() {
  QTest::addColumn<QByteArray>("number");
  QTest::addColumn<bool>("whole");
  QTest::newRow("zero") << QByteArray("0") << true;
  QTest::newRow("many leading zeros then the limit")
      << QByteArray("0000000000002147483647") << true;
  QTest::newRow("far above the limit does not wrap")
      << QByteArray("99999999999999999999999") << false;
  // Accumulated in 32 bits this would come out as 0xF and pass, so the limit has to be noticed
  // before the value overflows.
  QTest::newRow("hex far above the limit does not wrap")
      << QByteArray("0x1000000000000000F") << false;
  QTest::newRow("0X prefix") << QByteArray("0XfFfFfFfF") << true;
  QTest::newRow("X prefix alone") << QByteArray("X") << false;
  QTest::newRow("0x prefix alone") << QByteArray("0x") << false;
  QTest::newRow("dollar alone") << QByteArray("$") << false;
  QTest::newRow("plus alone") << QByteArray("+") << false;
  QTest::newRow("blanks alone") << QByteArray("   ") << false;
  QTest::newRow("two plus signs") << QByteArray("++1") << false;
  QTest::newRow("blank after the sign") << QByteArray("+ 1") << false;
  QTest::newRow("tab is not a blank") << QByteArray("\t1") << false;
  QTest::newRow("trailing letter") << QByteArray("12a") << false;
  QTest::newRow("hex digit g") << QByteArray("$1g") << false;
  // The literal is split because a backslash followed by 012 would be one octal escape, a line
  // feed, instead of a NUL and two digits.
  QTest::newRow("NUL first: nothing counts") << QByteArray(
                                                    "\0"
                                                    "12",
                                                    3)
                                             << false;
  QTest::newRow("NUL ends the digits") << QByteArray("$ff\0zz", 6) << true;
  QTest::newRow("prefix then leading zeros at the limit") << QByteArray("x00FFFFFFFF") << true;
}

void tst_DiscoveryMessages::wholeNumberLimits() {
  QFETCH(QByteArray, number);
  QFETCH(bool, whole);
  QCOMPARE(IsWholeNumber(Bytes(number)), whole);
  // The same rule decides the reply.
  const QByteArray datagram = "Here I am # " + number + "-Hall";
  // The hyphen ends the number, so "-Hall" takes no part in the verdict, and NUL bytes inside the
  // number survive the concatenation.
  QCOMPARE(ParseDiscoveryReply(Bytes(datagram), u"192.0.2.20").has_value(), whole);
}

void tst_DiscoveryMessages::textConversion() {
  const QByteArray all = [] {
    QByteArray a;
    // All byte values, NUL included: a result of 256 characters shows that each byte gives one
    // character and that NUL does not end the text.
    for (int b = 0; b < 256; ++b) a.append(static_cast<char>(b));
    return a;
  }();
  const std::u16string text = BytesToText(Bytes(all));
  QCOMPARE(text.size(), std::size_t{256});
  for (int b = 0; b < 256; ++b)
    QCOMPARE(static_cast<int>(text[static_cast<std::size_t>(b)]), b < 0x80 ? b : 0xFFFD);

  const TIdBytes sent = TextToBytes(u"Searching pndk\n\u00e9\u4e2d\0x");
  const TIdBytes expected = {'S', 'e', 'a', 'r', 'c', 'h',  'i', 'n', 'g',
                             ' ', 'p', 'n', 'd', 'k', '\n', '?', '?'};
  QCOMPARE(sent, expected);  // the literal ends at its NUL
}

void tst_DiscoveryMessages::sameInputSameResult() {
  const QByteArray datagram = "Here I am # 3-Hall\nPN 2.1\n";
  const auto first = ParseDiscoveryReply(Bytes(datagram), u"FD00:0:0:0:0:0:0:20");
  const auto second = ParseDiscoveryReply(Bytes(datagram), u"FD00:0:0:0:0:0:0:20");
  QVERIFY(first.has_value());
  // Compares the whole replies, so state carried over from the first call into the second would
  // show here.
  QVERIFY(first == second);
  // The address is taken over unchanged.
  QCOMPARE(QString::fromStdU16String(first->peerIP), QStringLiteral("FD00:0:0:0:0:0:0:20"));
}

void tst_DiscoveryMessages::fullSizeDatagram() {
  QByteArray datagram = "Here I am\nPN ";
  datagram.append(QByteArray(8192 - datagram.size(), 'v'));
  QCOMPARE(datagram.size(), 8192);
  const auto reply = ParseDiscoveryReply(Bytes(datagram), u"192.0.2.20");
  QVERIFY(reply.has_value());
  QCOMPARE(reply->version.size(), std::size_t{8192 - 13});
}

QTEST_GUILESS_MAIN(tst_DiscoveryMessages)
#include "tst_discoverymessages.moc"
