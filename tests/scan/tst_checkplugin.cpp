// hadrel-seekwell-scan --check: the threshold ranges of the Monitoring Plugins guidelines, the
// state they make of a number of devices, and the plugin's output lines.
#include <QtTest>

#include <cmath>

#include "scan/CheckPlugin.h"

using scan::CheckFacts;
using scan::CheckState;
using scan::Range;

namespace {

std::optional<Range> RangeOf(const QString& text) { return scan::ParseRange(text.toStdString()); }

}  // namespace

class tst_CheckPlugin : public QObject {
  Q_OBJECT

 private slots:
  void alerts_data();
  void alerts();
  void notRanges_data();
  void notRanges();
  void state_data();
  void state();
  void report_data();
  void report();
  void unknown();
};

void tst_CheckPlugin::alerts_data() {
  QTest::addColumn<QString>("range");
  QTest::addColumn<QString>("alerting");  // the values of -2, -1, 0, 1, ... 25 that raise the alert
  // The guidelines' forms: "10" is 0..10, "10:" 10 and more, "~:10" up to 10, "10:20" between,
  // "@10:20" inside; the ends belong to the range.
  const auto values = [](auto alerts) {
    QStringList list;
    for (int v = -2; v <= 25; ++v)
      if (alerts(v)) list << QString::number(v);
    return list.join(' ');
  };
  QTest::newRow("10: outside 0..10") << "10" << values([](int v) { return v < 0 || v > 10; });
  QTest::newRow("10: below 10") << "10:" << values([](int v) { return v < 10; });
  QTest::newRow("~:10: above 10") << "~:10" << values([](int v) { return v > 10; });
  QTest::newRow("10:20: outside 10..20")
      << "10:20" << values([](int v) { return v < 10 || v > 20; });
  QTest::newRow("@10:20: inside 10..20")
      << "@10:20" << values([](int v) { return v >= 10 && v <= 20; });
  QTest::newRow("0: never below zero here") << "0:" << values([](int v) { return v < 0; });
  QTest::newRow("@0:0: exactly nobody") << "@0:0" << values([](int v) { return v == 0; });
  QTest::newRow("@~:3: three or fewer") << "@~:3" << values([](int v) { return v <= 3; });
  QTest::newRow("~: never") << "~:" << QString();
  QTest::newRow("@~: always") << "@~:" << values([](int) { return true; });
  QTest::newRow("negative start") << "-1:1" << values([](int v) { return v < -1 || v > 1; });
  QTest::newRow("decimals") << "1.5:2.5" << values([](int v) { return v != 2; });
  QTest::newRow("explicit zero start") << "0:10" << values([](int v) { return v < 0 || v > 10; });
}

void tst_CheckPlugin::alerts() {
  QFETCH(QString, range);
  QFETCH(QString, alerting);
  const std::optional<Range> parsed = RangeOf(range);
  QVERIFY(parsed);
  QCOMPARE(QString::fromStdString(parsed->text), range);
  QStringList got;
  for (int v = -2; v <= 25; ++v)
    if (parsed->Alerts(v)) got << QString::number(v);
  QCOMPARE(got.join(' '), alerting);
}

void tst_CheckPlugin::notRanges_data() {
  QTest::addColumn<QString>("text");
  for (const char* text : {"",    ":",    "@",    "~",    "x",   "10:5",  "@20:10",
                           "1:~", "~~:1", "1::2", "1:2:", "+1",  "1e2",   "1.",
                           ".5",  "1,5",  " 1",   "1 ",   "@@1", "10:-1", "--1"})
    QTest::newRow(text[0] != '\0' ? text : "empty") << QString(text);
}

void tst_CheckPlugin::notRanges() {
  QFETCH(QString, text);
  QVERIFY(!RangeOf(text));
}

void tst_CheckPlugin::state_data() {
  QTest::addColumn<int>("devices");
  QTest::addColumn<int>("expect");  // 0: none
  QTest::addColumn<QString>("warning");
  QTest::addColumn<QString>("critical");
  QTest::addColumn<int>("state");
  QTest::addColumn<QString>("criticalInForce");
  const auto row = [](const char* name, int devices, int expect, const char* warning,
                      const char* critical, CheckState state, const char* inForce) {
    QTest::newRow(name) << devices << expect << QString(warning) << QString(critical)
                        << static_cast<int>(state) << QString(inForce);
  };
  using enum CheckState;
  row("nobody answered", 0, 0, "", "", Critical, "1:");
  row("one answered", 1, 0, "", "", Ok, "1:");
  row("fewer than expected", 1, 2, "", "", Critical, "2:");
  row("as many as expected", 2, 2, "", "", Ok, "2:");
  row("more than expected", 3, 2, "", "", Ok, "2:");
  row("warning range", 11, 12, "12:", "10:", Warning, "10:");
  row("critical wins over warning", 9, 12, "12:", "10:", Critical, "10:");
  row("within both", 12, 12, "12:", "10:", Ok, "10:");
  row("critical given: expect only counts", 1, 12, "", "1:", Ok, "1:");
  row("too many: ~:5", 6, 0, "", "~:5", Critical, "~:5");
  row("warning without critical, nobody", 0, 0, "3:", "", Critical, "1:");
  row("warning without critical, a few", 2, 0, "3:", "", Warning, "1:");
}

void tst_CheckPlugin::state() {
  QFETCH(int, devices);
  QFETCH(int, expect);
  QFETCH(QString, warning);
  QFETCH(QString, critical);
  QFETCH(int, state);
  QFETCH(QString, criticalInForce);
  CheckFacts facts;
  facts.devices = static_cast<std::size_t>(devices);
  if (expect != 0) facts.expect = static_cast<unsigned>(expect);
  if (!warning.isEmpty()) facts.warning = RangeOf(warning);
  if (!critical.isEmpty()) facts.critical = RangeOf(critical);
  QCOMPARE(static_cast<int>(scan::CheckStateOf(facts)), state);
  QCOMPARE(QString::fromStdString(scan::CriticalRange(facts).text), criticalInForce);
}

void tst_CheckPlugin::report_data() {
  QTest::addColumn<int>("devices");
  QTest::addColumn<int>("expect");
  QTest::addColumn<QString>("warning");
  QTest::addColumn<QString>("critical");
  QTest::addColumn<double>("seconds");
  QTest::addColumn<QStringList>("silent");
  QTest::addColumn<QString>("nobody");
  QTest::addColumn<QString>("report");
  const auto row = [](const char* name, int devices, int expect, const char* warning,
                      const char* critical, double seconds, const QStringList& silent,
                      const char* nobody, const char* report) {
    QTest::newRow(name) << devices << expect << QString(warning) << QString(critical) << seconds
                        << silent << QString(nobody) << QString(report);
  };
  row("all there", 12, 12, "10:", "8:", 0.016, {}, "",
      "SEEKWELL OK - 12 of 12 devices answered | devices=12;10:;8:;0; time=0.016s;;;0;\n");
  row("a target missing", 1, 2, "", "", 2.5, {"192.0.2.99"}, "",
      "SEEKWELL CRITICAL - 1 of 2 devices answered | devices=1;;2:;0; time=2.500s;;;0;\n"
      "no answer from 192.0.2.99\n");
  row("one device, no expect", 1, 0, "", "", 1, {}, "",
      "SEEKWELL OK - 1 device answered | devices=1;;1:;0; time=1.000s;;;0;\n");
  row("a warning", 11, 12, "12:", "10:", 3.0004, {"hall-panel"}, "",
      "SEEKWELL WARNING - 11 of 12 devices answered | devices=11;12:;10:;0; time=3.000s;;;0;\n"
      "no answer from hall-panel\n");
  row("nobody, and why", 0, 0, "", "", 3, {"198.51.100.0/24: 254 of 254 hosts"},
      "nobody answered: listened 3 s after probing 254 hosts",
      "SEEKWELL CRITICAL - 0 devices answered | devices=0;;1:;0; time=3.000s;;;0;\n"
      "no answer from 198.51.100.0/24: 254 of 254 hosts\n"
      "nobody answered: listened 3 s after probing 254 hosts\n");
  row("no '|' but the one before the data", 0, 0, "", "", 1, {}, "a | b\nc",
      "SEEKWELL CRITICAL - 0 devices answered | devices=0;;1:;0; time=1.000s;;;0;\n"
      "a / b c\n");
}

void tst_CheckPlugin::report() {
  QFETCH(int, devices);
  QFETCH(int, expect);
  QFETCH(QString, warning);
  QFETCH(QString, critical);
  QFETCH(double, seconds);
  QFETCH(QStringList, silent);
  QFETCH(QString, nobody);
  QFETCH(QString, report);
  CheckFacts facts;
  facts.devices = static_cast<std::size_t>(devices);
  if (expect != 0) facts.expect = static_cast<unsigned>(expect);
  if (!warning.isEmpty()) facts.warning = RangeOf(warning);
  if (!critical.isEmpty()) facts.critical = RangeOf(critical);
  facts.seconds = seconds;
  for (const QString& target : silent) facts.silentTargets.push_back(target.toStdString());
  facts.nobodyAnswered = nobody.toStdString();
  const QString text = QString::fromStdString(scan::CheckReport(facts));
  QCOMPARE(text, report);
  // The guidelines' form of the first line: "SERVICE STATE - text | label=value[UOM];warn;crit;
  // min;max ...".
  const QRegularExpression status(
      "^SEEKWELL (OK|WARNING|CRITICAL|UNKNOWN) - [^|\n]+ \\| "
      "(?:[a-z]+=[0-9.]+s?;[^; ]*;[^; ]*;[^; ]*;[^; ]* ?)+\n");
  QVERIFY2(status.match(text).hasMatch() && status.match(text).capturedStart() == 0,
           qPrintable(text));
  QCOMPARE(text.count('|'), 1);
}

void tst_CheckPlugin::unknown() {
  QCOMPARE(QString::fromStdString(scan::UnknownReport("UDP port 2198 is held by x (process 1)")),
           "SEEKWELL UNKNOWN - UDP port 2198 is held by x (process 1)\n");
  QCOMPARE(QString::fromStdString(scan::UnknownReport("two\nlines | pipe")),
           "SEEKWELL UNKNOWN - two lines / pipe\n");
}

QTEST_GUILESS_MAIN(tst_CheckPlugin)
#include "tst_checkplugin.moc"
