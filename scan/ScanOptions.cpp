#include "scan/ScanOptions.h"

#include <algorithm>
#include <charconv>

#include "commandline/CommandLine.h"

#ifndef SEEKWELL_VERSION
#error "SEEKWELL_VERSION must name the program's version"
#endif

namespace scan {

namespace {

// ---------------------------------------------------------------- option values

unsigned ParseCount(std::string_view option, std::string_view text, unsigned min, unsigned max) {
  std::uint64_t value = 0;
  const char* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, value);
  if (text.empty() || !AllDigits(text) || ec != std::errc() || ptr != end || value < min ||
      value > max) {
    throw UsageError(std::string(option) + ": " + Quoted(text) + " is not a whole number from " +
                     std::to_string(min) + " to " + std::to_string(max));
  }
  return static_cast<unsigned>(value);
}

// Seconds in decimal ("2", "0.5", ".25", "1.500"): a whole number of milliseconds from `min` to
// `max`. No sign, exponent or blank.
std::chrono::milliseconds ParseSeconds(std::string_view option, std::string_view text,
                                       std::chrono::milliseconds min,
                                       std::chrono::milliseconds max) {
  const auto fail = [&]() -> UsageError {
    return UsageError(std::string(option) + ": " + Quoted(text) +
                      " is not a number of seconds from " + SecondsText(min) + " to " +
                      SecondsText(max));
  };
  const std::size_t point = text.find('.');
  const std::string_view whole = text.substr(0, point);
  const std::string_view fraction =
      point == std::string_view::npos ? std::string_view() : text.substr(point + 1);
  if ((whole.empty() && fraction.empty()) || !AllDigits(whole) || !AllDigits(fraction))
    throw fail();
  std::int64_t ms = 0;
  for (const char c : whole) {
    ms = ms * 10 + (c - '0') * 1000;
    if (ms > max.count()) throw fail();  // stops before any overflow
  }
  for (std::size_t i = 0; i < fraction.size(); ++i) {
    if (i < 3) {
      static constexpr std::int64_t Place[] = {100, 10, 1};
      ms += (fraction[i] - '0') * Place[i];
    } else if (fraction[i] != '0') {
      throw fail();  // finer than a millisecond
    }
  }
  if (ms < min.count() || ms > max.count()) throw fail();
  return std::chrono::milliseconds(ms);
}

// ---------------------------------------------------------------- the option table

// The words of --output, in the order of OutputFormat's values.
constexpr std::string_view OutputWords[] = {"text", "json", "json-pretty", "csv", "prometheus"};
static_assert(static_cast<int>(OutputFormat::Prometheus) == 4);

// What the options gather; ParseOptions then checks the whole and parses the operands.
struct Gathered {
  Options options;
  std::vector<std::string> operands;
};

// Where an option means something. Given where it means nothing, it is a mistake worth reporting.
enum Applies : unsigned {
  Anywhere = 0,
  WithWatch = 1u << 0,      // only with --watch
  WithoutWatch = 1u << 1,   // never with --watch
  BroadcastOnly = 1u << 2,  // only without TARGET and --file
  WithCheck = 1u << 3,      // only with --check
};

// What --check prints and how it ends leave no room for these: they print records, or search on.
constexpr std::string_view NotWithCheck[] = {
    "--watch", "--list-interfaces", "--output", "--json",        "--no-header",
    "--sort",  "--all-replies",     "--quiet",  "--output-file",
};

using Setter = void (*)(Gathered& gathered, std::string_view name, const std::string& value);

// One command-line option, declared once for the parser, the help, the completion and
// OptionNames() (what the command-line library reads), and for the checks and what it sets.
struct OptionEntry : commandline::Option {
  unsigned applies;  // Applies bits
  Setter set;
};

namespace heading {
constexpr std::string_view Search = "What to search:";
constexpr std::string_view Timing = "How long:";
constexpr std::string_view Watching = "Watching:";
constexpr std::string_view Output = "Output:";
constexpr std::string_view Monitoring = "Monitoring:";
constexpr std::string_view Other = "Other:";
}  // namespace heading

using std::chrono::milliseconds;

// A --warning or --critical value.
Range RangeValue(std::string_view option, std::string_view text) {
  if (auto range = ParseRange(text)) return *range;
  throw UsageError(std::string(option) + ": " + Quoted(text) +
                   " is not a range ([@]START:END, such as 10, 10:, ~:10, 10:20 or @10:20)");
}

// In the order of the help.
constexpr OptionEntry OptionTable[] = {
    {{heading::Search,
      'i',
      "--interface",
      "NAME",
      "broadcast through the interface NAME only (repeat\n"
      "for more); not with TARGET or --file",
      {},
      commandline::Completes::Interfaces},
     BroadcastOnly,
     [](Gathered& g, std::string_view n, const std::string& v) {
       if (v.empty()) throw UsageError(std::string(n) + ": the interface name is empty");
       auto& names = g.options.interfaces;
       if (std::find(names.begin(), names.end(), v) == names.end()) names.push_back(v);
     }},
    {{heading::Search,
      'f',
      "--file",
      "FILE",
      "probe the TARGETs listed in FILE too ('-': standard\n"
      "input), separated by blanks or line ends; '#' starts\n"
      "a comment that runs to the end of its line",
      {},
      commandline::Completes::Files},
     Anywhere,
     [](Gathered& g, std::string_view n, const std::string& v) {
       if (v.empty()) throw UsageError(std::string(n) + ": the file name is empty");
       g.options.targetFiles.push_back(v);
     }},
    {{heading::Search, 0, "--rate", "N",
      "send at most N probe datagrams a second to the hosts\n"
      "of a network (default 500)"},
     Anywhere,
     [](Gathered& g, std::string_view n, const std::string& v) {
       g.options.rate = ParseCount(n, v, 1, 1'000'000);
     }},
    {{heading::Search, 0, "--list-interfaces", "",
      "list the broadcast search's interfaces and exit"},
     Anywhere,
     [](Gathered& g, std::string_view, const std::string&) { g.options.listInterfaces = true; }},

    {{heading::Timing, 'r', "--retry", "N",
      "send the probes N more times, one second apart\n"
      "(default 1, at most 10)"},
     Anywhere,
     [](Gathered& g, std::string_view n, const std::string& v) {
       g.options.retries = ParseCount(n, v, 0, 10);
     }},
    {{heading::Timing, 't', "--timeout", "SECONDS",
      "listen SECONDS after the last probe (default 2;\n"
      "0.001 to 3600, decimals allowed)"},
     Anywhere,
     [](Gathered& g, std::string_view n, const std::string& v) {
       g.options.timeout = ParseSeconds(n, v, milliseconds(1), milliseconds(3'600'000));
     }},
    {{heading::Timing, 0, "--expect", "N",
      "stop as soon as N devices have answered (a device's\n"
      "IPv4 and IPv6 replies are one device; with TARGETs\n"
      "only the devices asked for count)"},
     WithoutWatch,
     [](Gathered& g, std::string_view n, const std::string& v) {
       g.options.expect = ParseCount(n, v, 1, 1'000'000);
     }},

    {{heading::Watching, 'w', "--watch", "",
      "search again and again until interrupted, and print\n"
      "the devices found, lost and changed"},
     Anywhere,
     [](Gathered& g, std::string_view, const std::string&) { g.options.watch = true; }},
    {{heading::Watching, 0, "--interval", "SECONDS",
      "start a search every SECONDS (default 10;\n"
      "0.1 to 86400)"},
     WithWatch,
     [](Gathered& g, std::string_view n, const std::string& v) {
       g.options.interval = ParseSeconds(n, v, milliseconds(100), milliseconds(86'400'000));
     }},
    {{heading::Watching, 0, "--lost-after", "N",
      "a device that misses N searches in a row is lost\n"
      "(default 3, at most 1000)"},
     WithWatch,
     [](Gathered& g, std::string_view n, const std::string& v) {
       g.options.lostAfter = ParseCount(n, v, 1, 1000);
     }},

    {{heading::Output, 'o', "--output", "FORMAT",
      "text (default), json, json-pretty, csv or prometheus", OutputWords},
     Anywhere,
     [](Gathered& g, std::string_view n, const std::string& v) {
       std::string list;
       for (std::size_t k = 0; k < std::size(OutputWords); ++k) {
         if (v == OutputWords[k]) {
           g.options.output = static_cast<OutputFormat>(k);
           return;
         }
         list += (k == 0 ? "" : ", ") + std::string(OutputWords[k]);
       }
       throw UsageError(std::string(n) + ": " + Quoted(v) + " is not one of " + list);
     }},
    {{heading::Output, 'j', "--json", "", "the same as --output=json"},
     Anywhere,
     [](Gathered& g, std::string_view, const std::string&) {
       g.options.output = OutputFormat::Json;
     }},
    {{heading::Output, 'H', "--no-header", "", "csv: leave out the header line"},
     Anywhere,
     [](Gathered& g, std::string_view, const std::string&) { g.options.header = false; }},
    {{heading::Output, 0, "--sort", "",
      "print one record per device (its latest reply),\n"
      "sorted by address, once the search has ended"},
     WithoutWatch,
     [](Gathered& g, std::string_view, const std::string&) { g.options.sort = true; }},
    {{heading::Output, 0, "--all-replies", "",
      "print every reply, not only a device's first (with\n"
      "TARGETs, others' replies too, as unrequested)"},
     Anywhere,
     [](Gathered& g, std::string_view, const std::string&) { g.options.allReplies = true; }},
    {{heading::Output, 'q', "--quiet", "", "print nothing; stop as soon as a device answers"},
     WithoutWatch,
     [](Gathered& g, std::string_view, const std::string&) { g.options.quiet = true; }},
    {{heading::Output, 'v', "--verbose", "",
      "report each round of probes (one line) and each\n"
      "datagram rejected on standard error"},
     Anywhere,
     [](Gathered& g, std::string_view, const std::string&) { g.options.verbose = true; }},

    {{heading::Monitoring, 0, "--check", "",
      "run as a monitoring plugin: print one status line\n"
      "(OK, WARNING, CRITICAL, UNKNOWN) and exit 0 to 3"},
     Anywhere,
     [](Gathered& g, std::string_view, const std::string&) { g.options.check = true; }},
    {{heading::Monitoring, 0, "--warning", "RANGE",
      "--check: WARNING when the number of devices is\n"
      "outside RANGE (10: means fewer than 10)"},
     WithCheck,
     [](Gathered& g, std::string_view n, const std::string& v) {
       g.options.warning = RangeValue(n, v);
     }},
    {{heading::Monitoring, 0, "--critical", "RANGE",
      "--check: CRITICAL when it is outside RANGE\n"
      "(default N: with --expect=N, else 1:)"},
     WithCheck,
     [](Gathered& g, std::string_view n, const std::string& v) {
       g.options.critical = RangeValue(n, v);
     }},
    {{heading::Monitoring,
      0,
      "--output-file",
      "FILE",
      "write the devices to FILE, replaced whole once the\n"
      "search has ended (--watch: after each search)",
      {},
      commandline::Completes::Files},
     Anywhere,
     [](Gathered& g, std::string_view n, const std::string& v) {
       if (v.empty()) throw UsageError(std::string(n) + ": the file name is empty");
       g.options.outputFile = v;
     }},

    {{heading::Other, 'h', "--help", "", "display this help and exit"},
     Anywhere,
     [](Gathered& g, std::string_view, const std::string&) { g.options.help = true; }},
    {{heading::Other, 'V', "--version", "", "output version information and exit"},
     Anywhere,
     [](Gathered& g, std::string_view, const std::string&) { g.options.showVersion = true; }},
};

constexpr std::string_view HelpIntro =
    R"(Usage: hadrel-seekwell-scan [OPTION]... [TARGET]...
  or:  hadrel-seekwell-scan --watch [OPTION]... [TARGET]...
  or:  hadrel-seekwell-scan --list-interfaces
Find Hadrel-Pandeck touch panels and Hadrel-Parlino voice controllers and print
one record for each device that answers.

With no TARGET, search as the Hadrel-Seekwell window does: broadcast both
discovery probes to 255.255.255.255, UDP port 2198, from port 2198, through
every interface that search uses, and take the replies over IPv4 and IPv6.
A TARGET is an IPv4 address or a host name, probed directly, or NETWORK/PREFIX
(at most a /16, such as 192.0.2.0/24), every host address of which is probed.
A search sends its probes RETRY+1 times, one second apart, then listens for
--timeout seconds; a network's hosts that have answered get no further probes.

Mandatory arguments to long options are mandatory for short options too.
)";

constexpr std::string_view HelpClosing =
    R"(
Records go to standard output one per line (json-pretty: one object), each as
soon as its device answers (with --sort, once the search has ended).
  text         the device as the window lists it, ADDRESS [PRODUCT VERSION],
               with backslashes and control characters escaped; with --watch,
               the event (found, lost, changed) and a blank go first
  json         one object per line with the keys event, address, product,
               version, url, interface, mac, elapsed_ms, time (RFC 3339, UTC)
               and addresses (every address the device answered from),
               escaped as JSON requires
  json-pretty  the same object over several lines
  csv          the same fields as columns after a header line (RFC 4180);
               control characters escaped as in text, formulas guarded;
               lines end with CR LF
  prometheus   the devices in node_exporter's textfile format, once the
               search has ended (--watch: after each search)
A device is known by its hardware address where the LAN shows it, else by its
address. An event is found, changed (another product or version than before;
text then starts with the event), lost (--watch: missed --lost-after searches
in a row), reply or unrequested (--all-replies).

Exit status:
  0  a device answered (with --expect, N devices); --watch stopped by SIGINT
     or SIGTERM
  1  no device answered
  2  wrong usage
  3  UDP port 2198 is held by another program
  4  nothing could be sent: the interface is absent or down, no interface can
     carry the probes, or the target is unreachable
  5  the output could not be written (the message says why)
  129  --watch ended by SIGHUP (its terminal closed)
  130, 143  a search stopped by SIGINT or SIGTERM
  141  the reader of standard output went away (as SIGPIPE ends a program)
With --check: 0 OK, 1 WARNING, 2 CRITICAL, 3 UNKNOWN (wrong usage, the port
held, nothing sent, the output not written).

Examples:
  hadrel-seekwell-scan
  hadrel-seekwell-scan --expect=2 192.0.2.20 panel-hall.example.com
  hadrel-seekwell-scan -o csv 192.0.2.0/24 > devices.csv
  hadrel-seekwell-scan --watch --interval=30 --output=json
  hadrel-seekwell-scan --check --expect=12 --warning=12: --critical=10:
)";

}  // namespace

// ---------------------------------------------------------------- options

Options ParseOptions(const std::vector<std::string>& arguments) {
  Gathered gathered;
  Options& options = gathered.options;
  std::vector<const OptionEntry*> given;
  commandline::Parse(
      OptionTable, arguments,
      [&](std::size_t k, const std::string& value) {
        given.push_back(&OptionTable[k]);
        OptionTable[k].set(gathered, OptionTable[k].name, value);
        // As GNU programs do: --help and --version answer at once, whatever follows them.
        return !options.help && !options.showVersion;
      },
      [&](const std::string& operand) { gathered.operands.push_back(operand); });
  if (options.help || options.showVersion) return options;

  if (options.listInterfaces) {
    if (!gathered.operands.empty()) throw UsageError("--list-interfaces takes no TARGET");
    if (!options.targetFiles.empty())
      throw UsageError("--list-interfaces cannot be used with --file");
    if (options.output == OutputFormat::Prometheus)
      throw UsageError("--list-interfaces prints text, json, json-pretty or csv, not prometheus");
    if (options.outputFile) throw UsageError("--list-interfaces cannot be used with --output-file");
  }
  // Checked in this order: the first option given where a condition it is marked with does not
  // hold is reported.
  const bool broadcast = gathered.operands.empty() && options.targetFiles.empty();
  const struct {
    Applies condition;
    bool holds;
    std::string_view complaint;  // "<option> <complaint>"
  } conditions[] = {
      {WithWatch, options.watch, " only applies with --watch"},
      {WithoutWatch, !options.watch, " cannot be used with --watch"},
      {BroadcastOnly, broadcast,
       " only applies to the broadcast search (not with TARGET or --file)"},
      {WithCheck, options.check, " only applies with --check"},
  };
  for (const auto& [condition, holds, complaint] : conditions) {
    if (holds) continue;
    for (const OptionEntry* option : given) {
      if ((option->applies & condition) != 0)
        throw UsageError(std::string(option->name) + std::string(complaint));
    }
  }

  if (options.check) {
    for (const OptionEntry* option : given) {
      if (std::find(std::begin(NotWithCheck), std::end(NotWithCheck), option->name) !=
          std::end(NotWithCheck))
        throw UsageError(std::string(option->name) + " cannot be used with --check");
    }
  }

  for (const std::string& operand : gathered.operands)
    options.targets.push_back(ParseTarget(operand));
  return options;
}

bool AsksForCheck(const std::vector<std::string>& arguments) {
  for (const std::string& arg : arguments) {
    if (arg == "--") return false;
    if (!arg.starts_with("--")) continue;
    const auto k =
        commandline::FindLong(OptionTable, std::string_view(arg).substr(0, arg.find('=')));
    if (k && OptionTable[*k].name == "--check") return true;
  }
  return false;
}

std::string SecondsText(std::chrono::milliseconds span) {
  const std::int64_t ms = span.count();
  std::string text = std::to_string(ms / 1000);
  if (const std::int64_t fraction = ms % 1000; fraction != 0) {
    std::string digits = std::to_string(1000 + fraction).substr(1);
    while (digits.back() == '0') digits.pop_back();
    text += "." + digits;
  }
  return text;
}

std::string HelpText() {
  return std::string(HelpIntro) + commandline::OptionsHelp(OptionTable, {}) +
         std::string(HelpClosing);
}

std::string VersionText() {
  return "hadrel-seekwell-scan (Hadrel-Seekwell) " SEEKWELL_VERSION
         "\n"
         "Copyright (C) 2026 Hadrel. All rights reserved.\n"
         "Hadrel-Seekwell is the property of Hadrel. It may be used to find and set up\n"
         "Hadrel devices; copying, changing or passing it on needs Hadrel's written\n"
         "permission.\n";
}

std::string CompletionScript(std::string_view scriptTemplate) {
  return commandline::CompletionScript(scriptTemplate, OptionTable);
}

std::vector<OptionName> OptionNames() {
  std::vector<OptionName> names;
  for (const auto& option : OptionTable) {
    names.push_back({option.shortName, option.name, option.value,
                     std::vector<std::string_view>(option.words.begin(), option.words.end())});
  }
  return names;
}

}  // namespace scan
