// Address texts, one home for every program: the strict parse of IPv4 and IPv6 text, the two forms
// this system writes a sender's address in (the window's, which the endpoint makes, and the short
// standard form that the scan program prints), and the address of a device's web page. Pure: no
// socket, no system header.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// ---------------------------------------------------------------- parsing

// Address texts, strictly. IPv4: dotted decimal, four numbers from 0 to 255 without leading zeros
// (no octal, hexadecimal or shortened forms); the address in host byte order. IPv6: any text form
// of RFC 4291 section 2.2 (eight groups, "::", a dotted IPv4 tail), without a zone; the address in
// network byte order.
std::optional<std::uint32_t> ParseIpv4(std::string_view text);
std::optional<std::array<std::uint8_t, 16>> ParseIpv6(std::string_view text);

// A sender's address as bytes, read from its text.
struct AddressBytes {
  std::array<std::uint8_t, 16> bytes{};  // network byte order; the first 4 for IPv4
  std::size_t size = 0;                  // 4, 16, or 0: not an address
  // An IPv6 link-local address (fe80::/10).
  bool LinkLocal() const { return size == 16 && bytes[0] == 0xFE && (bytes[1] & 0xC0) == 0x80; }
};
// The address of `text` taken strictly, as ParseIpv4 or else ParseIpv6 takes it.
AddressBytes ParseAddress(std::u16string_view text);
// The address of the window's form, read without the general parser (a sender's text is read once
// for each reply): dotted decimal, or eight groups of hexadecimal digits; other IPv6 forms through
// ParseIpv6. Size 0 for a text that is no address.
AddressBytes ReadWindowAddress(std::u16string_view text);

// ---------------------------------------------------------------- the window's form

// The sender address text as the window lists it, written over `text` (which keeps its storage, so
// that a listener writes each sender without allocating): dotted decimal for IPv4 (the first four
// of `bytes`); for IPv6 eight upper-case hexadecimal groups without leading zeros, no zero
// compression and no zone ("FD00:0:0:0:0:0:0:20").
void WriteWindowAddress(bool v6, const std::array<std::uint8_t, 16>& bytes, std::u16string& text);

// ---------------------------------------------------------------- the standard form

// Dotted decimal of an IPv4 address in host byte order: "192.0.2.20".
std::string Ipv4Text(std::uint32_t address);
// RFC 5952: lower case, no leading zeros, the longest run of two or more zero groups (the first of
// equal runs) as "::"; an IPv4-mapped address (::ffff:0:0/96) ends in dotted decimal.
std::string Ipv6Text(const std::array<std::uint8_t, 16>& bytes);
// The sender's address in its standard form: IPv4 as it stands; IPv6 in the short form of RFC 5952
// ("fd00::20"). `windowForm` is the endpoint's address text; a text that is no address stays as it
// is (as UTF-8). `linkLocal` tells whether it is an IPv6 link-local address (fe80::/10).
std::string StandardAddress(std::u16string_view windowForm, bool& linkLocal);
std::string StandardAddress(std::u16string_view windowForm);
// Whether `windowForm` is an IPv6 link-local address (fe80::/10).
bool IsLinkLocalIpv6(std::u16string_view windowForm);

// ---------------------------------------------------------------- web pages

// The web page of a device at `address` (text as it stands): "http://" + address + "/", an address
// holding ':' (IPv6) in square brackets. A non-empty `zone` follows an IPv6 address as RFC 6874
// writes it: "http://[fe80::1%25eth0]/" (characters other than RFC 3986's unreserved ones
// percent-encoded).
std::string PageUrl(std::string_view address, std::string_view zone = {});
std::u16string PageUrl(std::u16string_view address);
