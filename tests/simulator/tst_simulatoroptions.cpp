// hadrel-seekwell-simulator's command line without a network: the convention it shares with the
// scan program (abbreviations, bundles, "--") on its own options, and every option of its table
// in the help and taken by the parser under each of its spellings.
#include <QtTest>

#include "simulator/SimulatorOptions.h"

using simulator::Options;
using simulator::UsageError;

namespace {

// A valid device argument on its own, so a row can add the option it is about without being
// refused for want of a device value. It lies in a range reserved for documentation.
const QString Voice = QStringLiteral("voice@192.0.2.20");

// Every field of `o`, blank-separated: what a command line made.
QString Dump(const Options& o) {
  // Enum values go in as numbers and optional parts only when set, so two command lines compare
  // equal as text and a failed QCOMPARE shows the field that differs.
  QStringList parts;
  parts << QStringLiteral("mode=%1").arg(static_cast<int>(o.mode));
  for (const auto& device : o.devices) {
    // Sizes only: two datagrams of equal length but different content dump alike.
    QStringList sizes;  // of the datagrams it sends
    for (const auto& datagram : device.datagrams) sizes << QString::number(datagram.size());
    parts << QStringLiteral("device=%1/%2/%3/%4")
                 .arg(static_cast<int>(device.kind))
                 .arg(QString::fromStdString(device.address.Text()))
                 .arg(static_cast<int>(device.answers))
                 .arg(sizes.join(','));
  }
  parts << QStringLiteral("ports=%1,%2,%3,%4")
               .arg(o.listenPort)
               .arg(o.replyPort)
               .arg(o.replyToSourcePort)
               .arg(o.sourcePort);
  if (o.ipv6Peer) parts << "ipv6-peer=" + QString::fromStdString(o.ipv6Peer->Text());
  if (o.target) parts << "send=" + QString::fromStdString(o.target->Text());
  parts << QStringLiteral("timing=%1,%2,%3,%4")
               .arg(o.delayMs)
               .arg(o.jitterMs)
               .arg(o.repeat)
               .arg(o.intervalMs);
  parts << QStringLiteral("flood=%1,%2,%3").arg(o.floodCount).arg(o.floodSeconds).arg(o.floodRate);
  parts << QStringLiteral("end=%1,%2").arg(o.maxProbes).arg(o.timeoutSeconds);
  if (o.seed) parts << QStringLiteral("seed=%1").arg(*o.seed);
  parts << QStringLiteral("flags=%1%2%3%4")
               .arg(o.realNetwork)
               .arg(o.quiet)
               .arg(o.help)
               .arg(o.showVersion);
  return parts.join(' ');
}

// What `arguments` make: Dump() of the options, or "refused: " and the message.
QString Outcome(const QStringList& arguments) {
  std::vector<std::string> args;
  for (const QString& argument : arguments) args.push_back(argument.toStdString());
  // A refusal becomes text too, so a row can expect either result through the same comparison.
  // Only UsageError is caught; any other exception leaves the function.
  try {
    return Dump(simulator::ParseOptions(args));
  } catch (const UsageError& error) {
    return "refused: " + QString::fromStdString(error.what());
  }
}

}  // namespace

// Both tests are table-driven and compare the text of Outcome(): convention() checks a command
// line against an equivalent one or an exact refusal, tableIsWired() checks each option's help
// entry and then its spellings against its long name.
class tst_SimulatorOptions : public QObject {
  Q_OBJECT

 private slots:
  // QtTest pairs a test with its rows by name, the test's own plus "_data", and runs the test once
  // per row.
  void convention_data();
  void convention();
  void tableIsWired_data();
  void tableIsWired();
};

void tst_SimulatorOptions::convention_data() {
  QTest::addColumn<QStringList>("arguments");
  QTest::addColumn<QStringList>("same");  // arguments that make the same; empty: see `refusal`
  QTest::addColumn<QString>("refusal");
  // `refusal` defaults to empty, so rows that expect success leave it out.
  const auto row = [](const char* name, const QStringList& arguments, const QStringList& same,
                      const QString& refusal = {}) {
    QTest::newRow(name) << arguments << same << refusal;
  };
  // clang-format off
  row("an unambiguous abbreviation", {"--dev", Voice, "--qui"}, {"--device", Voice, "--quiet"});
  row("an abbreviation with =", {"--dev=" + Voice, "--del=5"}, {"--device", Voice, "--delay", "5"});
  // The value goes to the last letter of the bundle: q is a flag, d takes the next argument.
  row("short options bundle", {"-qd", Voice}, {"--quiet", "--device", Voice});
  // Once a letter takes a value, the rest of the argument is that value, not more bundled letters.
  row("a short option's value attached", {"-d" + Voice}, {"--device", Voice});
  row("-- ends the options", {"-d", Voice, "--"}, {"-d", Voice});
  // One more letter settles it: --dev and --del are accepted in the rows above.
  row("an ambiguous abbreviation", {"--de", Voice}, {}, "option '--de' is ambiguous: --device or --delay");
  row("ambiguous among four", {"-d", Voice, "--re"}, {}, "option '--re' is ambiguous: --repeat, --reply-port, --reply-to-source-port or --real-network");
  row("what follows -- is an operand", {"-d", Voice, "--", "-q"}, {}, "unexpected argument '-q' (devices are given with --device)");
  row("an unknown option", {"-d", Voice, "--bogus"}, {}, "unknown option '--bogus'");
  row("an unknown short option in a bundle", {"-qx"}, {}, "unknown option '-x'");
  // The message gives the full name, although the abbreviation was typed.
  row("a missing value names what it takes", {"-q", "--dev"}, {}, "--device needs a value (KIND@ADDRESS[,KEY=VALUE]...)");
  row("a flag given a value", {"-d", Voice, "--qu=1"}, {}, "--quiet takes no value");
  // clang-format on
}

void tst_SimulatorOptions::convention() {
  QFETCH(QStringList, arguments);
  QFETCH(QStringList, same);
  QFETCH(QString, refusal);
  const QString outcome = Outcome(arguments);
  if (same.isEmpty()) {
    QCOMPARE(outcome, "refused: " + refusal);
  } else {
    // Without this, two command lines refused with the same message would pass as equal.
    QVERIFY2(!outcome.startsWith("refused"), qPrintable(outcome));
    QCOMPARE(outcome, Outcome(same));
  }
}

void tst_SimulatorOptions::tableIsWired_data() {
  // Each option of the table, as the help lists it, and an abbreviation of it.
  QTest::addColumn<QString>("term");
  QTest::addColumn<QString>("abbreviation");
  QTest::addColumn<QString>("value");  // one it takes; empty: a flag
  // The term doubles as the row's name, so a failure names the option.
  const auto row = [](const char* term, const char* abbreviation, const char* value) {
    QTest::newRow(term) << QString(term) << QString(abbreviation) << QString(value);
  };
  row("-d, --device KIND@ADDRESS[,KEY=VALUE]...", "--dev", "panel@192.0.2.21");
  // The name stands in full because --ra would also begin --rate.
  row("    --raw FILE", "--raw", "/dev/null");
  row("    --payload TEXT", "--pa", "x");
  row("    --crlf", "--cr", "");
  row("    --answer-both", "--answer-b", "");
  row("    --answer-any", "--answer-a", "");
  row("    --delay MS", "--del", "5");
  row("    --jitter MS", "--j", "5");
  row("    --seed N", "--see", "1");
  row("    --repeat N", "--repe", "2");
  row("    --interval MS", "--int", "5");
  row("    --reply-port PORT", "--reply-p", "2199");
  row("    --reply-to-source-port", "--reply-t", "");
  row("    --source-port PORT", "--so", "4000");
  row("    --listen-port PORT", "--l", "2199");
  row("    --ipv6-peer ADDRESS", "--ip", "fd00::1");
  row("    --send TARGET", "--sen", "192.0.2.1");
  row("    --flood", "--f", "");
  row("    --count N", "--co", "5");
  row("    --duration SECONDS", "--du", "5");
  row("    --rate N", "--rat", "5");
  row("    --probes N", "--pr", "1");
  row("    --timeout SECONDS", "--t", "5");
  row("    --real-network", "--rea", "");
  row("-q, --quiet", "--q", "");
  row("-h, --help", "--h", "");
  row("    --version", "--v", "");
}

void tst_SimulatorOptions::tableIsWired() {
  QFETCH(QString, term);
  QFETCH(QString, abbreviation);
  QFETCH(QString, value);
  // Four characters precede the long name, either "-q, " or four blanks. So "-d, --device KIND..."
  // gives "-d" and "--device", and "    --delay MS" gives no short name and "--delay".
  const QString shortName = term.startsWith('-') ? term.left(2) : QString();
  const QString longName = term.mid(4).section(' ', 0, 0);

  // The help lists it, a description after it.
  const QString help = QString::fromStdString(simulator::HelpText());
  // The term is escaped because it can hold brackets and dots. The blank or line break after it
  // stops it from matching the start of a longer entry.
  QVERIFY2(help.contains(QRegularExpression("\n  " + QRegularExpression::escape(term) + "[ \n]")),
           qPrintable(term));

  // The parser takes its short name and its abbreviation as the option itself, beside a device.
  const auto outcome = [&](const QString& spelling) {
    QStringList arguments = {"--device", Voice, spelling};
    if (!value.isEmpty()) arguments << value;
    return Outcome(arguments);
  };
  const QString whole = outcome(longName);
  // Other refusals pass here: an option refused for its value or its company is still one the
  // parser knows.
  QVERIFY2(!whole.contains("unknown") && !whole.contains("ambiguous"), qPrintable(whole));
  // A row's value must therefore differ from the option's default, or its dump would equal that of
  // the device alone.
  QVERIFY2(whole != Outcome({"--device", Voice}), "the option changes nothing");
  QCOMPARE(outcome(abbreviation), whole);
  if (!shortName.isEmpty()) QCOMPARE(outcome(shortName), whole);
}

// Runs the tests under a QCoreApplication, so no display is needed.
QTEST_GUILESS_MAIN(tst_SimulatorOptions)
#include "tst_simulatoroptions.moc"
