#include "discovery/Address.h"

#include <algorithm>
#include <charconv>
#include <vector>

#include "discovery/TextConversion.h"

namespace {

constexpr char HexUpper[] = "0123456789ABCDEF";
constexpr char HexLower[] = "0123456789abcdef";

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsHexDigit(char c) { return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// `text` as ASCII bytes, or nothing where it holds a character above U+007F.
std::optional<std::string> Ascii(std::u16string_view text) {
  std::string ascii;
  ascii.reserve(text.size());
  for (const char16_t c : text) {
    if (c > 0x7F) return std::nullopt;
    ascii.push_back(static_cast<char>(c));
  }
  return ascii;
}

// Groups of one to four hexadecimal digits between colons, appended to `out`; the last may be a
// dotted IPv4 address (two groups) where `tail` allows it. An empty `part` holds none.
bool Ipv6Groups(std::string_view part, bool tail, std::vector<std::uint16_t>& out) {
  if (part.empty()) return true;
  for (std::size_t start = 0;;) {
    const std::size_t end = std::min(part.find(':', start), part.size());
    const std::string_view piece = part.substr(start, end - start);
    const bool last = end == part.size();
    if (tail && last && piece.find('.') != std::string_view::npos) {
      const auto v4 = ParseIpv4(piece);
      if (!v4) return false;
      out.push_back(static_cast<std::uint16_t>(*v4 >> 16));
      out.push_back(static_cast<std::uint16_t>(*v4 & 0xFFFF));
      return true;
    }
    if (piece.empty() || piece.size() > 4 || !std::all_of(piece.begin(), piece.end(), IsHexDigit))
      return false;
    unsigned value = 0;
    std::from_chars(piece.data(), piece.data() + piece.size(), value, 16);
    out.push_back(static_cast<std::uint16_t>(value));
    if (last) return true;
    start = end + 1;
  }
}

// The one page address for both kinds of text.
template <class Char>
std::basic_string<Char> Url(std::basic_string_view<Char> address, std::string_view zone) {
  constexpr Char Colon = ':';
  std::basic_string<Char> url;
  const auto add = [&url](std::string_view ascii) { url.append(ascii.begin(), ascii.end()); };
  if (address.find(Colon) == std::basic_string_view<Char>::npos) {
    add("http://");
    url.append(address);
    add("/");
    return url;
  }
  add("http://[");
  url.append(address);
  if (!zone.empty()) {
    add("%25");
    for (const char c : zone) {
      const auto b = static_cast<unsigned char>(c);
      const bool unreserved = (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') ||
                              (b >= '0' && b <= '9') || c == '-' || c == '.' || c == '_' ||
                              c == '~';
      if (unreserved) {
        url.push_back(static_cast<Char>(c));
      } else {
        url.push_back('%');
        url.push_back(static_cast<Char>(HexUpper[b >> 4]));
        url.push_back(static_cast<Char>(HexUpper[b & 0xF]));
      }
    }
  }
  add("]/");
  return url;
}

}  // namespace

// ---------------------------------------------------------------- parsing

std::optional<std::uint32_t> ParseIpv4(std::string_view text) {
  std::uint32_t address = 0;
  std::size_t start = 0;
  for (int part = 0; part < 4; ++part) {
    const std::size_t end = part < 3 ? text.find('.', start) : text.size();
    if (end == std::string_view::npos) return std::nullopt;
    const std::string_view digits = text.substr(start, end - start);
    if (digits.empty() || digits.size() > 3 ||
        !std::all_of(digits.begin(), digits.end(), IsDigit) ||
        (digits.size() > 1 && digits[0] == '0'))
      return std::nullopt;
    unsigned value = 0;
    for (const char c : digits) value = value * 10 + static_cast<unsigned>(c - '0');
    if (value > 255) return std::nullopt;
    address = (address << 8) | value;
    start = end + 1;
  }
  return address;
}

std::optional<std::array<std::uint8_t, 16>> ParseIpv6(std::string_view text) {
  std::vector<std::uint16_t> head;
  std::vector<std::uint16_t> tail;
  const std::size_t gap = text.find("::");
  if (gap == std::string_view::npos) {
    if (!Ipv6Groups(text, true, head) || head.size() != 8) return std::nullopt;
  } else {
    if (text.find("::", gap + 1) != std::string_view::npos) return std::nullopt;
    if (!Ipv6Groups(text.substr(0, gap), false, head) ||
        !Ipv6Groups(text.substr(gap + 2), true, tail) || head.size() + tail.size() > 7) {
      return std::nullopt;
    }
    head.resize(8 - tail.size(), 0);
    head.insert(head.end(), tail.begin(), tail.end());
  }
  std::array<std::uint8_t, 16> bytes{};
  for (std::size_t k = 0; k < 8; ++k) {
    bytes[2 * k] = static_cast<std::uint8_t>(head[k] >> 8);
    bytes[2 * k + 1] = static_cast<std::uint8_t>(head[k] & 0xFF);
  }
  return bytes;
}

AddressBytes ParseAddress(std::u16string_view text) {
  AddressBytes address;
  const auto ascii = Ascii(text);
  if (!ascii) return address;
  if (const auto v4 = ParseIpv4(*ascii)) {
    for (std::size_t k = 0; k < 4; ++k)
      address.bytes[k] = static_cast<std::uint8_t>(*v4 >> (24 - 8 * k));
    address.size = 4;
  } else if (const auto v6 = ParseIpv6(*ascii)) {
    address.bytes = *v6;
    address.size = 16;
  }
  return address;
}

AddressBytes ReadWindowAddress(std::u16string_view text) {
  AddressBytes address;
  const auto digit = [](char16_t c) -> int {
    if (c >= u'0' && c <= u'9') return c - u'0';
    if (c >= u'a' && c <= u'f') return c - u'a' + 10;
    if (c >= u'A' && c <= u'F') return c - u'A' + 10;
    return -1;
  };
  if (text.find(u':') == std::u16string_view::npos) {
    unsigned value = 0, digits = 0;
    std::size_t k = 0;
    for (const char16_t c : text) {
      if (c == u'.') {
        if (digits == 0 || k == 3) return {};
        address.bytes[k++] = static_cast<std::uint8_t>(value);
        value = digits = 0;
        continue;
      }
      const int d = digit(c);
      if (d < 0 || d > 9 || ++digits > 3 || (value = value * 10 + d) > 255) return {};
    }
    if (digits == 0 || k != 3) return {};
    address.bytes[3] = static_cast<std::uint8_t>(value);
    address.size = 4;
    return address;
  }
  unsigned value = 0, digits = 0;
  std::size_t group = 0;
  bool plain = true;
  for (const char16_t c : text) {
    if (c == u':') {
      if (digits == 0 || group == 7) {
        plain = false;
        break;
      }
      address.bytes[2 * group] = static_cast<std::uint8_t>(value >> 8);
      address.bytes[2 * group + 1] = static_cast<std::uint8_t>(value);
      ++group;
      value = digits = 0;
      continue;
    }
    const int d = digit(c);
    if (d < 0 || ++digits > 4) {
      plain = false;
      break;
    }
    value = value * 16 + static_cast<unsigned>(d);
  }
  if (plain && group == 7 && digits != 0) {
    address.bytes[14] = static_cast<std::uint8_t>(value >> 8);
    address.bytes[15] = static_cast<std::uint8_t>(value);
    address.size = 16;
    return address;
  }
  address = {};
  if (const auto v6 = ParseIpv6(ToUtf8(text))) {
    address.bytes = *v6;
    address.size = 16;
  }
  return address;
}

// ---------------------------------------------------------------- the window's form

void WriteWindowAddress(bool v6, const std::array<std::uint8_t, 16>& bytes, std::u16string& text) {
  // Runs for every datagram handed over: written into a buffer of its own and given to `text` in
  // one go (whose storage stays), with no division by a base known only at run time.
  char16_t written[39];
  std::size_t n = 0;
  if (v6) {
    for (int group = 0; group < 8; ++group) {
      if (group > 0) written[n++] = u':';
      const unsigned value = (unsigned{bytes[2 * group]} << 8) | bytes[2 * group + 1];
      // Upper-case hexadecimal without leading zeros, one digit at least.
      int shift = 12;
      while (shift > 0 && (value >> shift) == 0) shift -= 4;
      for (; shift >= 0; shift -= 4)
        written[n++] = static_cast<char16_t>(HexUpper[(value >> shift) & 0xF]);
    }
  } else {
    for (int octet = 0; octet < 4; ++octet) {
      if (octet > 0) written[n++] = u'.';
      const unsigned value = bytes[octet];
      if (value >= 100) written[n++] = static_cast<char16_t>(u'0' + value / 100);
      if (value >= 10) written[n++] = static_cast<char16_t>(u'0' + value / 10 % 10);
      written[n++] = static_cast<char16_t>(u'0' + value % 10);
    }
  }
  text.assign(written, n);
}

// ---------------------------------------------------------------- the standard form

std::string Ipv4Text(std::uint32_t address) {
  return std::to_string(address >> 24) + "." + std::to_string((address >> 16) & 0xFF) + "." +
         std::to_string((address >> 8) & 0xFF) + "." + std::to_string(address & 0xFF);
}

std::string Ipv6Text(const std::array<std::uint8_t, 16>& bytes) {
  unsigned groups[8];
  for (std::size_t k = 0; k < 8; ++k) groups[k] = unsigned{bytes[2 * k]} << 8 | bytes[2 * k + 1];

  if (std::all_of(groups, groups + 5, [](unsigned g) { return g == 0; }) && groups[5] == 0xFFFF) {
    return "::ffff:" + std::to_string(bytes[12]) + "." + std::to_string(bytes[13]) + "." +
           std::to_string(bytes[14]) + "." + std::to_string(bytes[15]);
  }
  std::size_t runStart = 8, runLength = 0;
  for (std::size_t k = 0; k < 8;) {
    if (groups[k] != 0) {
      ++k;
      continue;
    }
    std::size_t end = k;
    while (end < 8 && groups[end] == 0) ++end;
    if (end - k > runLength) {
      runStart = k;
      runLength = end - k;
    }
    k = end;
  }
  if (runLength < 2) runStart = 8;

  std::string text;
  for (std::size_t k = 0; k < 8; ++k) {
    if (k == runStart) {
      text += "::";
      k += runLength - 1;
      continue;
    }
    if (k > 0 && k != runStart + runLength) text += ':';
    char digits[4];
    int n = 0;
    unsigned value = groups[k];
    do {
      digits[n++] = HexLower[value & 0xF];
      value >>= 4;
    } while (value != 0);
    while (n > 0) text += digits[--n];
  }
  return text;
}

std::string StandardAddress(std::u16string_view windowForm, bool& linkLocal) {
  linkLocal = false;
  const auto ascii = Ascii(windowForm);
  if (!ascii) return ToUtf8(windowForm);
  if (ParseIpv4(*ascii)) return *ascii;
  if (const auto v6 = ParseIpv6(*ascii)) {
    linkLocal = AddressBytes{*v6, 16}.LinkLocal();
    return Ipv6Text(*v6);
  }
  return *ascii;
}

std::string StandardAddress(std::u16string_view windowForm) {
  bool linkLocal = false;
  return StandardAddress(windowForm, linkLocal);
}

bool IsLinkLocalIpv6(std::u16string_view windowForm) {
  return ParseAddress(windowForm).LinkLocal();
}

// ---------------------------------------------------------------- web pages

std::string PageUrl(std::string_view address, std::string_view zone) { return Url(address, zone); }

std::u16string PageUrl(std::u16string_view address) { return Url(address, {}); }
