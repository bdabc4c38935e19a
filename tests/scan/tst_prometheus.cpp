// -o prometheus: the devices of a search in Prometheus' text format, read back by a reader of the
// test's own that follows the format's description (comments, samples, label escapes), not the
// program's writer.
#include <QtTest>

#include "scan/Prometheus.h"

using scan::Event;
using scan::Record;

namespace {

struct Sample {
  QString name;
  QList<QPair<QString, QString>> labels;  // in the order written
  QString value;
};

struct Exposition {
  QMap<QString, QString> help;
  QMap<QString, QString> type;
  QList<Sample> samples;
  QString error;  // empty: the text is well formed
};

bool NameChar(QChar c, bool first) {
  return c == '_' || c == ':' || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
         (!first && c >= '0' && c <= '9');
}

// The text format: lines ending with LF; "# HELP name text", "# TYPE name type" before a family's
// samples; "name{label="value",...} value"; in label values \\ \" and \n are the only escapes and
// a raw line feed cannot occur.
Exposition Read(const QByteArray& bytes) {
  Exposition e;
  const QString text = QString::fromUtf8(bytes);
  if (!text.endsWith('\n')) {
    e.error = "no line feed at the end";
    return e;
  }
  const QStringList lines = text.chopped(1).split('\n');
  for (int number = 1; const QString& line : lines) {
    const auto fail = [&](const QString& why) {
      e.error = QStringLiteral("line %1: %2: %3").arg(number).arg(why, line);
    };
    ++number;
    if (line.startsWith("# HELP ") || line.startsWith("# TYPE ")) {
      const QString rest = line.mid(7);
      const qsizetype blank = rest.indexOf(' ');
      if (blank <= 0) return fail("a comment without its text"), e;
      const QString name = rest.left(blank);
      QMap<QString, QString>& map = line.startsWith("# HELP ") ? e.help : e.type;
      if (map.contains(name)) return fail("said twice"), e;
      for (const Sample& s : e.samples)
        if (s.name == name) return fail("after the family's samples"), e;
      map[name] = rest.mid(blank + 1);
      continue;
    }
    if (line.startsWith('#')) continue;
    Sample sample;
    qsizetype i = 0;
    while (i < line.size() && NameChar(line[i], i == 0)) sample.name += line[i++];
    if (sample.name.isEmpty()) return fail("no metric name"), e;
    if (i < line.size() && line[i] == '{') {
      ++i;
      while (i < line.size() && line[i] != '}') {
        QString label;
        while (i < line.size() && NameChar(line[i], label.isEmpty())) label += line[i++];
        if (label.isEmpty() || line.mid(i, 2) != "=\"") return fail("a label without =\""), e;
        i += 2;
        QString value;
        for (;; ++i) {
          if (i >= line.size()) return fail("a label value not closed"), e;
          if (line[i] == '"') break;
          if (line[i] == '\\') {
            const QChar next = i + 1 < line.size() ? line[i + 1] : QChar();
            if (next == '\\' || next == '"') {
              value += next;
            } else if (next == 'n') {
              value += '\n';
            } else {
              return fail("an escape the format does not have"), e;
            }
            ++i;
          } else {
            value += line[i];
          }
        }
        ++i;
        sample.labels.append({label, value});
        if (i < line.size() && line[i] == ',') ++i;
      }
      if (i >= line.size()) return fail("labels not closed"), e;
      ++i;
    }
    if (i >= line.size() || line[i] != ' ') return fail("no blank before the value"), e;
    sample.value = line.mid(i + 1);
    bool number_ = false;
    sample.value.toDouble(&number_);
    if (!number_) return fail("a value that is no number"), e;
    if (!e.type.contains(sample.name) || !e.help.contains(sample.name))
      return fail("a sample before its family's HELP and TYPE"), e;
    e.samples << sample;
  }
  return e;
}

Record Device(const char* peer, ProductLine product, const QString& version,
              std::optional<std::string> interfaceName, std::optional<std::string> mac) {
  Record record;
  record.event = Event::Found;
  record.reply = {QString(peer).toStdU16String(), product, version.toStdU16String()};
  record.interfaceName = std::move(interfaceName);
  record.mac = std::move(mac);
  return record;
}

const std::chrono::system_clock::time_point Ended{std::chrono::milliseconds(1798743334542)};

}  // namespace

class tst_Prometheus : public QObject {
  Q_OBJECT

 private slots:
  void readsBack_data();
  void readsBack();
  void exactText();
  void noDevices();
};

void tst_Prometheus::readsBack_data() {
  QTest::addColumn<QString>("version");
  QTest::addColumn<QString>("shown");  // the label value read back
  QTest::newRow("plain") << "1.0.4"
                         << "1.0.4";
  QTest::newRow("empty") << ""
                         << "";
  QTest::newRow("quote") << "1\"2"
                         << "1\"2";
  QTest::newRow("backslash, as text shows it") << "a\\b"
                                               << "a\\\\b";
  QTest::newRow("line feed, as text shows it") << "a\nb"
                                               << "a\\nb";
  QTest::newRow("control characters, as text shows them")
      << QString("\x1b]0;x\x07") + QChar(0) + QChar(0x7F) << "\\x1B]0;x\\x07\\x00\\x7F";
  QTest::newRow("braces, comma, equals") << "a},b=\"c\"{"
                                         << "a},b=\"c\"{";
  QTest::newRow("not ASCII") << QString::fromUtf8("\xC3\xA9") + QChar(0xFFFD)
                             << QString::fromUtf8("\xC3\xA9") + QChar(0xFFFD);
  QTest::newRow("a comment's look") << "# TYPE x counter"
                                    << "# TYPE x counter";
}

void tst_Prometheus::readsBack() {
  QFETCH(QString, version);
  QFETCH(QString, shown);
  const std::vector<Record> devices = {
      Device("192.0.2.20", ProductLine::VoiceController, version, "eth0", "00:11:22:aa:bb:cc"),
      Device("FD00:0:0:0:0:0:0:21", ProductLine::TouchPanel, "2.3", std::nullopt, std::nullopt),
  };
  const QByteArray text = QByteArray::fromStdString(
      scan::PrometheusText(devices, {std::chrono::milliseconds(3002), Ended}));
  const Exposition e = Read(text);
  QVERIFY2(e.error.isEmpty(), qPrintable(e.error + "\n" + text));
  for (const char* family : {"hadrel_seekwell_device_info", "hadrel_seekwell_devices",
                             "hadrel_seekwell_search_duration_seconds",
                             "hadrel_seekwell_last_search_timestamp_seconds"}) {
    QCOMPARE(e.type.value(family), QStringLiteral("gauge"));
    QVERIFY2(!e.help.value(family).isEmpty(), family);
  }
  QCOMPARE(e.samples.size(), 5);
  using Labels = QList<QPair<QString, QString>>;
  QCOMPARE(e.samples[0].name, "hadrel_seekwell_device_info");
  QCOMPARE(e.samples[0].labels, (Labels{{"address", "192.0.2.20"},
                                        {"mac", "00:11:22:aa:bb:cc"},
                                        {"product", "Hadrel-Parlino"},
                                        {"version", shown},
                                        {"interface", "eth0"}}));
  QCOMPARE(e.samples[0].value, "1");
  QCOMPARE(e.samples[1].labels, (Labels{{"address", "fd00::21"},
                                        {"mac", ""},
                                        {"product", "Hadrel-Pandeck"},
                                        {"version", "2.3"},
                                        {"interface", ""}}));
  QCOMPARE(e.samples[2].name, "hadrel_seekwell_devices");
  QCOMPARE(e.samples[2].value, "2");
  QCOMPARE(e.samples[3].name, "hadrel_seekwell_search_duration_seconds");
  QCOMPARE(e.samples[3].value.toDouble(), 3.002);
  QCOMPARE(e.samples[4].name, "hadrel_seekwell_last_search_timestamp_seconds");
  QCOMPARE(e.samples[4].value, "1798743334.542");
  // Nothing a terminal would run, and one sample a line.
  for (const char c : text) QVERIFY(static_cast<unsigned char>(c) >= 0x20 || c == '\n');
}

void tst_Prometheus::exactText() {
  const QByteArray text = QByteArray::fromStdString(scan::PrometheusText(
      {Device("192.0.2.20", ProductLine::VoiceController, "1.0.4", "eth0", std::nullopt)},
      {std::chrono::milliseconds(16), Ended}));
  const QList<QByteArray> lines = text.split('\n');
  QCOMPARE(lines.size(), 13);  // 4 families of HELP, TYPE and a sample, and the last line feed
  QCOMPARE(lines[2],
           "hadrel_seekwell_device_info{address=\"192.0.2.20\",mac=\"\","
           "product=\"Hadrel-Parlino\",version=\"1.0.4\",interface=\"eth0\"} 1");
  QCOMPARE(lines[5], "hadrel_seekwell_devices 1");
  QCOMPARE(lines[8], "hadrel_seekwell_search_duration_seconds 0.016");
  QCOMPARE(lines[11], "hadrel_seekwell_last_search_timestamp_seconds 1798743334.542");
  QCOMPARE(lines[12], "");
}

void tst_Prometheus::noDevices() {
  const QByteArray text =
      QByteArray::fromStdString(scan::PrometheusText({}, {std::chrono::milliseconds(2000), Ended}));
  const Exposition e = Read(text);
  QVERIFY2(e.error.isEmpty(), qPrintable(e.error));
  QCOMPARE(e.samples.size(), 3);
  QCOMPARE(e.samples[0].name, "hadrel_seekwell_devices");
  QCOMPARE(e.samples[0].value, "0");
  QVERIFY(e.type.contains("hadrel_seekwell_device_info"));
}

QTEST_GUILESS_MAIN(tst_Prometheus)
#include "tst_prometheus.moc"
