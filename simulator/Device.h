// One simulated device: where it sends from, which probes it answers and what it sends back. The
// options build the devices (SimulatorOptions.h); the simulator runs them (Simulator.h).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace simulator {

using Bytes = std::vector<std::uint8_t>;

// An IPv4 or IPv6 address in network byte order.
struct IpAddress {
  int family = 0;                        // AF_INET or AF_INET6
  std::array<std::uint8_t, 16> bytes{};  // the first 4 for IPv4
  std::uint32_t scope = 0;               // IPv6: the zone's interface index (fe80::20%eth0)

  static std::optional<IpAddress> Parse(std::string_view text);
  static IpAddress Wildcard(int family);
  std::string Text() const;  // standard form (Ipv6Text): 192.0.2.20, fd00::20, fe80::20%eth0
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

// The answer of one device in the reply grammar: "Here I am" (or "Here I am # <n>-<name>"), then
// the marker, a blank and the version; every line ends with a line feed, or with CR LF.
Bytes ReplyDatagram(const Device& device, bool crlf);

// Whether `device` answers the datagram `received`.
bool Answers(const Device& device, const Bytes& received);

// Printable form of a datagram for the log: ASCII as it is, everything else as \n, \r, \xHH.
std::string Printable(const Bytes& bytes, std::size_t limit = 64);

}  // namespace simulator
