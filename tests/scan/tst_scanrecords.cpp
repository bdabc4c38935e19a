// What hadrel-seekwell-scan prints: addresses, labels, escapes and times; each record in text,
// json, json-pretty and csv, byte for byte and read back by a JSON parser and an RFC 4180 reader
// of the test's own; the device book's events over rounds of replies.
#include <QtTest>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include "discovery/Address.h"
#include "discovery/EntryLabel.h"
#include "scan/ScanRecords.h"

using scan::DeviceBook;
using scan::Event;
using scan::OutputFormat;
using scan::Record;
using scan::RecordFormat;

namespace {

QString FromUtf8(const std::string& text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}
QByteArray Bytes(const std::string& text) {
  return QByteArray(text.data(), static_cast<qsizetype>(text.size()));
}
std::u16string U16(const QString& text) { return text.toStdU16String(); }

std::chrono::system_clock::time_point At(qint64 msSinceEpoch) {
  return std::chrono::system_clock::time_point(std::chrono::milliseconds(msSinceEpoch));
}

// 2026-12-17T01:02:03.456Z
const qint64 SampleTime =
    QDateTime(QDate(2026, 12, 17), QTime(1, 2, 3, 456), Qt::UTC).toMSecsSinceEpoch();

const QString Fffd(QChar(0xFFFD));

// A record and what every format must say of it, worked out by hand.
struct Sample {
  const char* name;
  Record record;
  QString address;  // standard form
  QString url;
  QString version;  // as UTF-8 can carry it
  QString time;
  QString addresses;  // standard forms, blank-separated
};

Record MakeRecord(Event event, const QString& peer, ProductLine product, const QString& version,
                  std::optional<std::string> interfaceName, qint64 elapsed, qint64 time) {
  Record record;
  record.event = event;
  record.reply = {U16(peer), product, U16(version)};
  record.interfaceName = std::move(interfaceName);
  record.elapsedMs = elapsed;
  record.time = At(time);
  return record;
}

QList<Sample> Samples() {
  std::u16string surrogates = u"a";
  surrogates += char16_t(0xD800);  // a lone high surrogate
  surrogates += u"b\U0001F600";    // a pair
  surrogates += char16_t(0xDC00);  // a lone low surrogate
  Record lone = MakeRecord(Event::Reply, "192.0.2.23", ProductLine::TouchPanel, {}, "lo", 7, 1);
  lone.reply.version = surrogates;
  // A link-local device, its url with its zone.
  Record linkLocal =
      MakeRecord(Event::Found, "FE80:0:0:0:ABCD:0:0:1", ProductLine::VoiceController,
                 QString("1\r\n2") + QChar(0) + "3" + QChar(0x7F), "-x", 99, SampleTime + 1);
  linkLocal.zone = "-x";

  // A device known by its hardware address, heard over IPv4 and IPv6.
  Record parlino = MakeRecord(Event::Found, "192.0.2.20", ProductLine::VoiceController, "1.0.4",
                              "eth0", 1234, SampleTime);
  parlino.mac = "00:11:22:33:44:55";
  parlino.addresses = {u"192.0.2.20", u"FD00:0:0:0:0:0:0:20"};

  return {
      {"parlino", parlino, "192.0.2.20", "http://192.0.2.20/", "1.0.4", "2026-12-17T01:02:03.456Z",
       "192.0.2.20 fd00::20"},
      {"pandeck over IPv6, no version, no interface",
       MakeRecord(Event::Found, "FD00:0:0:0:0:0:0:20", ProductLine::TouchPanel, "", std::nullopt, 0,
                  0),
       "fd00::20", "http://[fd00::20]/", "", "1970-01-01T00:00:00.000Z", ""},
      {"awkward version",
       MakeRecord(Event::Changed, "192.0.2.21", ProductLine::VoiceController,
                  "1.0,\"b\"\t\x1b" + Fffd + "\\", "Ethernet 2, left", 5, SampleTime),
       "192.0.2.21", "http://192.0.2.21/", "1.0,\"b\"\t\x1b" + Fffd + "\\",
       "2026-12-17T01:02:03.456Z", ""},
      {"formulas",
       MakeRecord(Event::Lost, "192.0.2.22", ProductLine::TouchPanel, "=1+1", "@wan", 60000,
                  SampleTime),
       "192.0.2.22", "http://192.0.2.22/", "=1+1", "2026-12-17T01:02:03.456Z", ""},
      {"line ends and NUL", linkLocal, "fe80::abcd:0:0:1", "http://[fe80::abcd:0:0:1%25-x]/",
       QString("1\r\n2") + QChar(0) + "3" + QChar(0x7F), "2026-12-17T01:02:03.457Z", ""},
      {"lone surrogates", lone, "192.0.2.23", "http://192.0.2.23/",
       "a" + Fffd + "b" + QString::fromUcs4(U"\U0001F600") + Fffd, "1970-01-01T00:00:00.001Z", ""},
  };
}

Sample SampleNamed(const QString& name) {
  for (const Sample& sample : Samples()) {
    if (name == sample.name) return sample;
  }
  qFatal("no sample %s", qPrintable(name));
}

// The text format's escapes undone: \\ \n \r \t \xHH.
QByteArray Unescape(const QByteArray& text) {
  QByteArray out;
  for (qsizetype i = 0; i < text.size(); ++i) {
    if (text[i] != '\\') {
      out += text[i];
      continue;
    }
    const char c = text.at(++i);
    if (c == 'n')
      out += '\n';
    else if (c == 'r')
      out += '\r';
    else if (c == 't')
      out += '\t';
    else if (c == '\\')
      out += '\\';
    else if (c == 'x') {
      out += static_cast<char>(text.mid(i + 1, 2).toInt(nullptr, 16));
      i += 2;
    } else {
      out += "<bad escape>";
    }
  }
  return out;
}

// RFC 4180, strictly: records end with CR LF, a field is quoted or holds no quote, CR or LF, and a
// quote in a quoted field is doubled. Sets `error` on anything else.
QList<QStringList> ReadCsv(const QByteArray& data, QString& error) {
  QList<QStringList> records;
  QStringList record;
  qsizetype i = 0;
  const auto fail = [&](const QString& why) {
    error = QStringLiteral("byte %1: %2").arg(i).arg(why);
    return records;
  };
  while (i < data.size()) {
    QByteArray field;
    if (data[i] == '"') {
      for (++i;; ++i) {
        if (i >= data.size()) return fail("quoted field not closed");
        if (data[i] != '"') {
          field += data[i];
        } else if (i + 1 < data.size() && data[i + 1] == '"') {
          field += '"';
          ++i;
        } else {
          ++i;
          break;
        }
      }
    } else {
      while (i < data.size() && data[i] != ',' && data[i] != '\r' && data[i] != '\n') {
        if (data[i] == '"') return fail("quote in an unquoted field");
        field += data[i++];
      }
    }
    record << QString::fromUtf8(field);
    if (i < data.size() && data[i] == ',') {
      ++i;
      continue;
    }
    if (data.mid(i, 2) != "\r\n") return fail("a record that does not end with CR LF");
    i += 2;
    records << record;
    record.clear();
  }
  if (!record.isEmpty()) return fail("no line end after the last record");
  return records;
}

// As a csv reader must get a field: the text format's escapes (so no control character is left),
// then an apostrophe before what a spreadsheet would take for a formula, at the start or after a
// ';' (where a spreadsheet splitting on semicolons starts a cell).
QString Shown(const QString& field) {
  const QString escaped = FromUtf8(scan::EscapeText(U16(field)));
  QString guarded;
  for (qsizetype k = 0; k < escaped.size(); ++k) {
    if ((k == 0 || escaped[k - 1] == ';') && QStringLiteral("=+-@").contains(escaped[k]))
      guarded += '\'';
    guarded += escaped[k];
  }
  return guarded;
}

const QStringList FieldNames = {"event",     "address", "product",    "version", "url",
                                "interface", "mac",     "elapsed_ms", "time",    "addresses"};

QString ProductText(ProductLine product) {
  return QString::fromStdU16String(std::u16string(ProductName(product)));
}

}  // namespace

class tst_ScanRecords : public QObject {
  Q_OBJECT

 private slots:
  void windowLabel_data();
  void windowLabel();
  void standardAddress_data();
  void standardAddress();
  void rfc3339_data();
  void rfc3339();
  void rfc3339AgreesWithQt();
  void escapeText_data();
  void escapeText();
  void jsonString_data();
  void jsonString();
  void jsonStringParsesBack();
  void csvField_data();
  void csvField();
  void formats_data();
  void formats();
  void textReadsBack();
  void jsonReadsBack_data();
  void jsonReadsBack();
  void csvReadsBack();
  void deviceBook_data();
  void deviceBook();
  void devicesByHardwareAddress_data();
  void devicesByHardwareAddress();
  void warningLimiter_data();
  void warningLimiter();
  void deviceUrlZone_data();
  void deviceUrlZone();
  void groupedNumber_data();
  void groupedNumber();
  void addressOrder();
};

void tst_ScanRecords::windowLabel_data() {
  QTest::addColumn<QString>("peer");
  QTest::addColumn<int>("product");
  QTest::addColumn<QString>("version");
  QTest::addColumn<QString>("label");
  const int panel = static_cast<int>(ProductLine::TouchPanel);
  const int controller = static_cast<int>(ProductLine::VoiceController);
  QTest::newRow("voice controller") << "192.0.2.20" << controller << "1.0.4"
                                    << "192.0.2.20 [Hadrel-Parlino 1.0.4]";
  QTest::newRow("touch panel without version") << "192.0.2.21" << panel << ""
                                               << "192.0.2.21 [Hadrel-Pandeck]";
  QTest::newRow("IPv6 in the endpoint's form") << "FD00:0:0:0:0:0:0:20" << panel << "2.0"
                                               << "FD00:0:0:0:0:0:0:20 [Hadrel-Pandeck 2.0]";
  QTest::newRow("version as it came") << "192.0.2.22" << controller << " 1.0 beta\r"
                                      << "192.0.2.22 [Hadrel-Parlino  1.0 beta\r]";
}

void tst_ScanRecords::windowLabel() {
  QFETCH(QString, peer);
  QFETCH(int, product);
  QFETCH(QString, version);
  QFETCH(QString, label);
  const DiscoveryReply reply{U16(peer), static_cast<ProductLine>(product), U16(version)};
  QCOMPARE(QString::fromStdU16String(EntryLabel(reply)), label);
}

void tst_ScanRecords::standardAddress_data() {
  QTest::addColumn<QString>("windowForm");
  QTest::addColumn<QString>("standard");
  QTest::addColumn<QString>("url");
  const auto row = [](const char* name, const QString& windowForm, const QString& standard,
                      const QString& url) { QTest::newRow(name) << windowForm << standard << url; };
  row("IPv4 stands", "192.0.2.20", "192.0.2.20", "http://192.0.2.20/");
  row("IPv6 run of zeros", "FD00:0:0:0:0:0:0:20", "fd00::20", "http://[fd00::20]/");
  row("unspecified", "0:0:0:0:0:0:0:0", "::", "http://[::]/");
  row("loopback", "0:0:0:0:0:0:0:1", "::1", "http://[::1]/");
  row("run at the end", "FE80:0:0:0:0:0:0:0", "fe80::", "http://[fe80::]/");
  row("longest run wins", "FE80:0:0:0:ABCD:0:0:1", "fe80::abcd:0:0:1",
      "http://[fe80::abcd:0:0:1]/");
  row("longer run later", "1:0:0:2:0:0:0:3", "1:0:0:2::3", "http://[1:0:0:2::3]/");
  row("first of equal runs", "2001:DB8:0:0:1:0:0:1", "2001:db8::1:0:0:1",
      "http://[2001:db8::1:0:0:1]/");
  row("one zero group stays", "2001:DB8:0:1:1:1:1:1", "2001:db8:0:1:1:1:1:1",
      "http://[2001:db8:0:1:1:1:1:1]/");
  row("no zeros, lower case", "ABCD:EF01:2345:6789:ABCD:EF01:2345:6789",
      "abcd:ef01:2345:6789:abcd:ef01:2345:6789",
      "http://[abcd:ef01:2345:6789:abcd:ef01:2345:6789]/");
  row("IPv4-mapped in dotted decimal", "0:0:0:0:0:FFFF:C000:214", "::ffff:192.0.2.20",
      "http://[::ffff:192.0.2.20]/");
  row("IPv4-compatible stays hexadecimal", "0:0:0:0:0:0:C000:214", "::c000:214",
      "http://[::c000:214]/");
  row("already standard", "fd00::20", "fd00::20", "http://[fd00::20]/");
  row("leading zeros dropped", "FD00:0000:0000:0000:0000:0000:0000:0020", "fd00::20",
      "http://[fd00::20]/");
  row("not an address stays", "not-an-address", "not-an-address", "http://not-an-address/");
}

void tst_ScanRecords::standardAddress() {
  QFETCH(QString, windowForm);
  QFETCH(QString, standard);
  QFETCH(QString, url);
  QCOMPARE(FromUtf8(StandardAddress(U16(windowForm))), standard);
  QCOMPARE(FromUtf8(scan::DeviceUrl(U16(windowForm))), url);
}

void tst_ScanRecords::rfc3339_data() {
  QTest::addColumn<qint64>("nanoseconds");
  QTest::addColumn<QString>("text");
  QTest::newRow("epoch") << qint64(0) << "1970-01-01T00:00:00.000Z";
  QTest::newRow("sample") << SampleTime * 1000000 << "2026-12-17T01:02:03.456Z";
  QTest::newRow("milliseconds cut, not rounded")
      << qint64(1234567890999999999) << "2009-02-13T23:31:30.999Z";
  QTest::newRow("a nanosecond before the epoch") << qint64(-1) << "1969-12-31T23:59:59.999Z";
  QTest::newRow("leap day") << qint64(1709164800000) * 1000000 << "2024-02-29T00:00:00.000Z";
  QTest::newRow("last millisecond of a year")
      << qint64(1735689599999) * 1000000 << "2024-12-31T23:59:59.999Z";
}

void tst_ScanRecords::rfc3339() {
  QFETCH(qint64, nanoseconds);
  QFETCH(QString, text);
  const std::chrono::system_clock::time_point time(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(
          std::chrono::nanoseconds(nanoseconds)));
  QCOMPARE(FromUtf8(scan::Rfc3339(time)), text);
}

void tst_ScanRecords::rfc3339AgreesWithQt() {
  // Steps of a prime number of milliseconds from 1950 to 2200: every month, day and hour.
  const qint64 first = QDateTime(QDate(1950, 1, 1), QTime(0, 0), Qt::UTC).toMSecsSinceEpoch();
  const qint64 last = QDateTime(QDate(2200, 1, 1), QTime(0, 0), Qt::UTC).toMSecsSinceEpoch();
  int checked = 0;
  for (qint64 ms = first; ms < last; ms += 7'919'993'377LL) {
    const QString expected =
        QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC).toString("yyyy-MM-dd'T'HH:mm:ss.zzz'Z'");
    QCOMPARE(FromUtf8(scan::Rfc3339(At(ms))), expected);
    ++checked;
  }
  QVERIFY(checked > 900);
}

void tst_ScanRecords::escapeText_data() {
  QTest::addColumn<QString>("text");
  QTest::addColumn<QByteArray>("escaped");
  QString lone = "x";
  lone += QChar(0xDC00);
  QTest::newRow("plain") << "192.0.2.20 [Hadrel-Parlino 1.0]"
                         << QByteArray("192.0.2.20 [Hadrel-Parlino 1.0]");
  QTest::newRow("backslash doubled") << "a\\b" << QByteArray("a\\\\b");
  QTest::newRow("line feed, CR, tab") << "\n\r\t" << QByteArray("\\n\\r\\t");
  QTest::newRow("other control characters") << QString("\x01\x1b\x1f") + QChar(0) + QChar(0x7F)
                                            << QByteArray("\\x01\\x1B\\x1F\\x00\\x7F");
  QTest::newRow("blank and tilde stay") << " ~" << QByteArray(" ~");
  QTest::newRow("U+FFFD as UTF-8") << Fffd + Fffd << QByteArray("\xEF\xBF\xBD\xEF\xBF\xBD");
  QTest::newRow("other letters as UTF-8")
      << QString::fromUtf8("\xC3\xA9\xE4\xB8\xAD") << QByteArray("\xC3\xA9\xE4\xB8\xAD");
  QTest::newRow("pair as one character")
      << QString::fromUcs4(U"\U0001F600") << QByteArray("\xF0\x9F\x98\x80");
  QTest::newRow("lone surrogate") << lone << QByteArray("x\xEF\xBF\xBD");
  QTest::newRow("escape sequence made harmless")
      << "\x1b]0;title\x07" << QByteArray("\\x1B]0;title\\x07");
}

void tst_ScanRecords::escapeText() {
  QFETCH(QString, text);
  QFETCH(QByteArray, escaped);
  QCOMPARE(Bytes(scan::EscapeText(U16(text))), escaped);
}

void tst_ScanRecords::jsonString_data() {
  QTest::addColumn<QString>("text");
  QTest::addColumn<QByteArray>("json");
  QTest::newRow("empty") << "" << QByteArray("\"\"");
  QTest::newRow("quote and backslash") << "a\"b\\c" << QByteArray("\"a\\\"b\\\\c\"");
  QTest::newRow("short escapes") << "\b\f\n\r\t" << QByteArray("\"\\b\\f\\n\\r\\t\"");
  QTest::newRow("other control characters") << QString("\x01\x1f") + QChar(0) + QChar(0x7F)
                                            << QByteArray("\"\\u0001\\u001f\\u0000\\u007f\"");
  QTest::newRow("slash stays") << "a/b" << QByteArray("\"a/b\"");
  QTest::newRow("U+FFFD as UTF-8") << Fffd << QByteArray("\"\xEF\xBF\xBD\"");
  QTest::newRow("pair as one character")
      << QString::fromUcs4(U"\U0001F600") << QByteArray("\"\xF0\x9F\x98\x80\"");
}

void tst_ScanRecords::jsonString() {
  QFETCH(QString, text);
  QFETCH(QByteArray, json);
  QCOMPARE(Bytes(scan::JsonString(U16(text))), json);
}

void tst_ScanRecords::jsonStringParsesBack() {
  // Every code unit up to U+00FF, and some beyond, in one string; a JSON parser reads it back.
  QString text;
  for (char16_t c = 0; c <= 0xFF; ++c) text += QChar(c);
  text += Fffd + QString::fromUcs4(U"\U0001F600") + QChar(0x2028) + QChar(0xFEFF);
  const QByteArray json = "[" + Bytes(scan::JsonString(U16(text))) + "]";
  QJsonParseError error;
  const QJsonDocument document = QJsonDocument::fromJson(json, &error);
  QCOMPARE(error.error, QJsonParseError::NoError);
  QCOMPARE(document.array().at(0).toString(), text);
}

void tst_ScanRecords::csvField_data() {
  QTest::addColumn<QByteArray>("field");
  QTest::addColumn<QByteArray>("csv");
  const auto row = [](const char* name, const QByteArray& field, const QByteArray& csv) {
    QTest::newRow(name) << field << csv;
  };
  row("plain", "Hadrel-Parlino", "Hadrel-Parlino");
  row("empty", "", "");
  row("comma", "a,b", "\"a,b\"");
  row("quotes doubled", "say \"hi\"", "\"say \"\"hi\"\"\"");
  row("semicolon", "a;b", "\"a;b\"");
  row("line feed escaped", "a\nb", "a\\nb");
  row("CR escaped", "a\rb", "a\\rb");
  row("tab escaped", "a\tb", "a\\tb");
  row("backslash doubled", "a\\b", "a\\\\b");
  row("NUL, BEL and DEL escaped", QByteArray("a\0b\x07\x7F", 5), "a\\x00b\\x07\\x7F");
  row("escape sequence made text", "\x1b]8;;http://x\x1b\\", "\"\\x1B]8;;http://x\\x1B\\\\\"");
  row("every control character a text escape", QByteArray("\x01\x1f\x1b", 3), "\\x01\\x1F\\x1B");
  row("UTF-8 stays", "\xEF\xBF\xBD", "\xEF\xBF\xBD");
  row("formula: =", "=SUM(A1)", "\"'=SUM(A1)\"");
  row("formula: +", "+1", "\"'+1\"");
  row("formula: -", "-1", "\"'-1\"");
  row("formula: @", "@A1", "\"'@A1\"");
  row("a leading tab is text", "\tx", "\\tx");
  row("a leading CR is text", "\rx", "\\rx");
  row("formula after a semicolon", "1.0;=HYPERLINK(\"x\")", "\"1.0;'=HYPERLINK(\"\"x\"\")\"");
  row("formula after each semicolon", "=1;+2;x;@3;-", "\"'=1;'+2;x;'@3;'-\"");
  row("formula after a tab: the tab is text", "a\t=1", "a\\t=1");
  row("semicolon at the end", "a;", "\"a;\"");
  row("formula with a quote", "=\"x\"", "\"'=\"\"x\"\"\"");
  row("sign inside stays", "1-2=3", "1-2=3");
  row("apostrophe first stays", "'x", "'x");
}

void tst_ScanRecords::csvField() {
  QFETCH(QByteArray, field);
  QFETCH(QByteArray, csv);
  QCOMPARE(Bytes(scan::CsvField(std::string_view(field.constData(), field.size()))), csv);
}

void tst_ScanRecords::formats_data() {
  QTest::addColumn<int>("format");
  QTest::addColumn<bool>("watching");
  QTest::addColumn<QString>("sample");
  QTest::addColumn<QByteArray>("output");
  const auto row = [](const char* name, OutputFormat format, bool watching, const char* sample,
                      const QByteArray& output) {
    QTest::newRow(name) << static_cast<int>(format) << watching << QString(sample) << output;
  };
  using enum OutputFormat;
  row("text", Text, false, "parlino", "192.0.2.20 [Hadrel-Parlino 1.0.4]\n");
  row("text, watching", Text, true, "parlino", "found 192.0.2.20 [Hadrel-Parlino 1.0.4]\n");
  row("text of IPv6 in the window's form", Text, false,
      "pandeck over IPv6, no version, no interface", "FD00:0:0:0:0:0:0:20 [Hadrel-Pandeck]\n");
  row("text escaped, a change starts with its event", Text, false, "awkward version",
      "changed 192.0.2.21 [Hadrel-Parlino 1.0,\"b\"\\t\\x1B\xEF\xBF\xBD\\\\]\n");
  row("text escaped, watching a change", Text, true, "awkward version",
      "changed 192.0.2.21 [Hadrel-Parlino 1.0,\"b\"\\t\\x1B\xEF\xBF\xBD\\\\]\n");
  row("text, watching a loss", Text, true, "formulas", "lost 192.0.2.22 [Hadrel-Pandeck =1+1]\n");
  row("text, line ends escaped", Text, false, "line ends and NUL",
      "FE80:0:0:0:ABCD:0:0:1 [Hadrel-Parlino 1\\r\\n2\\x003\\x7F]\n");
  row("text of every reply, watching", Text, true, "lone surrogates",
      "reply 192.0.2.23 [Hadrel-Pandeck a\xEF\xBF\xBD"
      "b\xF0\x9F\x98\x80\xEF\xBF\xBD]\n");
  row("json", Json, false, "parlino",
      "{\"event\":\"found\",\"address\":\"192.0.2.20\",\"product\":\"Hadrel-Parlino\","
      "\"version\":\"1.0.4\",\"url\":\"http://192.0.2.20/\",\"interface\":\"eth0\","
      "\"mac\":\"00:11:22:33:44:55\",\"elapsed_ms\":1234,\"time\":\"2026-12-17T01:02:03.456Z\","
      "\"addresses\":[\"192.0.2.20\",\"fd00::20\"]}\n");
  row("json is the same watching", Json, true, "parlino",
      "{\"event\":\"found\",\"address\":\"192.0.2.20\",\"product\":\"Hadrel-Parlino\","
      "\"version\":\"1.0.4\",\"url\":\"http://192.0.2.20/\",\"interface\":\"eth0\","
      "\"mac\":\"00:11:22:33:44:55\",\"elapsed_ms\":1234,\"time\":\"2026-12-17T01:02:03.456Z\","
      "\"addresses\":[\"192.0.2.20\",\"fd00::20\"]}\n");
  row("json of IPv6, no version, no interface", Json, false,
      "pandeck over IPv6, no version, no interface",
      "{\"event\":\"found\",\"address\":\"fd00::20\",\"product\":\"Hadrel-Pandeck\","
      "\"version\":\"\",\"url\":\"http://[fd00::20]/\",\"interface\":null,\"mac\":null,"
      "\"elapsed_ms\":0,\"time\":\"1970-01-01T00:00:00.000Z\",\"addresses\":[]}\n");
  row("json escaped", Json, false, "awkward version",
      "{\"event\":\"changed\",\"address\":\"192.0.2.21\",\"product\":\"Hadrel-Parlino\","
      "\"version\":\"1.0,\\\"b\\\"\\t\\u001b\xEF\xBF\xBD\\\\\",\"url\":\"http://192.0.2.21/\","
      "\"interface\":\"Ethernet 2, "
      "left\",\"mac\":null,\"elapsed_ms\":5,\"time\":\"2026-12-17T01:02:03.456Z\","
      "\"addresses\":[]}\n");
  row("json-pretty", JsonPretty, false, "parlino",
      "{\n"
      "  \"event\": \"found\",\n"
      "  \"address\": \"192.0.2.20\",\n"
      "  \"product\": \"Hadrel-Parlino\",\n"
      "  \"version\": \"1.0.4\",\n"
      "  \"url\": \"http://192.0.2.20/\",\n"
      "  \"interface\": \"eth0\",\n"
      "  \"mac\": \"00:11:22:33:44:55\",\n"
      "  \"elapsed_ms\": 1234,\n"
      "  \"time\": \"2026-12-17T01:02:03.456Z\",\n"
      "  \"addresses\": [\"192.0.2.20\",\"fd00::20\"]\n"
      "}\n");
  row("json-pretty without interface", JsonPretty, true,
      "pandeck over IPv6, no version, no interface",
      "{\n"
      "  \"event\": \"found\",\n"
      "  \"address\": \"fd00::20\",\n"
      "  \"product\": \"Hadrel-Pandeck\",\n"
      "  \"version\": \"\",\n"
      "  \"url\": \"http://[fd00::20]/\",\n"
      "  \"interface\": null,\n"
      "  \"mac\": null,\n"
      "  \"elapsed_ms\": 0,\n"
      "  \"time\": \"1970-01-01T00:00:00.000Z\",\n"
      "  \"addresses\": []\n"
      "}\n");
  row("csv", Csv, false, "parlino",
      "found,192.0.2.20,Hadrel-Parlino,1.0.4,http://192.0.2.20/,eth0,00:11:22:33:44:55,1234,"
      "2026-12-17T01:02:03.456Z,192.0.2.20 fd00::20\r\n");
  row("csv of IPv6, empty fields", Csv, false, "pandeck over IPv6, no version, no interface",
      "found,fd00::20,Hadrel-Pandeck,,http://[fd00::20]/,,,0,1970-01-01T00:00:00.000Z,\r\n");
  row("csv quoted", Csv, false, "awkward version",
      "changed,192.0.2.21,Hadrel-Parlino,\"1.0,\"\"b\"\"\\t\\x1B\xEF\xBF\xBD\\\\\",http://"
      "192.0.2.21/,"
      "\"Ethernet 2, left\",,5,2026-12-17T01:02:03.456Z,\r\n");
  row("csv formula guard", Csv, true, "formulas",
      "lost,192.0.2.22,Hadrel-Pandeck,\"'=1+1\",http://192.0.2.22/,\"'@wan\",,60000,"
      "2026-12-17T01:02:03.456Z,\r\n");
  row("csv line ends quoted", Csv, false, "line ends and NUL",
      "found,fe80::abcd:0:0:1,Hadrel-Parlino,1\\r\\n2\\x003\\x7F,http://[fe80::abcd:0:0:1%25-x]/,"
      "\"'-x\",,99,2026-12-17T01:02:03.457Z,\r\n");
}

void tst_ScanRecords::formats() {
  QFETCH(int, format);
  QFETCH(bool, watching);
  QFETCH(QString, sample);
  QFETCH(QByteArray, output);
  const RecordFormat records(static_cast<OutputFormat>(format), watching);
  QCOMPARE(Bytes(records.Format(SampleNamed(sample).record)), output);
  // Only csv has a header.
  QCOMPARE(Bytes(records.Header()),
           format == static_cast<int>(OutputFormat::Csv)
               ? QByteArray("event,address,product,version,url,interface,mac,elapsed_ms,time,"
                            "addresses\r\n")
               : QByteArray());
}

void tst_ScanRecords::textReadsBack() {
  for (const bool watching : {false, true}) {
    const RecordFormat text(OutputFormat::Text, watching);
    for (const Sample& sample : Samples()) {
      const QByteArray line = Bytes(text.Format(sample.record));
      QVERIFY(line.endsWith('\n'));
      const QByteArray body = line.chopped(1);
      for (const char c : body) {
        const auto b = static_cast<unsigned char>(c);
        QVERIFY2(b >= 0x20 && b != 0x7F, sample.name);  // one line, no control character
      }
      QVERIFY2(QUtf8StringView(body).isValidUtf8(), sample.name);
      QString label = FromUtf8(::ToUtf8(EntryLabel(sample.record.reply)));
      const Event event = sample.record.event;
      if (watching || event == Event::Changed || event == Event::Unrequested)
        label.prepend(FromUtf8(std::string(scan::EventName(sample.record.event))) + ' ');
      QCOMPARE(QString::fromUtf8(Unescape(body)), label);
    }
  }
}

void tst_ScanRecords::jsonReadsBack_data() {
  QTest::addColumn<int>("format");
  QTest::newRow("json") << static_cast<int>(OutputFormat::Json);
  QTest::newRow("json-pretty") << static_cast<int>(OutputFormat::JsonPretty);
}

void tst_ScanRecords::jsonReadsBack() {
  QFETCH(int, format);
  const RecordFormat json(static_cast<OutputFormat>(format), true);
  for (const Sample& sample : Samples()) {
    const QByteArray text = Bytes(json.Format(sample.record));
    QVERIFY(text.endsWith("}\n"));
    if (format == static_cast<int>(OutputFormat::Json)) {
      QCOMPARE(text.count('\n'), 1);
    } else {
      QCOMPARE(text.count('\n'), 12);  // braces and one key a line
      for (const QByteArray& line : text.split('\n').mid(1, 10)) QVERIFY(line.startsWith("  \""));
    }
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(text, &error);
    QVERIFY2(error.error == QJsonParseError::NoError, qPrintable(error.errorString()));
    const QJsonObject object = document.object();
    // The keys, in this order (QJsonObject sorts them: their order is read from the text).
    QCOMPARE(object.size(), FieldNames.size());
    qsizetype previous = -1;
    for (const QString& key : FieldNames) {
      const qsizetype at = text.indexOf("\"" + key.toUtf8() + "\":");
      QVERIFY2(at > previous, qPrintable(key));
      previous = at;
    }
    const Record& record = sample.record;
    QCOMPARE(object["event"].toString(), FromUtf8(std::string(scan::EventName(record.event))));
    QCOMPARE(object["address"].toString(), sample.address);
    QCOMPARE(object["product"].toString(), ProductText(record.reply.productLine));
    QCOMPARE(object["version"].toString(), sample.version);
    QCOMPARE(object["url"].toString(), sample.url);
    if (record.interfaceName) {
      QCOMPARE(object["interface"].toString(), FromUtf8(*record.interfaceName));
    } else {
      QVERIFY(object["interface"].isNull());
    }
    if (record.mac) {
      QCOMPARE(object["mac"].toString(), FromUtf8(*record.mac));
    } else {
      QVERIFY(object["mac"].isNull());
    }
    QCOMPARE(object["elapsed_ms"].toInteger(-1), qint64{record.elapsedMs});
    QCOMPARE(object["time"].toString(), sample.time);
    QStringList addresses;
    for (const QJsonValue& a : object["addresses"].toArray()) addresses << a.toString();
    QCOMPARE(addresses.join(' '), sample.addresses);
  }
}

void tst_ScanRecords::csvReadsBack() {
  const RecordFormat csv(OutputFormat::Csv, false);
  QByteArray document = Bytes(csv.Header());
  const QList<Sample> samples = Samples();
  for (const Sample& sample : samples) document += Bytes(csv.Format(sample.record));

  // No control character but the line ends: nothing a terminal runs, nothing a reader refuses.
  QByteArray body = document;
  body.replace("\r\n", "");
  for (const char c : body) {
    const auto b = static_cast<unsigned char>(c);
    QVERIFY2(b >= 0x20 && b != 0x7F, qPrintable(QStringLiteral("byte 0x%1").arg(b, 2, 16)));
  }

  QString error;
  const QList<QStringList> rows = ReadCsv(document, error);
  QVERIFY2(error.isEmpty(), qPrintable(error));
  QCOMPARE(rows.size(), samples.size() + 1);
  QCOMPARE(rows[0], FieldNames);
  for (qsizetype k = 0; k < samples.size(); ++k) {
    const Record& record = samples[k].record;
    const QStringList expected = {
        FromUtf8(std::string(scan::EventName(record.event))),
        samples[k].address,
        ProductText(record.reply.productLine),
        Shown(samples[k].version),
        samples[k].url,
        Shown(record.interfaceName ? FromUtf8(*record.interfaceName) : QString()),
        record.mac ? FromUtf8(*record.mac) : QString(),
        QString::number(record.elapsedMs),
        samples[k].time,
        samples[k].addresses,
    };
    QCOMPARE(rows[k + 1], expected);
  }
}

void tst_ScanRecords::deviceBook_data() {
  QTest::addColumn<bool>("allReplies");
  QTest::addColumn<QStringList>("steps");
  // Steps:
  //   "20 parlino 1.0 found"  a reply from 192.0.2.20 (v6: FD00:0:0:0:0:0:0:20) of a product with
  //                           a version ("-": none), and the event it must make ("-": none)
  //   "end 2: 20 21"          the round ends with lostAfter 2; 192.0.2.20, then .21, are lost
  //   "devices 2", "knows 20", "forgot 20"
  const auto row = [](const char* name, bool allReplies, const QStringList& steps) {
    QTest::newRow(name) << allReplies << steps;
  };
  row("one record a device", false,
      {"20 parlino 1.0 found", "20 parlino 1.0 -", "21 pandeck 2.0 found", "20 parlino 1.0 -",
       "21 pandeck 2.0 -", "devices 2", "knows 20", "knows 21", "forgot 22"});
  row("a device is its address as written", false,
      {"20 parlino 1.0 found", "v6 parlino 1.0 found", "devices 2"});
  row("changed version, then quiet again", false,
      {"20 parlino 1.0 found", "20 parlino 1.1 changed", "20 parlino 1.1 -",
       "20 parlino 1.0 changed", "20 parlino 1.0 -"});
  row("changed product", false,
      {"20 parlino 1.0 found", "20 pandeck 1.0 changed", "20 pandeck 1.0 -"});
  row("version emptied", false, {"20 parlino 1.0 found", "20 parlino - changed", "20 parlino - -"});
  row("all replies", true,
      {"20 parlino 1.0 found", "20 parlino 1.0 reply", "20 parlino 1.0 reply",
       "20 parlino 2.0 changed", "20 parlino 2.0 reply", "21 pandeck - found", "devices 2"});
  row("lost after one missed round", false,
      {"20 parlino 1.0 found", "21 pandeck 1.0 found", "end 1:",   //
       "20 parlino 1.0 -", "end 1: 21", "devices 1", "forgot 21",  //
       "21 pandeck 1.0 found", "20 parlino 1.0 -", "end 1:",       //
       "end 1: 20 21", "devices 0"});
  row("lost after three, in the order first found", false,
      {"21 pandeck 1.0 found", "20 parlino 1.0 found", "end 3:",  //
       "end 3:",                                                  //
       "end 3:",                                                  //
       "end 3: 21 20", "devices 0"});
  row("an answer keeps a device", false,
      {"20 parlino 1.0 found", "21 pandeck 1.0 found", "end 2:",  //
       "20 parlino 1.0 -", "end 2:",                              //
       "end 2: 21", "knows 20",                                   //
       "end 2: 20"});
  row("a lost device's last reply", false,
      {"20 parlino 1.0 found", "20 parlino 1.1 changed", "end 1:",  //
       "end 1: 20"});
  row("found again after being lost, whatever it says", false,
      {"20 parlino 1.0 found", "end 1:",  //
       "end 1: 20",                       //
       "20 parlino 2.0 found", "20 parlino 2.0 -", "end 1:"});
  row("found again with all replies", true,
      {"20 parlino 1.0 found", "20 parlino 1.0 reply", "end 1:",  //
       "end 1: 20",                                               //
       "20 parlino 1.0 found", "20 parlino 1.0 reply"});
  row("order of finding survives a change", false,
      {"22 parlino 1.0 found", "20 parlino 1.0 found", "22 parlino 2.0 changed", "end 1:",  //
       "end 1: 22 20"});
}

void tst_ScanRecords::deviceBook() {
  QFETCH(bool, allReplies);
  QFETCH(QStringList, steps);
  const auto address = [](const QString& name) {
    return name == "v6" ? QStringLiteral("FD00:0:0:0:0:0:0:20") : "192.0.2." + name;
  };
  DeviceBook book(allReplies);
  // What each device last said, to compare with what a lost one is returned with.
  QMap<QString, DiscoveryReply> said;
  for (const QString& step : steps) {
    const QStringList words = step.split(' ', Qt::SkipEmptyParts);
    if (words[0] == "end:" || words[0] == "end") {
      const unsigned lostAfter = words[1].chopped(1).toUInt();
      QStringList expected = words.mid(2);
      QStringList lost;
      for (const scan::Record& record : book.EndRound(lostAfter)) {
        const DiscoveryReply& reply = record.reply;
        QCOMPARE(record.event, Event::Lost);
        const QString peer = QString::fromStdU16String(reply.peerIP);
        QVERIFY2(reply == said.value(peer), qPrintable(step + ": not the last reply of " + peer));
        lost << peer.section('.', 3);
      }
      QCOMPARE(lost.join(' '), expected.join(' '));
    } else if (words[0] == "devices") {
      QCOMPARE(book.Devices(), static_cast<std::size_t>(words[1].toUInt()));
    } else if (words[0] == "knows" || words[0] == "forgot") {
      QCOMPARE(book.Knows(U16(address(words[1]))), words[0] == "knows");
    } else {
      QCOMPARE(words.size(), 4);
      const ProductLine product =
          words[1] == "parlino" ? ProductLine::VoiceController : ProductLine::TouchPanel;
      const DiscoveryReply reply{U16(address(words[0])), product,
                                 U16(words[2] == "-" ? QString() : words[2])};
      const std::optional<Event> event = book.Answer(reply);
      const QString name = event ? FromUtf8(std::string(scan::EventName(*event))) : "-";
      QVERIFY2(name == words[3], qPrintable(step + ": got " + name));
      if (event && *event != Event::Reply) said[address(words[0])] = reply;
    }
  }
}

void tst_ScanRecords::devicesByHardwareAddress_data() {
  QTest::addColumn<bool>("allReplies");
  QTest::addColumn<QStringList>("steps");
  // Addresses: "20" is 192.0.2.20, "v6:20" FD00:0:0:0:0:0:0:20. Steps:
  //   "20 parlino 1.0 mac=a unasked found =20+v6:20"  a reply (with a hardware address; from a
  //       sender the search did not target), the event it must make ("-": none), and the record's
  //       addresses (optional)
  //   "devices N", "knows 20", "forgot 20", "end N: 20 21" as in deviceBook
  //   "inventory 20/changed/1.1/20+v6:20 21/found/1.0/21"  --sort's rows: address, event, version,
  //       addresses
  const auto row = [](const char* name, bool allReplies, const QStringList& steps) {
    QTest::newRow(name) << allReplies << steps;
  };
  row("IPv4 and IPv6 of one mac are one device", false,
      {"20 parlino 1.0 mac=a found =20", "v6:20 parlino 1.0 mac=a -", "devices 1", "knows v6:20",
       "inventory 20/found/1.0/20+v6:20"});
  row("with every reply, the second address is a reply of the same device", true,
      {"20 parlino 1.0 mac=a found =20", "v6:20 parlino 1.0 mac=a reply =20+v6:20", "devices 1"});
  row("without a mac each address is a device", false,
      {"20 parlino 1.0 found", "v6:20 parlino 1.0 found", "devices 2"});
  row("two macs are two devices", false,
      {"20 parlino 1.0 mac=a found", "21 parlino 1.0 mac=b found", "v6:20 parlino 1.0 mac=b -",
       "devices 2", "inventory 20/found/1.0/20 21/found/1.0/21+v6:20"});
  row("a mac learnt later ties the addresses", false,
      {"20 parlino 1.0 found =20", "20 parlino 1.0 mac=a -", "v6:20 parlino 1.0 mac=a -",
       "devices 1", "inventory 20/found/1.0/20+v6:20"});
  row("an unrequested sender counts for nothing", false,
      {"52 parlino 1.0 unasked -", "52 parlino 1.0 unasked -", "devices 0", "forgot 52",
       "20 parlino 1.0 found", "devices 1", "inventory 20/found/1.0/20"});
  row("unrequested replies listed, each, with every reply", true,
      {"52 parlino 1.0 unasked unrequested", "52 parlino 1.0 unasked unrequested", "devices 0",
       "forgot 52", "inventory"});
  row("the untargeted IPv6 address of a targeted device counts with it", false,
      {"20 parlino 1.0 mac=a found", "v6:20 parlino 1.0 mac=a unasked -", "devices 1",
       "knows v6:20", "inventory 20/found/1.0/20+v6:20"});
  row("unrequested first, then its targeted address: found there, with both", false,
      {"v6:20 parlino 1.0 mac=a unasked -", "devices 0", "20 parlino 1.0 mac=a found =20+v6:20",
       "devices 1", "inventory 20/found/1.0/20+v6:20"});
  row("an unrequested sender without a mac does not join a device", false,
      {"20 parlino 1.0 mac=a found", "v6:20 parlino 1.0 unasked -", "devices 1", "forgot v6:20"});
  row("inventory: one row a device, its last reply, changed once changed", false,
      {"21 pandeck 1.0 found", "20 parlino 1.0 found", "20 parlino 1.1 changed", "20 parlino 1.1 -",
       "20 parlino 1.0 changed", "21 pandeck 1.0 -",
       "inventory 20/changed/1.0/20 21/found/1.0/21"});
  row("a change over the other address is a change of the device", false,
      {"20 parlino 1.0 mac=a found", "v6:20 parlino 2.0 mac=a changed =20+v6:20",
       "inventory 20/changed/2.0/20+v6:20"});
  row("inventory: ordered by address, IPv4 before IPv6, numerically", false,
      {"v6:20 parlino 1.0 found", "21 pandeck 1.0 found", "9 parlino 1.0 found",
       "inventory 9/found/1.0/9 21/found/1.0/21 v6:20/found/1.0/v6:20"});
  row("inventory after a loss: the lost device is left out, both its addresses", false,
      {"20 parlino 1.0 mac=a found", "21 pandeck 1.0 found", "v6:20 parlino 1.0 mac=a -",
       "end 1:", "21 pandeck 1.0 -", "end 1: 20", "inventory 21/found/1.0/21"});
  row("a lost device takes both addresses", false,
      {"20 parlino 1.0 mac=a found", "v6:20 parlino 1.0 mac=a -", "end 1:", "end 1: 20",
       "forgot v6:20", "forgot 20", "devices 0", "v6:20 parlino 1.0 mac=a found =v6:20"});
}

void tst_ScanRecords::devicesByHardwareAddress() {
  QFETCH(bool, allReplies);
  QFETCH(QStringList, steps);
  const auto address = [](const QString& name) {
    return name.startsWith("v6:") ? "FD00:0:0:0:0:0:0:" + name.mid(3) : "192.0.2." + name;
  };
  const auto shortName = [](const std::u16string& peer) {
    const QString text = QString::fromStdU16String(peer);
    return text.startsWith("FD00:") ? "v6:" + text.section(':', 7) : text.section('.', 3);
  };
  const auto names = [&](const std::vector<std::u16string>& addresses) {
    QStringList list;
    for (const auto& a : addresses) list << shortName(a);
    return list.join('+');
  };
  DeviceBook book(allReplies);
  for (const QString& step : steps) {
    QStringList words = step.split(' ', Qt::SkipEmptyParts);
    if (words[0] == "end") {
      QStringList lost;
      for (const Record& record : book.EndRound(words[1].chopped(1).toUInt()))
        lost << shortName(record.reply.peerIP);
      QCOMPARE(lost.join(' '), words.mid(2).join(' '));
    } else if (words[0] == "devices") {
      QCOMPARE(book.Devices(), static_cast<std::size_t>(words[1].toUInt()));
    } else if (words[0] == "knows" || words[0] == "forgot") {
      QVERIFY2(book.Knows(U16(address(words[1]))) == (words[0] == "knows"), qPrintable(step));
    } else if (words[0] == "inventory") {
      QStringList rows;
      for (const Record& record : book.Inventory()) {
        rows << shortName(record.reply.peerIP) + "/" +
                    FromUtf8(std::string(scan::EventName(record.event))) + "/" +
                    QString::fromStdU16String(record.reply.version) + "/" + names(record.addresses);
      }
      QCOMPARE(rows.join(' '), words.mid(1).join(' '));
    } else {
      Record record;
      record.reply = {
          U16(address(words[0])),
          words[1] == "parlino" ? ProductLine::VoiceController : ProductLine::TouchPanel,
          U16(words[2])};
      bool requested = true;
      QString wantedAddresses;
      QString wanted;
      for (const QString& word : words.mid(3)) {
        if (word.startsWith("mac=")) {
          record.mac = word.mid(4).toStdString();
        } else if (word == "unasked") {
          requested = false;
        } else if (word.startsWith('=')) {
          wantedAddresses = word.mid(1);
        } else {
          wanted = word;
        }
      }
      const std::optional<Record> made = book.Answer(record, requested);
      const QString name = made ? FromUtf8(std::string(scan::EventName(made->event))) : "-";
      QVERIFY2(name == wanted, qPrintable(step + ": got " + name));
      if (made) {
        QCOMPARE(made->reply.peerIP, record.reply.peerIP);  // the reply's own record
        if (!wantedAddresses.isEmpty()) QCOMPARE(names(made->addresses), wantedAddresses);
      }
    }
  }
}

void tst_ScanRecords::warningLimiter_data() {
  QTest::addColumn<QStringList>("warnings");  // "changed 192.0.2.20 told", "failed x counted"
  QTest::addColumn<QStringList>("summary");
  QTest::newRow("none") << QStringList() << QStringList();
  QTest::newRow("one of each sender told, nothing more")
      << QStringList{"changed 192.0.2.20 told", "changed 192.0.2.21 told", "failed a told"}
      << QStringList();
  QTest::newRow("a repeat counted, in the singular")
      << QStringList{"changed 192.0.2.20 told", "changed 192.0.2.20 counted"}
      << QStringList{"... and 1 more changed reply (one warning per sender)"};
  QTest::newRow("kinds apart: a change and a failure of one sender are both told")
      << QStringList{"changed 192.0.2.20 told", "failed 192.0.2.20 told",
                     "failed 192.0.2.20 counted", "failed 192.0.2.20 counted",
                     "changed 192.0.2.20 counted"}
      << QStringList{"... and 1 more changed reply (one warning per sender)",
                     "... and 2 more failed receives (one warning per sender)"};
  QTest::newRow("no sender is a sender of its own")
      << QStringList{"failed - told", "failed - counted", "failed 192.0.2.9 told"}
      << QStringList{"... and 1 more failed receive (one warning per sender)"};
}

void tst_ScanRecords::warningLimiter() {
  QFETCH(QStringList, warnings);
  QFETCH(QStringList, summary);
  scan::WarningLimiter limiter;
  for (const QString& warning : warnings) {
    const QStringList words = warning.split(' ');
    const auto kind = words[0] == "changed" ? scan::WarningLimiter::Kind::Changed
                                            : scan::WarningLimiter::Kind::ReceiveFailed;
    const std::string sender = words[1] == "-" ? std::string() : words[1].toStdString();
    QVERIFY2(limiter.First(kind, sender) == (words[2] == "told"), qPrintable(warning));
  }
  QStringList lines;
  for (const std::string& line : limiter.Summary()) lines << FromUtf8(line);
  QCOMPARE(lines, summary);
}

void tst_ScanRecords::deviceUrlZone_data() {
  QTest::addColumn<QString>("address");
  QTest::addColumn<QString>("zone");
  QTest::addColumn<QString>("url");
  const auto row = [](const char* name, const char* address, const char* zone, const char* url) {
    QTest::newRow(name) << QString(address) << QString(zone) << QString(url);
  };
  row("link-local with its zone", "FE80:0:0:0:0:0:0:1", "eth0", "http://[fe80::1%25eth0]/");
  row("the top of fe80::/10", "FEBF:0:0:0:0:0:0:1", "eth0", "http://[febf::1%25eth0]/");
  row("other characters percent-encoded", "FE80:0:0:0:0:0:0:1", "Ethernet 2%",
      "http://[fe80::1%25Ethernet%202%25]/");
  row("unreserved characters stay", "FE80:0:0:0:0:0:0:1", "a-b.c_d~9",
      "http://[fe80::1%25a-b.c_d~9]/");
  row("link-local without a zone", "FE80:0:0:0:0:0:0:1", "", "http://[fe80::1]/");
  row("site-local fec0:: is no link-local", "FEC0:0:0:0:0:0:0:1", "eth0", "http://[fec0::1]/");
  row("unique local takes no zone", "FD00:0:0:0:0:0:0:20", "eth0", "http://[fd00::20]/");
  row("IPv4 takes no zone", "192.0.2.20", "eth0", "http://192.0.2.20/");
}

void tst_ScanRecords::deviceUrlZone() {
  QFETCH(QString, address);
  QFETCH(QString, zone);
  QFETCH(QString, url);
  QCOMPARE(FromUtf8(scan::DeviceUrl(U16(address), zone.toStdString())), url);
}

void tst_ScanRecords::groupedNumber_data() {
  QTest::addColumn<quint64>("count");
  QTest::addColumn<QString>("text");
  QTest::newRow("0") << quint64{0} << "0";
  QTest::newRow("999") << quint64{999} << "999";
  QTest::newRow("1000") << quint64{1000} << "1 000";
  QTest::newRow("1937") << quint64{1937} << "1 937";
  QTest::newRow("123456") << quint64{123456} << "123 456";
  QTest::newRow("12345678") << quint64{12345678} << "12 345 678";
}

void tst_ScanRecords::groupedNumber() {
  QFETCH(quint64, count);
  QFETCH(QString, text);
  QCOMPARE(FromUtf8(scan::GroupedNumber(count)), text);
}

void tst_ScanRecords::addressOrder() {
  const QStringList sorted = {
      "10.0.0.2",
      "10.0.0.10",
      "192.0.2.9",
      "192.0.2.20",
      "255.255.255.255",
      "0:0:0:0:0:0:0:1",
      "0:0:0:0:0:FFFF:A00:1",  // IPv4-mapped: still IPv6
      "FD00:0:0:0:0:0:0:9",
      "FD00:0:0:0:0:0:0:20",
      "fd00::20",  // the same address: after the other text
      "FE80:0:0:0:0:0:0:1",
      "",  // not addresses: last, by their text
      "host",
  };
  std::vector<std::u16string> addresses;
  for (const QString& address : sorted) addresses.push_back(U16(address));
  std::reverse(addresses.begin(), addresses.end());
  std::rotate(addresses.begin(), addresses.begin() + 5, addresses.end());
  std::sort(addresses.begin(), addresses.end(), scan::AddressLess);
  QStringList result;
  for (const auto& address : addresses) result << QString::fromStdU16String(address);
  QCOMPARE(result, sorted);

  // A strict weak order: irreflexive, asymmetric, transitive.
  for (const auto& a : addresses) {
    QVERIFY(!scan::AddressLess(a, a));
    for (const auto& b : addresses) {
      if (scan::AddressLess(a, b)) QVERIFY(!scan::AddressLess(b, a));
      for (const auto& c : addresses) {
        if (scan::AddressLess(a, b) && scan::AddressLess(b, c)) QVERIFY(scan::AddressLess(a, c));
      }
    }
  }
}

QTEST_GUILESS_MAIN(tst_ScanRecords)
#include "tst_scanrecords.moc"
