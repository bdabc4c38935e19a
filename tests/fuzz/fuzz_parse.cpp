// Fuzzes ParseDiscoveryReply with arbitrary datagrams and checks what must hold for every input:
// it returns (no crash, no sanitizer report), its result depends on the bytes and the address alone,
// and an accepted reply agrees with the reply grammar worked out here independently.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "DiscoveryMessages.h"

namespace {

void Require(bool holds, const char* what) {
  if (holds) return;
  std::fprintf(stderr, "fuzz_parse: violated: %s\n", what);
  std::abort();
}

// The non-empty pieces between line feeds, in order.
std::vector<std::string_view> Lines(std::string_view data) {
  std::vector<std::string_view> lines;
  std::size_t begin = 0;
  while (begin <= data.size()) {
    std::size_t end = data.find('\n', begin);
    if (end == std::string_view::npos) end = data.size();
    if (end > begin) lines.push_back(data.substr(begin, end - begin));
    begin = end + 1;
  }
  return lines;
}

// The whole-number rule, written independently of the parser.
bool WholeNumber(std::string_view s) {
  s = s.substr(0, s.find('\0'));
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  unsigned base = 10;
  unsigned long long limit = 2147483647ULL;
  if (!s.empty() && (s.front() == '$' || s.front() == 'x' || s.front() == 'X')) {
    s.remove_prefix(1);
    base = 16;
  } else if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    s.remove_prefix(2);
    base = 16;
  }
  if (base == 16) limit = 0xFFFFFFFFULL;
  if (s.empty()) return false;
  unsigned long long value = 0;
  for (const char c : s) {
    unsigned digit;
    if (c >= '0' && c <= '9') digit = static_cast<unsigned>(c - '0');
    else if (base == 16 && c >= 'a' && c <= 'f') digit = static_cast<unsigned>(c - 'a' + 10);
    else if (base == 16 && c >= 'A' && c <= 'F') digit = static_cast<unsigned>(c - 'A' + 10);
    else return false;
    value = value * base + digit;
    if (value > limit) return false;
  }
  return true;
}

std::u16string Decode(std::string_view bytes) {
  std::u16string text;
  for (const char c : bytes) {
    const auto b = static_cast<unsigned char>(c);
    text.push_back(b < 0x80 ? static_cast<char16_t>(b) : u'\uFFFD');
  }
  return text;
}

constexpr std::u16string_view Peers[] = {u"192.0.2.20", u"FD00:0:0:0:0:0:0:20", u""};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> datagram(data, size);
  const std::u16string_view peer = Peers[size % std::size(Peers)];

  const std::optional<DiscoveryReply> reply = ParseDiscoveryReply(datagram, peer);

  // The same bytes elsewhere in memory give the same result.
  const std::vector<std::uint8_t> copy(data, data + size);
  Require(ParseDiscoveryReply(copy, peer) == reply, "result depends only on bytes and address");

  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const std::vector<std::string_view> lines = Lines(bytes);
  const bool hereIAm = !lines.empty() && lines[0].starts_with("Here I am");
  if (!reply) {
    // Rejection has exactly three causes: no line, no "Here I am", a bad number part.
    if (!hereIAm) return 0;
    Require(lines[0].starts_with("Here I am # "), "rejected only for a bad number part");
    const std::string_view rest = lines[0].substr(12);
    Require(!WholeNumber(rest.substr(0, rest.find('-'))), "rejected a whole number");
    return 0;
  }

  Require(hereIAm, "accepted => first line starts with \"Here I am\"");
  Require(reply->peerIP == peer, "peerIP taken over unchanged");
  Require(reply->version.find(u'\n') == std::u16string::npos, "version never holds a line feed");
  Require(reply->version.size() <= size, "version no longer than the datagram");
  if (lines[0].starts_with("Here I am # ")) {
    const std::string_view rest = lines[0].substr(12);
    Require(WholeNumber(rest.substr(0, rest.find('-'))), "accepted a number part that is no whole number");
  }

  std::u16string version;
  ProductLine productLine = ProductLine::TouchPanel;
  if (lines.size() >= 2) {
    if (lines[1].starts_with("PN ")) productLine = ProductLine::VoiceController;
    const std::size_t blank = lines[1].find(' ');
    if (blank != std::string_view::npos) version = Decode(lines[1].substr(blank + 1));
  }
  Require(reply->productLine == productLine, "product line from the marker of line 2");
  Require(reply->version == version, "version is line 2 after its first blank");
  return 0;
}
