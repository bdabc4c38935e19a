// The scan's TARGETs: a host or a network, as given on the command line or in a target file, and
// the host addresses a network target stands for. Address texts are taken strictly (dotted decimal
// only for IPv4), so that no text means one address here and another to a resolver. Pure: no
// socket, no resolver, no file.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "commandline/CommandLine.h"

namespace scan {

// A wrong option, option value or target. The message names the culprit and what is allowed; the
// program prints it after "hadrel-seekwell-scan: " and exits with status 2.
using commandline::UsageError;

// One TARGET: a host (an IPv4 address in dotted decimal, or a name the program resolves), or a
// network NETWORK/PREFIX whose every host address is probed.
struct Target {
  enum class Kind { Host, Network };
  Kind kind = Kind::Host;
  std::string text;            // as given
  std::string host;            // Kind::Host: the address or name
  std::uint32_t network = 0;   // Kind::Network: host byte order, host bits cleared
  unsigned prefixLength = 32;  // Kind::Network: 16 to 32
  friend bool operator==(const Target&, const Target&) = default;
};

// The largest network a target may name (a /16: 65534 hosts).
inline constexpr unsigned ShortestPrefix = 16;

// One TARGET as given on the command line or in a target file. Throws UsageError.
Target ParseTarget(std::string_view text);
// The targets of a target file's text: whitespace-separated, '#' starts a comment to the end of
// the line, blank lines skipped. A wrong one throws UsageError naming `origin` and its line
// ("hosts.txt:3: ...").
std::vector<Target> ParseTargetList(std::string_view text, std::string_view origin);

// The host addresses of a network target in ascending order (host byte order): every address but
// the network and broadcast addresses; a /31 and a /32 all of theirs. A host target has none,
// nor has a network wider than a /16 (which ParseTarget never makes).
std::vector<std::uint32_t> HostAddresses(const Target& network);

// For the messages of the targets and of the options: `text` in quotes, control bytes as \xHH.
using commandline::Quoted;
// True when `text` is nothing but the digits 0 to 9 (and so when it is empty).
bool AllDigits(std::string_view text);

}  // namespace scan
