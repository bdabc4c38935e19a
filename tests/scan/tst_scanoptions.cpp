// hadrel-seekwell-scan's command line, row by row: arguments to the options they make or to the
// exact message that refuses them; the help and the option list that the manual page and the
// completion follow. The targets themselves are tst_targets'.
#include <QtTest>

#include <set>

#include "scan/ScanOptions.h"

using scan::Options;
using scan::OutputFormat;
using scan::Target;
using scan::UsageError;

namespace {

std::vector<std::string> StdArguments(const QStringList& arguments) {
  std::vector<std::string> result;
  for (const QString& argument : arguments) result.push_back(argument.toStdString());
  return result;
}

QString Joined(const std::vector<std::string>& texts) {
  QStringList list;
  for (const auto& text : texts) list << QString::fromStdString(text);
  return list.join(',');
}

// Every field of `options` that differs from a default Options, in the order of the struct:
// "watch interval=2500ms lost-after=2". Empty: the defaults.
QString Describe(const Options& o) {
  const Options d;
  QStringList parts;
  const auto flag = [&](bool value, bool defaultValue, const char* name) {
    if (value != defaultValue) parts << name;
  };
  const auto number = [&](auto value, auto defaultValue, const char* name, const char* unit = "") {
    if (value != defaultValue) parts << QStringLiteral("%1=%2%3").arg(name).arg(value).arg(unit);
  };
  flag(o.help, d.help, "help");
  flag(o.showVersion, d.showVersion, "version");
  flag(o.listInterfaces, d.listInterfaces, "list-interfaces");
  flag(o.watch, d.watch, "watch");
  if (!o.targets.empty()) {
    std::vector<std::string> texts;
    for (const Target& target : o.targets) texts.push_back(target.text);
    parts << "targets=" + Joined(texts);
  }
  if (!o.targetFiles.empty()) parts << "files=" + Joined(o.targetFiles);
  if (!o.interfaces.empty()) parts << "interfaces=" + Joined(o.interfaces);
  number(o.retries, d.retries, "retries");
  number(o.timeout.count(), d.timeout.count(), "timeout", "ms");
  if (o.expect) parts << QStringLiteral("expect=%1").arg(*o.expect);
  number(o.rate, d.rate, "rate");
  number(o.interval.count(), d.interval.count(), "interval", "ms");
  number(o.lostAfter, d.lostAfter, "lost-after");
  if (o.output != d.output) {
    const char* const words[] = {"text", "json", "json-pretty", "csv", "prometheus"};
    parts << QStringLiteral("output=%1").arg(words[static_cast<int>(o.output)]);
  }
  flag(o.header, d.header, "no-header");
  flag(o.sort, d.sort, "sort");
  flag(o.allReplies, d.allReplies, "all-replies");
  flag(o.quiet, d.quiet, "quiet");
  flag(o.verbose, d.verbose, "verbose");
  flag(o.check, d.check, "check");
  // A range as its fields: [@]start..end, "~" and "inf" for the open ends.
  const auto range = [&](const std::optional<scan::Range>& r, const char* name) {
    if (!r) return;
    parts << QStringLiteral("%1=%2%3..%4 (%5)")
                 .arg(name, r->inside ? "@" : "",
                      r->fromMinusInfinity ? QStringLiteral("~") : QString::number(r->start),
                      r->toInfinity ? QStringLiteral("inf") : QString::number(r->end),
                      QString::fromStdString(r->text));
  };
  range(o.warning, "warning");
  range(o.critical, "critical");
  if (o.outputFile) parts << "output-file=" + QString::fromStdString(*o.outputFile);
  return parts.join(' ');
}

// The message ParseOptions refuses `arguments` with; empty: accepted.
QString Refusal(const QStringList& arguments) {
  try {
    scan::ParseOptions(StdArguments(arguments));
  } catch (const UsageError& error) {
    return QString::fromStdString(error.what());
  }
  return {};
}

// "-t, --timeout=SECONDS", "    --expect=N": an option as the help lists it.
QString HelpTerm(const scan::OptionName& option) {
  QString term = option.shortName != 0 ? QStringLiteral("-%1, ").arg(option.shortName)
                                       : QStringLiteral("    ");
  term += QString::fromUtf8(option.longName.data(), static_cast<qsizetype>(option.longName.size()));
  if (!option.value.empty())
    term +=
        '=' + QString::fromUtf8(option.value.data(), static_cast<qsizetype>(option.value.size()));
  return term;
}

}  // namespace

class tst_ScanOptions : public QObject {
  Q_OBJECT

 private slots:
  void defaults();
  void accepted_data();
  void accepted();
  void refused_data();
  void refused();
  void optionNames();
  void helpListsEveryOption();
  void versionText();
  void asksForCheck_data();
  void asksForCheck();
  void tableIsWired_data();
  void tableIsWired();
};

void tst_ScanOptions::defaults() {
  const Options o = scan::ParseOptions({});
  QCOMPARE(o.retries, 1u);
  QCOMPARE(o.timeout.count(), 2000);
  QVERIFY(!o.expect.has_value());
  QCOMPARE(o.rate, 500u);
  QCOMPARE(o.interval.count(), 10000);
  QCOMPARE(o.lostAfter, 3u);
  QCOMPARE(static_cast<int>(o.output), static_cast<int>(OutputFormat::Text));
  QVERIFY(o.header);
  QVERIFY(o.targets.empty() && o.targetFiles.empty() && o.interfaces.empty());
  QVERIFY(!o.help && !o.showVersion && !o.listInterfaces && !o.watch && !o.sort && !o.allReplies &&
          !o.quiet && !o.verbose);
  QCOMPARE(Describe(o), QString());
}

void tst_ScanOptions::accepted_data() {
  QTest::addColumn<QStringList>("arguments");
  QTest::addColumn<QString>("parsed");  // Describe() of the result

  const auto row = [](const char* name, const QStringList& arguments, const char* parsed) {
    QTest::newRow(name) << arguments << QString(parsed);
  };
  // Spelling.
  row("no arguments", {}, "");
  row("bundled flags", {"-qv"}, "quiet verbose");
  row("short value attached", {"-t5"}, "timeout=5000ms");
  row("short value next", {"-t", "0.5"}, "timeout=500ms");
  row("bundle ending in a value", {"-qt2.25"}, "timeout=2250ms quiet");
  row("bundle with the value next", {"-vr", "3"}, "retries=3 verbose");
  row("long value after =", {"--retry=0"}, "retries=0");
  row("long value next", {"--retry", "10"}, "retries=10");
  row("long value next looks like an option", {"--interface", "-x"}, "interfaces=-x");
  row("short value next looks like an option", {"-i", "--sort"}, "interfaces=--sort");
  row("unambiguous prefix", {"--time=1.5"}, "timeout=1500ms");
  row("prefix with the value next", {"--exp", "4"}, "expect=4");
  row("prefix of a flag", {"--all"}, "all-replies");
  row("prefix as long as it takes", {"--interf=eth0"}, "interfaces=eth0");
  row("options and operands mix", {"192.0.2.20", "-j", "host.example", "--sort"},
      "targets=192.0.2.20,host.example output=json sort");
  row("-- ends the options", {"-v", "--", "192.0.2.1"}, "targets=192.0.2.1 verbose");
  row("-- after the operands", {"192.0.2.1", "--"}, "targets=192.0.2.1");
  // Values.
  row("interfaces in order, repeats collapse", {"-i", "eth1", "-ieth0", "--interface=eth1"},
      "interfaces=eth1,eth0");
  row("interface name with blanks", {"--interface", "Ethernet 2"}, "interfaces=Ethernet 2");
  row("files in order, standard input", {"-f", "a.txt", "--file=-", "-fb.txt"},
      "files=a.txt,-,b.txt");
  row("files with operands", {"-f", "hosts", "192.0.2.0/30"}, "targets=192.0.2.0/30 files=hosts");
  row("retry at most 10", {"-r10"}, "retries=10");
  row("whole numbers are decimal despite leading zeros", {"--retry=007"}, "retries=7");
  row("timeout at least a millisecond", {"-t", "0.001"}, "timeout=1ms");
  row("timeout at most an hour", {"-t", "3600"}, "timeout=3600000ms");
  row("timeout with trailing zeros", {"-t", "1.5000"}, "timeout=1500ms");
  row("timeout without a whole part", {"-t", ".25"}, "timeout=250ms");
  row("timeout with a bare point", {"-t", "3."}, "timeout=3000ms");
  row("expect limits", {"--expect=1000000"}, "expect=1000000");
  row("expect one", {"--expect", "1"}, "expect=1");
  row("rate limits", {"--rate=1"}, "rate=1");
  row("rate at most a million", {"--rate=1000000"}, "rate=1000000");
  row("output text is the default", {"-o", "text"}, "");
  row("output json", {"--output=json"}, "output=json");
  row("output json-pretty", {"-ojson-pretty"}, "output=json-pretty");
  row("output csv without header", {"--output", "csv", "-H"}, "output=csv no-header");
  row("-j then -o: the last counts", {"-j", "-o", "csv"}, "output=csv");
  row("-o then -j: the last counts", {"-o", "csv", "-j"}, "output=json");
  row("all replies", {"--all-replies"}, "all-replies");
  // Watching.
  row("watch with its options", {"-w", "--interval=0.1", "--lost-after=1"},
      "watch interval=100ms lost-after=1");
  row("watch limits", {"--watch", "--interval", "86400", "--lost-after", "1000"},
      "watch interval=86400000ms lost-after=1000");
  row("watch before its options", {"--interval=2.5", "--lost-after=2", "-w"},
      "watch interval=2500ms lost-after=2");
  row("watch through interfaces, every reply", {"-w", "-i", "eth0", "--all-replies", "-v"},
      "watch interfaces=eth0 all-replies verbose");
  row("watch targets", {"-w", "192.0.2.0/24", "-j"}, "watch targets=192.0.2.0/24 output=json");
  // The other modes.
  row("list interfaces", {"--list-interfaces"}, "list-interfaces");
  row("list interfaces as json, of one", {"--list-interfaces", "-j", "-i", "eth0"},
      "list-interfaces interfaces=eth0 output=json");
  row("help", {"-h"}, "help");
  row("help answers whatever follows", {"--help", "--bogus", "fd00::1"}, "help");
  row("help in a bundle", {"-vh", "-x"}, "help verbose");
  row("version", {"-V"}, "version");
  row("version by prefix", {"--vers"}, "version");
  row("version before conflicting options", {"--version", "-w", "--sort"}, "version");
  // Monitoring.
  row("check alone", {"--check"}, "check");
  row("check with expect and targets", {"--check", "--expect=2", "192.0.2.20", "192.0.2.21"},
      "targets=192.0.2.20,192.0.2.21 expect=2 check");
  row("check range: 10 is 0 to 10", {"--check", "--warning=10"}, "check warning=0..10 (10)");
  row("check range: 10: is 10 and more", {"--check", "--critical=10:"},
      "check critical=10..inf (10:)");
  row("check range: ~:10 is up to 10", {"--check", "--warning", "~:10"},
      "check warning=~..10 (~:10)");
  row("check range: 10:20", {"--check", "--critical=10:20"}, "check critical=10..20 (10:20)");
  row("check range: @10:20 inside", {"--check", "--warning=@10:20"},
      "check warning=@10..20 (@10:20)");
  row("check range: negative and decimal", {"--check", "--warning=-1.5:2.25"},
      "check warning=-1.5..2.25 (-1.5:2.25)");
  row("check range: start equal to end", {"--check", "--critical=@0:0"},
      "check critical=@0..0 (@0:0)");
  row("check with its options before it", {"--warning=5:", "--critical=2:", "--check", "-t1"},
      "timeout=1000ms check warning=5..inf (5:) critical=2..inf (2:)");
  row("check by prefix", {"--che", "-v"}, "verbose check");
  row("prometheus", {"-o", "prometheus"}, "output=prometheus");
  row("output file", {"--output-file=/tmp/devices.prom", "-o", "prometheus"},
      "output=prometheus output-file=/tmp/devices.prom");
  row("output file of csv in a watch", {"-w", "-o", "csv", "--output-file", "site.csv"},
      "watch output=csv output-file=site.csv");
  row("--out is --output, though --output-file begins alike", {"--out=csv"}, "output=csv");
  row("--output-f is --output-file", {"--output-f=x"}, "output-file=x");
}

void tst_ScanOptions::accepted() {
  QFETCH(QStringList, arguments);
  QFETCH(QString, parsed);
  Options options;
  try {
    options = scan::ParseOptions(StdArguments(arguments));
  } catch (const UsageError& error) {
    QFAIL(qPrintable("refused: " + QString::fromStdString(error.what())));
  }
  QCOMPARE(Describe(options), parsed);
}

void tst_ScanOptions::refused_data() {
  QTest::addColumn<QStringList>("arguments");
  QTest::addColumn<QString>("message");

  const auto row = [](const char* name, const QStringList& arguments, const QString& message) {
    QTest::newRow(name) << arguments << message;
  };
  // Names.
  row("unknown long option", {"--colour"}, "unknown option '--colour'");
  row("unknown short option", {"-x"}, "unknown option '-x'");
  row("unknown option in a bundle", {"-qx"}, "unknown option '-x'");
  row("short names are case-sensitive", {"-J"}, "unknown option '-J'");
  row("long names are case-sensitive", {"--JSON"}, "unknown option '--JSON'");
  row("longer than the name", {"--jsonx"}, "unknown option '--jsonx'");
  row("nothing after the dashes", {"--=5"}, "unknown option '--'");
  row("error before help", {"--bogus", "--help"}, "unknown option '--bogus'");
  row("ambiguous prefix", {"--l"}, "option '--l' is ambiguous: --list-interfaces or --lost-after");
  row("ambiguous longer prefix", {"--inter=eth0"},
      "option '--inter' is ambiguous: --interface or --interval");
  row("ambiguous flag prefix", {"--ver"}, "option '--ver' is ambiguous: --verbose or --version");
  // Values.
  row("long option without its value", {"--timeout"}, "--timeout needs a value (SECONDS)");
  row("prefix without its value", {"--out"}, "--output needs a value (FORMAT)");
  row("short option without its value", {"-o"}, "--output needs a value (FORMAT)");
  row("bundle ending without the value", {"-qi"}, "--interface needs a value (NAME)");
  row("flag given a value", {"--watch=yes"}, "--watch takes no value");
  row("flag prefix given a value", {"--no-h=1"}, "--no-header takes no value");
  row("empty interface name", {"-i", ""}, "--interface: the interface name is empty");
  row("empty file name", {"--file="}, "--file: the file name is empty");
  const QString retry = " is not a whole number from 0 to 10";
  row("retry above 10", {"--retry=11"}, "--retry: '11'" + retry);
  row("retry negative", {"-r", "-1"}, "--retry: '-1'" + retry);
  row("retry with a sign", {"-r+1"}, "--retry: '+1'" + retry);
  row("retry with a blank", {"--retry= 1"}, "--retry: ' 1'" + retry);
  row("retry with decimals", {"--retry=1.5"}, "--retry: '1.5'" + retry);
  row("retry empty", {"--retry="}, "--retry: ''" + retry);
  row("retry far too big", {"-r", "99999999999999999999999"},
      "--retry: '99999999999999999999999'" + retry);
  row("expect zero", {"--expect=0"}, "--expect: '0' is not a whole number from 1 to 1000000");
  row("expect above a million", {"--expect=1000001"},
      "--expect: '1000001' is not a whole number from 1 to 1000000");
  row("rate zero", {"--rate", "0"}, "--rate: '0' is not a whole number from 1 to 1000000");
  row("lost-after zero", {"-w", "--lost-after=0"},
      "--lost-after: '0' is not a whole number from 1 to 1000");
  row("lost-after above 1000", {"-w", "--lost-after=1001"},
      "--lost-after: '1001' is not a whole number from 1 to 1000");
  const QString timeout = " is not a number of seconds from 0.001 to 3600";
  row("timeout zero", {"-t0"}, "--timeout: '0'" + timeout);
  row("timeout below a millisecond", {"-t", "0.0005"}, "--timeout: '0.0005'" + timeout);
  row("timeout finer than a millisecond", {"-t", "1.0005"}, "--timeout: '1.0005'" + timeout);
  row("timeout above an hour", {"-t", "3600.001"}, "--timeout: '3600.001'" + timeout);
  row("timeout far above", {"-t", "100000000000000000000"},
      "--timeout: '100000000000000000000'" + timeout);
  row("timeout negative", {"-t", "-1"}, "--timeout: '-1'" + timeout);
  row("timeout with an exponent", {"-t", "1e3"}, "--timeout: '1e3'" + timeout);
  row("timeout with a decimal comma", {"-t", "1,5"}, "--timeout: '1,5'" + timeout);
  row("timeout as a bare point", {"-t", "."}, "--timeout: '.'" + timeout);
  row("timeout with a unit", {"-t", "5s"}, "--timeout: '5s'" + timeout);
  row("timeout infinite", {"-t", "inf"}, "--timeout: 'inf'" + timeout);
  row("timeout empty", {"--timeout="}, "--timeout: ''" + timeout);
  row("interval below a tenth", {"-w", "--interval=0.099"},
      "--interval: '0.099' is not a number of seconds from 0.1 to 86400");
  row("interval above a day", {"-w", "--interval=86400.5"},
      "--interval: '86400.5' is not a number of seconds from 0.1 to 86400");
  const QString notRange = " is not a range ([@]START:END, such as 10, 10:, ~:10, 10:20 or @10:20)";
  row("range start above its end", {"--check", "--warning=20:10"}, "--warning: '20:10'" + notRange);
  row("range empty", {"--check", "--critical="}, "--critical: ''" + notRange);
  row("range of a colon alone", {"--check", "--critical=:"}, "--critical: ':'" + notRange);
  row("range with ~ as its end", {"--check", "--warning=1:~"}, "--warning: '1:~'" + notRange);
  row("range with a word", {"--check", "--warning=ten"}, "--warning: 'ten'" + notRange);
  row("range with an exponent", {"--check", "--warning=1e3"}, "--warning: '1e3'" + notRange);
  row("range with two colons", {"--check", "--warning=1:2:3"}, "--warning: '1:2:3'" + notRange);
  row("range with a bare point", {"--check", "--warning=1.:2"}, "--warning: '1.:2'" + notRange);
  row("range with @ twice", {"--check", "--warning=@@1:2"}, "--warning: '@@1:2'" + notRange);
  row("warning without check", {"--warning=10:"}, "--warning only applies with --check");
  row("critical without check", {"--critical", "1:"}, "--critical only applies with --check");
  row("check with watch", {"--check", "-w"}, "--watch cannot be used with --check");
  row("check with quiet", {"-q", "--check"}, "--quiet cannot be used with --check");
  row("check with an output format", {"--check", "-o", "csv"},
      "--output cannot be used with --check");
  row("check with json", {"--check", "-j"}, "--json cannot be used with --check");
  row("check with sort", {"--check", "--sort"}, "--sort cannot be used with --check");
  row("check with an output file", {"--check", "--output-file=x"},
      "--output-file cannot be used with --check");
  row("check with list-interfaces", {"--check", "--list-interfaces"},
      "--list-interfaces cannot be used with --check");
  row("empty output file", {"--output-file="}, "--output-file: the file name is empty");
  row("list-interfaces as prometheus", {"--list-interfaces", "-o", "prometheus"},
      "--list-interfaces prints text, json, json-pretty or csv, not prometheus");
  row("list-interfaces into a file", {"--list-interfaces", "--output-file=x"},
      "--list-interfaces cannot be used with --output-file");
  row("ambiguous with the new options", {"--wa"},
      "option '--wa' is ambiguous: --watch or --warning");
  const QString formats = " is not one of text, json, json-pretty, csv, prometheus";
  row("unknown output format", {"--output=xml"}, "--output: 'xml'" + formats);
  row("output format in capitals", {"-o", "JSON"}, "--output: 'JSON'" + formats);
  row("output format abbreviated", {"-ojs"}, "--output: 'js'" + formats);
  row("output format empty", {"--output="}, "--output: ''" + formats);
  row("output format with control characters", {"-o", "a\x1b[0m"},
      "--output: 'a\\x1B[0m'" + formats);
  // Combinations.
  row("interval without watch", {"--interval=5"}, "--interval only applies with --watch");
  row("lost-after without watch", {"--lost-after", "2"}, "--lost-after only applies with --watch");
  row("expect with watch", {"-w", "--expect=2"}, "--expect cannot be used with --watch");
  row("sort with watch", {"--sort", "--watch"}, "--sort cannot be used with --watch");
  row("quiet with watch", {"-wq"}, "--quiet cannot be used with --watch");
  row("watch-only options reported first", {"--sort", "--interval=5"},
      "--interval only applies with --watch");
  row("first of the options given", {"-w", "-q", "--sort"}, "--quiet cannot be used with --watch");
  const QString broadcastOnly =
      "--interface only applies to the broadcast search (not with TARGET or --file)";
  row("interface with a target", {"-i", "eth0", "192.0.2.1"}, broadcastOnly);
  row("interface with a target file", {"--file=hosts", "-i", "eth0"}, broadcastOnly);
  row("list interfaces with a target", {"--list-interfaces", "192.0.2.1"},
      "--list-interfaces takes no TARGET");
  row("list interfaces with a target file", {"--list-interfaces", "-f", "-"},
      "--list-interfaces cannot be used with --file");
  // Operands: the targets' own messages (tst_targets' table has them all).
  row("IPv6 target", {"fd00::20"},
      "target 'fd00::20': IPv6 targets are not supported (use an IPv4 address, a host name or "
      "NETWORK/PREFIX)");
  row("network too large", {"-j", "10.0.0.0/15"},
      "target '10.0.0.0/15': a network has at most 65534 hosts (a /16); a /15 has 131070");
  row("-- makes an option an operand", {"--", "-q"},
      "target '-q': a part of a host name does not start or end with a hyphen");
  row("a lone dash is an operand", {"-"},
      "target '-': a part of a host name does not start or end with a hyphen");
  row("empty operand", {""},
      "an empty target (expected an IPv4 address, a host name or NETWORK/PREFIX)");
  row("second target wrong", {"192.0.2.1", "a b"},
      "target 'a b': a host name holds only letters, digits, hyphens and dots");
}

void tst_ScanOptions::refused() {
  QFETCH(QStringList, arguments);
  QFETCH(QString, message);
  QCOMPARE(Refusal(arguments), message);
}

void tst_ScanOptions::optionNames() {
  // The options the manual page and the completion document: a change here is a change of the
  // program's interface.
  QStringList names;
  for (const auto& option : scan::OptionNames()) {
    QString entry = HelpTerm(option).trimmed();
    if (!option.words.empty()) {
      QStringList words;
      for (const auto word : option.words)
        words << QString::fromUtf8(word.data(), static_cast<qsizetype>(word.size()));
      entry += " {" + words.join('|') + '}';
    }
    names << entry;
  }
  const QStringList expected = {
      "-i, --interface=NAME",
      "-f, --file=FILE",
      "--rate=N",
      "--list-interfaces",
      "-r, --retry=N",
      "-t, --timeout=SECONDS",
      "--expect=N",
      "-w, --watch",
      "--interval=SECONDS",
      "--lost-after=N",
      "-o, --output=FORMAT {text|json|json-pretty|csv|prometheus}",
      "-j, --json",
      "-H, --no-header",
      "--sort",
      "--all-replies",
      "-q, --quiet",
      "-v, --verbose",
      "--check",
      "--warning=RANGE",
      "--critical=RANGE",
      "--output-file=FILE",
      "-h, --help",
      "-V, --version",
  };
  QCOMPARE(names, expected);

  // Each name is taken by the parser as itself: whole, it is no prefix of another.
  for (const auto& option : scan::OptionNames()) {
    QStringList spellings = {
        QString::fromUtf8(option.longName.data(), static_cast<qsizetype>(option.longName.size()))};
    if (option.shortName != 0) spellings << QStringLiteral("-%1").arg(option.shortName);
    for (const QString& spelling : spellings) {
      QStringList arguments = {spelling};
      if (!option.value.empty()) {
        arguments << (option.words.empty()
                          ? QStringLiteral("1")
                          : QString::fromUtf8(option.words.front().data(),
                                              static_cast<qsizetype>(option.words.front().size())));
      }
      const QString refusal = Refusal(arguments);
      QVERIFY2(!refusal.startsWith("unknown") && !refusal.contains("ambiguous"),
               qPrintable(spelling + ": " + refusal));
    }
  }
}

void tst_ScanOptions::helpListsEveryOption() {
  const QString help = QString::fromStdString(scan::HelpText());
  QVERIFY(help.startsWith("Usage: hadrel-seekwell-scan [OPTION]... [TARGET]...\n"));
  QVERIFY(help.endsWith('\n'));
  for (const auto& option : scan::OptionNames()) {
    // "  -t, --timeout=SECONDS" at the start of a line, its description after at least a blank.
    const QRegularExpression entry("\n  " + QRegularExpression::escape(HelpTerm(option)) + "[ \n]");
    QVERIFY2(help.contains(entry), qPrintable(HelpTerm(option)));
    for (const auto word : option.words) {
      QVERIFY2(help.contains(QString::fromUtf8(word.data(), static_cast<qsizetype>(word.size()))),
               word.data());
    }
  }
  // Every exit status the program has.
  for (const char* status :
       {"\n  0  ", "\n  1  ", "\n  2  ", "\n  3  ", "\n  4  ", "\n  5  ", "\n  129  ",
        "\n  130, 143  ", "\n  141  ", "\nWith --check: 0 OK, 1 WARNING, 2 CRITICAL, 3 UNKNOWN"})
    QVERIFY2(help.contains(status), status);
  // It fits a terminal of 80 columns and holds no tab.
  for (const QString& line : help.split('\n')) {
    QVERIFY2(line.size() <= 79, qPrintable(line));
    QVERIFY2(!line.contains('\t'), qPrintable(line));
  }
}

void tst_ScanOptions::versionText() {
  const QString version = QString::fromStdString(scan::VersionText());
  QVERIFY2(version.startsWith("hadrel-seekwell-scan (Hadrel-Seekwell) " SEEKWELL_VERSION "\n"),
           qPrintable(version));
  QVERIFY(version.contains("Copyright"));
  QVERIFY(version.endsWith('\n'));
  for (const QString& line : version.split('\n')) QVERIFY2(line.size() <= 79, qPrintable(line));
}

void tst_ScanOptions::asksForCheck_data() {
  QTest::addColumn<QStringList>("arguments");
  QTest::addColumn<bool>("check");
  QTest::newRow("no arguments") << QStringList() << false;
  QTest::newRow("--check") << QStringList{"-t", "1", "--check"} << true;
  QTest::newRow("--check with a wrong option") << QStringList{"--check", "--bogus"} << true;
  QTest::newRow("abbreviated") << QStringList{"--che"} << true;
  QTest::newRow("with a value, wrongly") << QStringList{"--check=1"} << true;
  QTest::newRow("--c is ambiguous") << QStringList{"--c"} << false;
  QTest::newRow("--critical is not --check") << QStringList{"--critical=1:"} << false;
  QTest::newRow("after --, a target") << QStringList{"--", "--check"} << false;
  QTest::newRow("as an option's value") << QStringList{"-i", "x", "--check"} << true;
}

void tst_ScanOptions::asksForCheck() {
  QFETCH(QStringList, arguments);
  QFETCH(bool, check);
  QCOMPARE(scan::AsksForCheck(StdArguments(arguments)), check);
}

void tst_ScanOptions::tableIsWired_data() {
  // Each option of the table, as the help lists it, and an abbreviation of it.
  QTest::addColumn<QString>("term");
  QTest::addColumn<QString>("abbreviation");
  QTest::addColumn<QString>("value");  // one it takes; empty: a flag
  const auto row = [](const char* term, const char* abbreviation, const char* value) {
    QTest::newRow(term) << QString(term) << QString(abbreviation) << QString(value);
  };
  row("-i, --interface=NAME", "--interf", "eth0");
  row("-f, --file=FILE", "--fi", "hosts");
  row("    --rate=N", "--ra", "7");
  row("    --list-interfaces", "--li", "");
  row("-r, --retry=N", "--ret", "3");
  row("-t, --timeout=SECONDS", "--ti", "1.5");
  row("    --expect=N", "--ex", "2");
  row("-w, --watch", "--wat", "");
  row("    --interval=SECONDS", "--interv", "5");
  row("    --lost-after=N", "--lo", "2");
  row("-o, --output=FORMAT", "--out", "csv");
  row("-j, --json", "--j", "");
  row("-H, --no-header", "--n", "");
  row("    --sort", "--so", "");
  row("    --all-replies", "--al", "");
  row("-q, --quiet", "--q", "");
  row("-v, --verbose", "--verb", "");
  row("    --check", "--ch", "");
  row("    --warning=RANGE", "--war", "10:");
  row("    --critical=RANGE", "--cr", "5:");
  row("    --output-file=FILE", "--output-f", "out.txt");
  row("-h, --help", "--he", "");
  row("-V, --version", "--vers", "");
}

void tst_ScanOptions::tableIsWired() {
  QFETCH(QString, term);
  QFETCH(QString, abbreviation);
  QFETCH(QString, value);
  const QString shortName = term.startsWith('-') ? term.left(2) : QString();
  const QString longName = term.mid(4).section('=', 0, 0);

  // The help lists it, a description after it.
  const QString help = QString::fromStdString(scan::HelpText());
  QVERIFY2(help.contains(QRegularExpression("\n  " + QRegularExpression::escape(term) + "[ \n]")),
           qPrintable(term));

  // The completion offers it as typed: a long one that takes a value with its '='.
  const QStringList offered =
      QString::fromStdString(scan::CompletionScript("@OPTIONS@")).split(' ');
  QVERIFY2(offered.contains(longName + (value.isEmpty() ? "" : "=")), qPrintable(longName));
  if (!shortName.isEmpty()) QVERIFY2(offered.contains(shortName), qPrintable(shortName));
  const QString shortValues = QString::fromStdString(scan::CompletionScript("@SHORT_VALUES@"));
  if (!shortName.isEmpty())
    QCOMPARE(shortValues.contains(shortName.mid(1) + longName), !value.isEmpty());

  // The parser takes its short name and its abbreviation as the option itself: the same options,
  // or the same refusal where the option alone does not apply.
  const auto outcome = [&](const QString& spelling) {
    QStringList arguments = {spelling};
    if (!value.isEmpty()) arguments << value;
    try {
      return Describe(scan::ParseOptions(StdArguments(arguments)));
    } catch (const UsageError& error) {
      return "refused: " + QString::fromStdString(error.what());
    }
  };
  const QString whole = outcome(longName);
  QVERIFY2(!whole.contains("unknown") && !whole.contains("ambiguous"), qPrintable(whole));
  QCOMPARE(outcome(abbreviation), whole);
  if (!shortName.isEmpty()) QCOMPARE(outcome(shortName), whole);
}

QTEST_GUILESS_MAIN(tst_ScanOptions)
#include "tst_scanoptions.moc"
