#include "discovery/DiscoveryMessages.h"

#include <algorithm>

namespace {

constexpr std::uint8_t LineFeed = 0x0A;

using Bytes = std::span<const std::uint8_t>;

bool StartsWith(Bytes line, std::string_view prefix) {
  return line.size() >= prefix.size() &&
         std::equal(prefix.begin(), prefix.end(), line.begin(),
                    [](char p, std::uint8_t b) { return static_cast<std::uint8_t>(p) == b; });
}

// The next non-empty line at or after `pos`; advances `pos` past it. Empty result: no more lines.
Bytes NextLine(Bytes data, std::size_t& pos) {
  while (pos < data.size()) {
    const auto begin = data.begin() + static_cast<std::ptrdiff_t>(pos);
    const auto end = std::find(begin, data.end(), LineFeed);
    const auto length = static_cast<std::size_t>(end - begin);
    pos += length + 1;
    if (length != 0) return data.subspan(static_cast<std::size_t>(begin - data.begin()), length);
  }
  return {};
}

int HexValue(std::uint8_t c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// One or more digits of the given base and nothing else, with a value of at most `limit`.
bool DigitsWithin(Bytes digits, int base, std::uint64_t limit) {
  if (digits.empty()) return false;
  std::uint64_t value = 0;
  for (const std::uint8_t c : digits) {
    const int d = HexValue(c);
    if (d < 0 || d >= base) return false;
    value = value * static_cast<std::uint64_t>(base) + static_cast<std::uint64_t>(d);
    if (value > limit) return false;  // leading zeros keep value at 0, so they never count
  }
  return true;
}

}  // namespace

bool IsWholeNumber(std::span<const std::uint8_t> numberPart) {
  Bytes s = numberPart.first(static_cast<std::size_t>(
      std::find(numberPart.begin(), numberPart.end(), 0) - numberPart.begin()));
  std::size_t i = 0;
  while (i < s.size() && s[i] == ' ') ++i;
  if (i < s.size() && s[i] == '+') ++i;
  s = s.subspan(i);
  if (s.empty()) return false;
  if (s[0] == '$' || s[0] == 'x' || s[0] == 'X') return DigitsWithin(s.subspan(1), 16, 0xFFFFFFFFu);
  if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X'))
    return DigitsWithin(s.subspan(2), 16, 0xFFFFFFFFu);
  return DigitsWithin(s, 10, 2147483647u);
}

std::optional<DiscoveryReply> ParseDiscoveryReply(std::span<const std::uint8_t> data,
                                                  std::u16string_view peerIP) {
  std::size_t pos = 0;
  const Bytes line1 = NextLine(data, pos);
  if (line1.empty() || !StartsWith(line1, "Here I am")) return std::nullopt;

  if (StartsWith(line1, "Here I am # ")) {
    const Bytes rest = line1.subspan(12);
    const auto hyphen = std::find(rest.begin(), rest.end(), '-');
    if (!IsWholeNumber(rest.first(static_cast<std::size_t>(hyphen - rest.begin()))))
      return std::nullopt;
  }

  DiscoveryReply reply;
  reply.peerIP = std::u16string(peerIP);
  const Bytes line2 = NextLine(data, pos);
  if (!line2.empty()) {
    if (StartsWith(line2, "PN ")) reply.productLine = ProductLine::VoiceController;
    const auto blank = std::find(line2.begin(), line2.end(), ' ');
    if (blank != line2.end())
      reply.version =
          BytesToText(line2.subspan(static_cast<std::size_t>(blank - line2.begin()) + 1));
  }
  return reply;
}
