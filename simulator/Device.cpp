#include "simulator/Device.h"

#include <net/if.h>
#include <netinet/in.h>

#include <algorithm>
#include <cstring>

#include "discovery/Address.h"
#include "discovery/DiscoveryMessages.h"

namespace simulator {

std::optional<IpAddress> IpAddress::Parse(std::string_view text) {
  IpAddress address;
  if (text.find(':') == std::string_view::npos) {
    const auto v4 = ParseIpv4(text);
    if (!v4) return std::nullopt;
    address.family = AF_INET;
    for (std::size_t k = 0; k < 4; ++k)
      address.bytes[k] = static_cast<std::uint8_t>(*v4 >> (24 - 8 * k));
  } else {
    // A zone names the interface of a link-local address: fe80::20%eth0 (or its index).
    const std::size_t percent = text.find('%');
    const auto v6 = ParseIpv6(text.substr(0, percent));
    if (!v6) return std::nullopt;
    address.family = AF_INET6;
    address.bytes = *v6;
    if (percent != std::string_view::npos) {
      const std::string zone(text.substr(percent + 1));
      address.scope = ::if_nametoindex(zone.c_str());
      if (address.scope == 0 && !zone.empty() &&
          zone.find_first_not_of("0123456789") == std::string::npos)
        address.scope = static_cast<std::uint32_t>(std::stoul(zone));
      if (address.scope == 0) return std::nullopt;
    }
  }
  return address;
}

IpAddress IpAddress::Wildcard(int family) {
  IpAddress address;
  address.family = family;
  return address;
}

std::string IpAddress::Text() const {
  const std::string text =
      family == AF_INET6 ? Ipv6Text(bytes)
                         : Ipv4Text(std::uint32_t{bytes[0]} << 24 | std::uint32_t{bytes[1]} << 16 |
                                    std::uint32_t{bytes[2]} << 8 | bytes[3]);
  if (scope == 0) return text;
  char name[IF_NAMESIZE] = {};
  return text + "%" +
         (::if_indextoname(scope, name) != nullptr ? std::string(name) : std::to_string(scope));
}

bool IpAddress::IsWildcard() const {
  const std::size_t size = family == AF_INET ? 4 : 16;
  for (std::size_t i = 0; i < size; ++i) {
    if (bytes[i] != 0) return false;
  }
  return true;
}

std::optional<IpAddress> IpAddress::Plus(std::uint64_t steps) const {
  IpAddress result = *this;
  const int size = family == AF_INET ? 4 : 16;
  std::uint64_t carry = steps;
  for (int i = size - 1; i >= 0 && carry != 0; --i) {
    const std::uint64_t sum = result.bytes[static_cast<std::size_t>(i)] + (carry & 0xFF);
    result.bytes[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(sum);
    carry = (carry >> 8) + (sum >> 8);
  }
  if (carry != 0) return std::nullopt;
  return result;
}

std::string Endpoint::Text() const {
  const std::string host = address.family == AF_INET6 ? "[" + address.Text() + "]" : address.Text();
  return host + ":" + std::to_string(port);
}

std::string Printable(const Bytes& bytes, std::size_t limit) {
  std::string out;
  static constexpr char Hex[] = "0123456789ABCDEF";
  for (std::size_t i = 0; i < bytes.size() && i < limit; ++i) {
    const auto b = bytes[i];
    if (b == '\n')
      out += "\\n";
    else if (b == '\r')
      out += "\\r";
    else if (b == '\\')
      out += "\\\\";
    else if (b >= 0x20 && b < 0x7F)
      out += static_cast<char>(b);
    else
      out += std::string("\\x") + Hex[b >> 4] + Hex[b & 0xF];
  }
  if (bytes.size() > limit) out += "...";
  return out;
}

Bytes ReplyDatagram(const Device& device, bool crlf) {
  const std::string eol = crlf ? "\r\n" : "\n";
  std::string text = "Here I am";
  if (device.number || device.name) {
    text += " # " + device.number.value_or("1");
    if (device.name) text += "-" + *device.name;
  }
  text += eol + device.marker + " " + device.version + eol;
  return Bytes(text.begin(), text.end());
}

bool Answers(const Device& device, const Bytes& received) {
  const auto is = [&](std::string_view probe) {
    return received.size() == probe.size() &&
           std::equal(probe.begin(), probe.end(), received.begin(),
                      [](char p, std::uint8_t b) { return static_cast<std::uint8_t>(p) == b; });
  };
  const bool touchPanelProbe = is(DiscoveryProbes[0]);
  const bool voiceControllerProbe = is(DiscoveryProbes[1]);
  switch (device.answers) {
    case AnswerRule::Anything: return true;
    case AnswerRule::BothProbes: return touchPanelProbe || voiceControllerProbe;
    case AnswerRule::OwnProbe:
      return device.kind == DeviceKind::TouchPanel ? touchPanelProbe : voiceControllerProbe;
  }
  return false;
}

}  // namespace simulator
