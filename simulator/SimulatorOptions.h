// Command line of hadrel-seekwell-simulator: which devices it plays, how they answer, and when it
// stops. Parsing is pure (no socket, no clock); it reads the raw-datagram files it is given. One
// table of options drives the parser and the help, through the command-line library
// (commandline/CommandLine.h).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "discovery/DiscoveryMessages.h"
#include "simulator/Device.h"

#include "commandline/CommandLine.h"

namespace simulator {

// A wrong option or option value. The message names the culprit; the program exits with status 2.
using commandline::UsageError;

enum class Mode {
  Answer,  // wait for probes and answer them
  Send,    // send every device's answer to --send TARGET at once, then exit
  Flood,   // send datagrams as fast as allowed until a count or time limit, then exit
};

struct Options {
  Mode mode = Mode::Answer;
  std::vector<Device> devices;
  std::uint16_t listenPort = DiscoveryPort;  // where probes arrive
  std::uint16_t replyPort = DiscoveryPort;   // where answers go on the prober's host
  bool replyToSourcePort = false;            // answer to the probe's source port instead
  std::uint16_t sourcePort = 0;              // port the devices send from; 0: any free port
  std::optional<IpAddress> ipv6Peer;         // where IPv6 devices answer probes that came over IPv4
  std::optional<Endpoint> target;            // --send TARGET: no probe needed
  std::uint32_t delayMs = 0;                 // before each answer
  std::uint32_t jitterMs = 0;                // plus a random 0..jitter
  std::uint32_t repeat = 1;                  // copies of each answer
  std::uint32_t intervalMs = 0;              // between copies
  std::uint64_t floodCount = 1000;           // flood: at most this many datagrams in all
  double floodSeconds = 10;                  // flood: for at most this long
  std::uint32_t floodRate = 0;               // flood: datagrams per second; 0: as fast as possible
  std::uint64_t maxProbes = 0;               // exit after answering this many probes; 0: no limit
  double timeoutSeconds = 0;                 // exit after this long; 0: no limit
  std::optional<std::uint64_t> seed;         // for the jitter
  bool realNetwork = false;                  // allow running in the machine's own network namespace
  bool quiet = false;
  bool help = false;
  bool showVersion = false;
};

inline constexpr std::uint64_t MaxFloodCount = 10'000'000;
inline constexpr double MaxFloodSeconds = 3600;
inline constexpr std::size_t MaxDevices = 4096;
inline constexpr std::size_t MaxIpv4Datagram = 65507;
inline constexpr std::size_t MaxIpv6Datagram = 65527;

// Parses the arguments after the program name, GNU style (commandline::Parse): short options bundle
// (-qd ADDRESS) and take their value attached or as the next argument; long options take it after
// '=' or as the next argument and may be abbreviated to any unambiguous prefix (--dev); "--" ends
// the options. No operand is taken. Throws UsageError.
Options ParseOptions(const std::vector<std::string>& args);

// The --help text.
std::string HelpText();

// Resolves \n \r \t \0 \\ \, \xHH in a value given on the command line. Throws UsageError.
std::string Unescape(std::string_view text);

}  // namespace simulator
