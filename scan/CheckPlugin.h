// hadrel-seekwell-scan --check: the search's outcome as a monitoring plugin reports it (Nagios,
// Icinga, Naemon, Checkmk and Sensu run them alike): one status line with performance data, more
// lines naming what is missing, and the plugin's exit status. Pure: the search's facts come in.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace scan {

// A threshold range as monitoring plugins take it: [@]START:END. START may be "~" (minus
// infinity) and is 0 where it is left out together with its colon ("10" is 0:10); END left out
// after the colon is plus infinity ("10:"). A value outside START..END (both included) raises the
// alert; with '@' first, a value inside it does.
struct Range {
  std::string text;  // as given, for the performance data
  bool inside = false;
  bool fromMinusInfinity = false;
  double start = 0;
  bool toInfinity = false;
  double end = 0;

  bool Alerts(double value) const;
  friend bool operator==(const Range&, const Range&) = default;
};

// The range `text` stands for, or none where it is no range (START above END among them).
std::optional<Range> ParseRange(std::string_view text);

// The plugin's states, which are its exit statuses.
enum class CheckState { Ok = 0, Warning = 1, Critical = 2, Unknown = 3 };
std::string_view CheckStateName(CheckState state);  // "OK", "WARNING", "CRITICAL", "UNKNOWN"

// What the search found, as far as the check needs it.
struct CheckFacts {
  std::size_t devices = 0;         // devices that answered
  std::optional<unsigned> expect;  // --expect
  std::optional<Range> warning;    // --warning
  std::optional<Range> critical;   // --critical
  double seconds = 0;              // the search's duration
  // Targets that were not heard from, as given ("192.0.2.99", "hall-panel"; a network as
  // "198.51.100.0/24: 250 of 254 hosts"), in the order given.
  std::vector<std::string> silentTargets;
  // Set where nobody answered: how long and through what the search listened.
  std::string nobodyAnswered;
};

// The critical range in force: --critical; else N: with --expect=N; else 1: (nobody answered).
Range CriticalRange(const CheckFacts& facts);
// The state the facts make: CRITICAL where the critical range alerts, else WARNING where the
// warning range does, else OK.
CheckState CheckStateOf(const CheckFacts& facts);

// The plugin's whole output, each line ending with a line feed:
//   SEEKWELL OK - 12 of 12 devices answered | devices=12;10:;8:;0; time=0.016s;;;0;
//   no answer from 192.0.2.99
std::string CheckReport(const CheckFacts& facts);
// The output for a search that could not judge: "SEEKWELL UNKNOWN - REASON\n" (REASON on one
// line).
std::string UnknownReport(std::string_view reason);

}  // namespace scan
