// Command line of hadrel-seekwell-scan: what to search, for how long, and how to print it. Parsing
// is pure (no socket, no clock, no file): target files are named here and read by the program,
// which hands their text to ParseTargetList (Targets.h, with the UsageError that both throw). One
// table of options drives the parser, the help and the bash completion, through the command-line
// library (commandline/CommandLine.h).
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "scan/CheckPlugin.h"
#include "scan/Targets.h"

namespace scan {

enum class OutputFormat { Text, Json, JsonPretty, Csv, Prometheus };

struct Options {
  // What to do.
  bool help = false;
  bool showVersion = false;
  bool listInterfaces = false;
  bool watch = false;

  // What to search.
  std::vector<Target> targets;           // TARGET operands, in order; none: the broadcast search
  std::vector<std::string> targetFiles;  // -f/--file, in order; "-" is standard input
  std::vector<std::string> interfaces;   // -i/--interface, in order, no repeats

  // How long.
  unsigned retries = 1;                       // -r: rounds of probes = retries + 1
  std::chrono::milliseconds timeout{2000};    // -t: listening after the last probe
  std::optional<unsigned> expect;             // --expect=N
  unsigned rate = 500;                        // --rate: probe datagrams per second
  std::chrono::milliseconds interval{10000};  // --interval (watch)
  unsigned lostAfter = 3;                     // --lost-after (watch)

  // How to print.
  OutputFormat output = OutputFormat::Text;
  bool header = true;  // csv header line; -H/--no-header clears it
  bool sort = false;
  bool allReplies = false;
  bool quiet = false;
  bool verbose = false;

  // Monitoring and files.
  bool check = false;                     // --check: a monitoring plugin's status and exit
  std::optional<Range> warning;           // --warning=RANGE over the number of devices
  std::optional<Range> critical;          // --critical=RANGE
  std::optional<std::string> outputFile;  // --output-file=FILE: records written whole to FILE
};

// Parses the arguments after the program name, GNU style: short options bundle (-qv) and take
// their value attached or as the next argument (-t5, -t 5); long options take it after '=' or as
// the next argument and may be abbreviated to any unambiguous prefix; options and operands mix;
// "--" ends the options. Throws UsageError.
Options ParseOptions(const std::vector<std::string>& arguments);

// True when `arguments` ask for --check (spelt in full or abbreviated, before any "--"), so that
// even a wrong command line is answered as a monitoring plugin answers it.
bool AsksForCheck(const std::vector<std::string>& arguments);

// A span in seconds as the options take it: 1500 ms -> "1.5", 100 ms -> "0.1",
// 3600000 ms -> "3600".
std::string SecondsText(std::chrono::milliseconds span);

// The help text (--help) and the version text (--version), each ending with a line feed.
std::string HelpText();
std::string VersionText();

// Every option as the help names it, for the man page's and the completion's checks and for the
// completion itself: "-t, --timeout=SECONDS" style entries are split into these fields.
struct OptionName {
  char shortName = 0;                   // 0: none
  std::string_view longName;            // "--timeout"
  std::string_view value;               // "SECONDS"; empty: a flag
  std::vector<std::string_view> words;  // the values it takes, where they are a fixed set
};
std::vector<OptionName> OptionNames();

// The program's bash completion: `scriptTemplate` (data/scan/hadrel-seekwell-scan.bash.in) with
// the options of the table in place of its @...@ words (commandline::CompletionScript).
std::string CompletionScript(std::string_view scriptTemplate);

}  // namespace scan
