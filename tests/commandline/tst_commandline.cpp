// The command-line convention that the scan program and the simulator share, row by row on a table
// of its own: arguments to the options and operands they make, in order, or to the exact message
// that refuses them; long names to the option they name; the help's listing and the completion's
// words, from the same table.
#include <QtTest>

#include "commandline/CommandLine.h"

using commandline::Completes;
using commandline::Option;
using commandline::UsageError;

namespace {

constexpr std::string_view Formats[] = {"text", "json"};

// Short and long names, flags and values, and names that begin alike: --interface, --interval and
// --internal (none begins another), --output and --output-file (one begins the other), --help and
// --helper (a whole name that begins a longer one).
// clang-format off
constexpr Option Options[] = {
    {"Input:", 'i', "--interface", "NAME", "the interface", {}, Completes::Interfaces},
    {"Input:", 'f', "--file", "FILE", "a file", {}, Completes::Files},
    {"Input:", 0, "--interval", "SECONDS", "how often"},
    {"Input:", 0, "--internal", "", "inside"},
    {"Output:", 'o', "--output", "FORMAT", "text or json", Formats},
    {"Output:", 0, "--output-file", "FILE", "where to\nwrite it", {}, Completes::Files},
    {"Output:", 'q', "--quiet", "", "say nothing"},
    {"Output:", 'v', "--verbose", "", "say more"},
    {"Output:", 0, "--version", "", "the version"},
    {"Other:", 'h', "--help", "", "this help"},
    {"Other:", 0, "--helper", "", "a flag whose name the whole of another begins"},
    {"Other:", 0, "--a-very-long-option-name", "VALUE", "a name too long for its column"},
};
// clang-format on

// The parse of `arguments`: each option as "NAME=VALUE" ("NAME" for a flag) and each operand as
// itself, in order, blank-separated; or the refusal's message. Stops where --help is given.
QString Parsed(const QStringList& arguments) {
  std::vector<std::string> args;
  for (const QString& argument : arguments) args.push_back(argument.toStdString());
  QStringList parts;
  try {
    commandline::Parse(
        Options, args,
        [&](std::size_t k, const std::string& value) {
          QString part = QString::fromUtf8(Options[k].name.data(), Options[k].name.size());
          if (!Options[k].value.empty()) part += '=' + QString::fromStdString(value);
          parts << part;
          return Options[k].name != "--help";
        },
        [&](const std::string& operand) { parts << "[" + QString::fromStdString(operand) + "]"; });
  } catch (const UsageError& error) {
    return "refused: " + QString::fromStdString(error.what());
  }
  return parts.join(' ');
}

}  // namespace

class tst_CommandLine : public QObject {
  Q_OBJECT

 private slots:
  void parse_data();
  void parse();
  void parseStartsAfresh();
  void findLong_data();
  void findLong();
  void help();
  void completion();
};

void tst_CommandLine::parse_data() {
  QTest::addColumn<QStringList>("arguments");
  QTest::addColumn<QString>("parsed");

  const auto row = [](const char* name, const QStringList& arguments, const char* parsed) {
    QTest::newRow(name) << arguments << QString(parsed);
  };
  // clang-format off
  row("nothing", {}, "");
  // Short options.
  row("flags bundled", {"-qv"}, "--quiet --verbose");
  row("short value attached", {"-iwlan0"}, "--interface=wlan0");
  row("short value as the next argument", {"-i", "wlan0"}, "--interface=wlan0");
  row("a bundle ending in a value", {"-qvi", "wlan0"}, "--quiet --verbose --interface=wlan0");
  row("the rest of a bundle is the value", {"-qiv"}, "--quiet --interface=v");
  row("a value that looks like an option", {"-i", "--quiet"}, "--interface=--quiet");
  row("an empty value", {"-i", ""}, "--interface=");
  // Long options.
  row("long value after =", {"--interface=eth0"}, "--interface=eth0");
  row("long value as the next argument", {"--interface", "eth0"}, "--interface=eth0");
  row("empty value after =", {"--file="}, "--file=");
  row("a value with =", {"--file=a=b"}, "--file=a=b");
  row("the next argument, whatever it looks like", {"--file", "-"}, "--file=-");
  // Abbreviations.
  row("a unique prefix", {"--interf=eth0"}, "--interface=eth0");
  row("a unique prefix of a flag", {"--qu"}, "--quiet");
  row("a unique prefix, value next", {"--verb", "--interv", "5"}, "--verbose --interval=5");
  row("the whole name wins over a longer one", {"--help"}, "--help");
  row("the whole name of the longer one", {"--helper"}, "--helper");
  row("a prefix of a name that begins the others names it", {"--out=json"}, "--output=json");
  row("a shorter such prefix", {"--o", "text"}, "--output=text");
  row("a prefix of the longer name alone", {"--output-f=x"}, "--output-file=x");
  // Operands.
  row("operands among options, in order", {"a", "-q", "b", "--file=c", "d"}, "[a] --quiet [b] --file=c [d]");
  row("-- ends the options", {"-q", "--", "-v", "--file=x"}, "--quiet [-v] [--file=x]");
  row("a second -- is an operand", {"--", "--"}, "[--]");
  row("-- as an option's value", {"-f", "--", "-q"}, "--file=-- --quiet");
  row("a lone dash is an operand", {"-", "-q"}, "[-] --quiet");
  row("an empty argument is an operand", {""}, "[]");
  // A handler that ends the parse.
  row("help ends the parse", {"-q", "--help", "--bogus", "-x"}, "--quiet --help");
  row("help in a bundle ends it", {"-hx"}, "--help");
  row("an error before help is one", {"--bogus", "--help"}, "refused: unknown option '--bogus'");
  // Unknown options.
  row("unknown long option", {"--colour"}, "refused: unknown option '--colour'");
  row("unknown long option with a value", {"--colour=red"}, "refused: unknown option '--colour'");
  row("unknown short option", {"-x"}, "refused: unknown option '-x'");
  row("unknown short option in a bundle", {"-qx"}, "refused: unknown option '-x'");
  row("names are case-sensitive", {"--QUIET"}, "refused: unknown option '--QUIET'");
  row("longer than any name", {"--quieter"}, "refused: unknown option '--quieter'");
  row("nothing after the dashes", {"--=5"}, "refused: unknown option '--'");
  row("a colon is no short option", {"-:"}, "refused: unknown option '-:'");
  row("control characters shown escaped", {"--\x1b[2J"}, "refused: unknown option '--\\x1B[2J'");
  row("a short one too", {"-q\x7f"}, "refused: unknown option '-\\x7F'");
  // Ambiguous abbreviations.
  row("ambiguous between flags", {"--ver"}, "refused: option '--ver' is ambiguous: --verbose or --version");
  row("ambiguous among three", {"--inter=eth0"}, "refused: option '--inter' is ambiguous: --interface, --interval or --internal");
  row("ambiguous after unique prefixes of the same names", {"--interv", "5", "--intern", "--inte"}, "refused: option '--inte' is ambiguous: --interface, --interval or --internal");
  row("ambiguous with the value next", {"--v", "x"}, "refused: option '--v' is ambiguous: --verbose or --version");
  row("a prefix of a whole name that begins a longer one", {"--hel"}, "--help");
  row("a prefix of the longer one alone", {"--helpe"}, "--helper");
  // Values.
  row("long option without its value", {"--interface"}, "refused: --interface needs a value (NAME)");
  row("abbreviated, without its value", {"--out"}, "refused: --output needs a value (FORMAT)");
  row("short option without its value", {"-i"}, "refused: --interface needs a value (NAME)");
  row("a bundle ending without the value", {"-qi"}, "refused: --interface needs a value (NAME)");
  row("long-only option without its value", {"-q", "--interval"}, "refused: --interval needs a value (SECONDS)");
  row("a flag given a value", {"--quiet=yes"}, "refused: --quiet takes no value");
  row("an abbreviated flag given a value", {"--verb=1"}, "refused: --verbose takes no value");
  row("a long-only flag given a value", {"--version="}, "refused: --version takes no value");
  // clang-format on
}

void tst_CommandLine::parse() {
  QFETCH(QStringList, arguments);
  QFETCH(QString, parsed);
  QCOMPARE(Parsed(arguments), parsed);
}

void tst_CommandLine::parseStartsAfresh() {
  // getopt_long keeps its place in globals: a parse refused in the middle of a bundle, or ended
  // there by a handler, leaves nothing behind for the next argument list.
  QCOMPARE(Parsed({"-qxv"}), QString("refused: unknown option '-x'"));
  QCOMPARE(Parsed({"-v"}), QString("--verbose"));
  QCOMPARE(Parsed({"-qhv", "a"}), QString("--quiet --help"));
  QCOMPARE(Parsed({"b", "-q"}), QString("[b] --quiet"));
  QCOMPARE(Parsed({"-f"}), QString("refused: --file needs a value (FILE)"));
  QCOMPARE(Parsed({"-fx"}), QString("--file=x"));
  // A handler's own refusal, thrown from inside the parse.
  bool threw = false;
  try {
    commandline::Parse(
        Options, {"-qvq", "c"},
        [](std::size_t, const std::string&) -> bool { throw UsageError("no"); },
        [](const std::string&) {});
  } catch (const UsageError&) {
    threw = true;
  }
  QVERIFY(threw);
  QCOMPARE(Parsed({"c", "-v"}), QString("[c] --verbose"));
}

void tst_CommandLine::findLong_data() {
  QTest::addColumn<QString>("given");
  QTest::addColumn<QString>("found");  // empty: none
  const auto row = [](const char* name, const char* given, const char* found) {
    QTest::newRow(name) << QString(given) << QString(found);
  };
  row("a whole name", "--interface", "--interface");
  row("a unique prefix", "--interf", "--interface");
  row("an ambiguous prefix", "--inter", "");
  row("a prefix that begins the others' names", "--out", "--output");
  row("the whole name that begins another", "--help", "--help");
  row("a prefix of the whole name that begins another", "--hel", "--help");
  row("a prefix of the longer one alone", "--helpe", "--helper");
  row("unknown", "--colour", "");
  row("the dashes alone", "--", "");
  row("one dash", "-", "");
  row("a short option is no long name", "-q", "");
}

void tst_CommandLine::findLong() {
  QFETCH(QString, given);
  QFETCH(QString, found);
  const auto k = commandline::FindLong(Options, given.toStdString());
  QCOMPARE(k ? QString::fromUtf8(Options[*k].name.data(), Options[*k].name.size()) : QString(),
           found);
}

void tst_CommandLine::help() {
  const std::string help = commandline::OptionsHelp(Options, {});
  QCOMPARE(QString::fromStdString(help),
           QString("\n"
                   "Input:\n"
                   "  -i, --interface=NAME    the interface\n"
                   "  -f, --file=FILE         a file\n"
                   "      --interval=SECONDS  how often\n"
                   "      --internal          inside\n"
                   "\n"
                   "Output:\n"
                   "  -o, --output=FORMAT     text or json\n"
                   "      --output-file=FILE  where to\n"
                   "                          write it\n"
                   "  -q, --quiet             say nothing\n"
                   "  -v, --verbose           say more\n"
                   "      --version           the version\n"
                   "\n"
                   "Other:\n"
                   "  -h, --help              this help\n"
                   "      --helper            a flag whose name the whole of another begins\n"
                   "      --a-very-long-option-name=VALUE\n"
                   "                          a name too long for its column\n"));
  // Another layout, and descriptions that the program writes itself.
  const std::string spaced = commandline::OptionsHelp(Options, {1, 12, ' '}, [](std::size_t k) {
    return k == 0 ? std::string("first\nsecond") : std::string("-");
  });
  QVERIFY2(QString::fromStdString(spaced).startsWith("\n"
                                                     "Input:\n"
                                                     " -i, --interface NAME\n"
                                                     "             first\n"
                                                     "             second\n"
                                                     " -f, --file FILE\n"
                                                     "             -\n"),
           spaced.c_str());
}

void tst_CommandLine::completion() {
  const std::string script = commandline::CompletionScript(
      "o=(@OPTIONS@)\ns=(@SHORT_VALUES@)\nw=(@WORD_OPTIONS@)\nf=(@FILE_OPTIONS@)\n"
      "i=(@INTERFACE_OPTIONS@)\nagain=(@FILE_OPTIONS@)\n",
      Options);
  QCOMPARE(
      QString::fromStdString(script),
      QString("o=(-i --interface= -f --file= --interval= --internal -o --output= --output-file= -q "
              "--quiet -v --verbose --version -h --help --helper --a-very-long-option-name=)\n"
              "s=(i--interface f--file o--output)\n"
              "w=('--output=text json')\n"
              "f=(--file --output-file)\n"
              "i=(--interface)\n"
              "again=(--file --output-file)\n"));
}

QTEST_GUILESS_MAIN(tst_CommandLine)
#include "tst_commandline.moc"
