// The discovery exchange: the two probes a search broadcasts and the replies devices send back.
// Pure logic: no socket, no clock, no state. Text is UTF-16, converted byte for character
// (TextConversion.h).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "discovery/TextConversion.h"

// UDP port that the endpoint binds and that both probes are sent to.
inline constexpr std::uint16_t DiscoveryPort = 2198;

// Which kind of device answered. The integers are fixed: they are stored in a list entry's Tag.
enum class ProductLine : int {
  TouchPanel = 0,       // Hadrel-Pandeck
  VoiceController = 1,  // Hadrel-Parlino
};

// What one accepted reply datagram yields. A plain value that owns its texts.
struct DiscoveryReply {
  std::u16string peerIP;  // sender's address text exactly as the endpoint reported it
  ProductLine productLine = ProductLine::TouchPanel;
  std::u16string version;  // text of line 2 after its first blank; never holds a line feed

  friend bool operator==(const DiscoveryReply&, const DiscoveryReply&) = default;
};

// The two probe datagrams of one search, 15 bytes each, in sending order.
inline constexpr std::array<std::string_view, 2> DiscoveryProbes = {
    std::string_view("Searching pndk\n", 15),
    std::string_view("Searching prln\n", 15),
};

// A probe as the bytes it is sent as.
inline std::span<const std::uint8_t> ProbeBytes(std::string_view probe) {
  return {reinterpret_cast<const std::uint8_t*>(probe.data()), probe.size()};
}

// The whole-number rule for the number part of a "Here I am # " line: optional blanks, an optional
// plus sign, then decimal digits (at most 2147483647) or a $, x, X, 0x or 0X prefix and hex digits
// (at most FFFFFFFF). Only what precedes the first NUL counts; nothing may follow the digits.
bool IsWholeNumber(std::span<const std::uint8_t> numberPart);

// Turns one received datagram and its sender's address into a reply, or into nothing.
// Never fails, has no side effects, and allocates no more than the datagram's size for the version.
std::optional<DiscoveryReply> ParseDiscoveryReply(std::span<const std::uint8_t> data,
                                                  std::u16string_view peerIP);
