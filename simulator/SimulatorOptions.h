// Command line of hadrel-seekwell-simulator: which devices it plays, how they answer, and when it
// stops. Parsing is pure (no socket, no clock); it reads the raw-datagram files it is given.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "discovery/DiscoveryMessages.h"

namespace simulator {

using Bytes = std::vector<std::uint8_t>;

// A wrong option or option value. The message names the culprit; the program exits with status 2.
class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// An IPv4 or IPv6 address in network byte order.
struct IpAddress {
  int family = 0;                        // AF_INET or AF_INET6
  std::array<std::uint8_t, 16> bytes{};  // the first 4 for IPv4
  std::uint32_t scope = 0;               // IPv6: the zone's interface index (fe80::20%eth0)

  static std::optional<IpAddress> Parse(std::string_view text);
  static IpAddress Wildcard(int family);
  std::string Text() const;  // inet_ntop form: 192.0.2.20, fd00::20, fe80::20%eth0
  bool IsWildcard() const;
  // The address `steps` further on (192.0.2.20 + 1 = 192.0.2.21); nullopt past the family's end.
  std::optional<IpAddress> Plus(std::uint64_t steps) const;
  friend bool operator==(const IpAddress&, const IpAddress&) = default;
};

struct Endpoint {
  IpAddress address;
  std::uint16_t port = 0;
  std::string Text() const;  // 192.0.2.1:2198, [fd00::1]:2198
};

enum class DeviceKind { TouchPanel, VoiceController };

// Which probes a device answers.
enum class AnswerRule {
  OwnProbe,    // a touch panel "Searching pndk\n", a voice controller "Searching prln\n"
  BothProbes,  // either probe
  Anything,    // every datagram it receives, whatever its content
};

// One simulated device.
struct Device {
  DeviceKind kind = DeviceKind::TouchPanel;
  IpAddress address;  // its source address; the wildcard: let the system choose
  std::string version = "1.0.0";
  std::optional<std::string> number;  // "Here I am # <number>-<name>"; any text, even a bad number
  std::optional<std::string> name;
  std::string marker;  // start of line 2: "PN" (voice controller), "PD" (touch panel)
  AnswerRule answers = AnswerRule::OwnProbe;
  std::vector<Bytes> datagrams;  // what it sends for one answer, in order
};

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

// Parses the arguments after the program name. Throws UsageError.
Options ParseOptions(const std::vector<std::string>& args);

// The --help text.
std::string HelpText();

// Resolves \n \r \t \0 \\ \, \xHH in a value given on the command line. Throws UsageError.
std::string Unescape(std::string_view text);

// Printable form of a datagram for the log: ASCII as it is, everything else as \n, \r, \xHH.
std::string Printable(const Bytes& bytes, std::size_t limit = 64);

// The answer of one device in the reply grammar: "Here I am" (or "Here I am # <n>-<name>"), then
// the marker, a blank and the version; every line ends with a line feed, or with CR LF.
Bytes ReplyDatagram(const Device& device, bool crlf);

// Whether `device` answers the datagram `received`.
bool Answers(const Device& device, const Bytes& received);

}  // namespace simulator
