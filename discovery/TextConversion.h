// Text and bytes. Text inside the program is UTF-16. Datagrams convert byte for character
// (BytesToText, TextToBytes); messages and diagnostics that meet the system's own char strings
// (what(), strerror, addresses for inet_pton) convert as UTF-8 (ToUtf8, FromUtf8).
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// The bytes of one datagram.
using TIdBytes = std::vector<std::uint8_t>;

// Default text encoding of received datagrams: 0x00..0x7F stay, 0x80..0xFF become U+FFFD.
std::u16string BytesToText(std::span<const std::uint8_t> bytes);
// Default text encoding of sent text: one byte per code unit, anything above 0x7F becomes '?'.
TIdBytes TextToBytes(std::u16string_view text);

// UTF-16 to UTF-8; a lone surrogate becomes U+FFFD.
std::string ToUtf8(std::u16string_view text);
// UTF-8 to UTF-16; a malformed or cut sequence becomes U+FFFD, one per byte it spoils.
std::u16string FromUtf8(std::string_view text);
