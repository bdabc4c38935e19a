#include "scan/Targets.h"

#include <algorithm>

#include "discovery/Address.h"

namespace scan {

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsHexDigit(char c) { return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool IsLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// The pieces of `text` between `separator`s, empty ones included.
std::vector<std::string_view> Split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  for (std::size_t start = 0;;) {
    const std::size_t end = text.find(separator, start);
    if (end == std::string_view::npos) {
      parts.push_back(text.substr(start));
      return parts;
    }
    parts.push_back(text.substr(start, end - start));
    start = end + 1;
  }
}

// "010.1.1.1", "0x7f.1", "1.2.3", "4294967295": text that some resolvers read as an IPv4 address
// in octal, hexadecimal or a shortened form. Only dotted decimal is taken for an address here, so
// such text is neither an address nor a name.
bool LooksNumeric(std::string_view text) {
  if (text.ends_with('.')) text.remove_suffix(1);
  for (const std::string_view part : Split(text, '.')) {
    const bool hex = part.size() >= 2 && part[0] == '0' && (part[1] == 'x' || part[1] == 'X') &&
                     std::all_of(part.begin() + 2, part.end(), IsHexDigit);
    if (part.empty() || !(AllDigits(part) || hex)) return false;
  }
  return true;
}

constexpr std::string_view TargetForms = "an IPv4 address, a host name or NETWORK/PREFIX";

// Why `text` is no IPv4 address, for one that LooksNumeric.
std::string WhyNotIpv4(std::string_view text) {
  const auto parts = Split(text, '.');
  const bool leadingZero =
      parts.size() == 4 &&
      std::all_of(parts.begin(), parts.end(),
                  [](std::string_view p) { return !p.empty() && AllDigits(p); }) &&
      std::any_of(parts.begin(), parts.end(),
                  [](std::string_view p) { return p.size() > 1 && p[0] == '0'; });
  if (leadingZero) return "an IPv4 address has no leading zeros (some read them as octal)";
  return "not an IPv4 address (four numbers from 0 to 255, separated by dots)";
}

// Empty: `name` is a host name as RFC 1123 has it; else why not.
std::string WhyNotHostName(std::string_view name) {
  if (name.ends_with('.')) name.remove_suffix(1);  // the root: "host.example."
  if (name.size() > 253) return "a host name is at most 253 characters long";
  for (const char c : name) {
    if (!(IsLetter(c) || IsDigit(c) || c == '-' || c == '.'))
      return "a host name holds only letters, digits, hyphens and dots";
  }
  for (const std::string_view label : Split(name, '.')) {
    if (label.empty()) return "a host name has no empty part between dots";
    if (label.size() > 63) return "a part of a host name between dots is at most 63 characters";
    if (label.front() == '-' || label.back() == '-')
      return "a part of a host name does not start or end with a hyphen";
  }
  return {};
}

// True for IPv6 address text, also in brackets, with a zone or a prefix length.
bool LooksIpv6(std::string_view text) {
  if (text.find(':') == std::string_view::npos) return false;
  text = text.substr(0, text.find('/'));
  if (text.starts_with('[') && text.ends_with(']')) text = text.substr(1, text.size() - 2);
  text = text.substr(0, text.find('%'));
  return ParseIpv6(text).has_value();
}

}  // namespace

// ---------------------------------------------------------------- messages

bool AllDigits(std::string_view s) { return std::all_of(s.begin(), s.end(), IsDigit); }

// ---------------------------------------------------------------- targets

Target ParseTarget(std::string_view text) {
  if (text.empty()) throw UsageError("an empty target (expected " + std::string(TargetForms) + ")");
  const std::string where = "target " + Quoted(text) + ": ";
  if (LooksIpv6(text)) {
    throw UsageError(where + "IPv6 targets are not supported (use " + std::string(TargetForms) +
                     ")");
  }

  Target target;
  target.text = std::string(text);
  if (const std::size_t slash = text.find('/'); slash != std::string_view::npos) {
    const std::string_view network = text.substr(0, slash);
    const std::string_view prefix = text.substr(slash + 1);
    const auto address = ParseIpv4(network);
    if (!address) {
      if (LooksNumeric(network)) throw UsageError(where + WhyNotIpv4(network));
      if (!network.empty() && WhyNotHostName(network).empty()) {
        throw UsageError(where + "a network is an IPv4 address and a prefix length, such as " +
                         "192.0.2.0/24");
      }
      throw UsageError(where + "not " + std::string(TargetForms));
    }
    const bool digits = !prefix.empty() && prefix.size() <= 2 && AllDigits(prefix);
    const unsigned length = digits ? static_cast<unsigned>(std::stoul(std::string(prefix))) : 99;
    if (length > 32) throw UsageError(where + "the prefix length is a number from 16 to 32");
    if (length < ShortestPrefix) {
      const std::uint64_t hosts = (std::uint64_t{1} << (32 - length)) - 2;
      throw UsageError(where + "a network has at most 65534 hosts (a /16); a /" +
                       std::to_string(length) + " has " + std::to_string(hosts));
    }
    target.kind = Target::Kind::Network;
    target.prefixLength = length;
    target.network = *address & (~std::uint32_t{0} << (32 - length));
    return target;
  }

  if (LooksNumeric(text)) {
    if (!ParseIpv4(text)) throw UsageError(where + WhyNotIpv4(text));
  } else if (const std::string why = WhyNotHostName(text); !why.empty()) {
    throw UsageError(where + why);
  }
  target.host = std::string(text);
  return target;
}

std::vector<Target> ParseTargetList(std::string_view text, std::string_view origin) {
  // A byte order mark, as some editors put first, is no part of the first target.
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  const auto blank = [](char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
  };
  std::vector<Target> targets;
  std::size_t line = 1;
  std::size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    if (c == '\n') ++line;
    if (blank(c)) {
      ++i;
    } else if (c == '#') {
      while (i < text.size() && text[i] != '\n') ++i;
    } else {
      std::size_t end = i;
      while (end < text.size() && !blank(text[end]) && text[end] != '#') ++end;
      try {
        targets.push_back(ParseTarget(text.substr(i, end - i)));
      } catch (const UsageError& error) {
        throw UsageError(std::string(origin) + ":" + std::to_string(line) + ": " + error.what());
      }
      i = end;
    }
  }
  return targets;
}

std::vector<std::uint32_t> HostAddresses(const Target& network) {
  if (network.kind != Target::Kind::Network || network.prefixLength < ShortestPrefix ||
      network.prefixLength > 32) {
    return {};
  }
  const std::uint64_t size = std::uint64_t{1} << (32 - network.prefixLength);
  std::uint64_t first = network.network & ~static_cast<std::uint32_t>(size - 1);
  std::uint64_t last = first + size - 1;
  if (network.prefixLength < 31) {
    ++first;
    --last;
  }
  std::vector<std::uint32_t> hosts;
  hosts.reserve(static_cast<std::size_t>(last - first + 1));
  for (std::uint64_t a = first; a <= last; ++a) hosts.push_back(static_cast<std::uint32_t>(a));
  return hosts;
}

}  // namespace scan
