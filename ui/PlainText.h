// Text that leaves the window for other programs: the clipboard, and what assistive technology
// reads. A list entry's label holds a reply's text as it was received, and a reply comes from
// anyone on the LAN: a control character in it could steer whatever reads the text next (a
// terminal taking a paste, ESC [ 201 ~ ending a bracketed paste and a carriage return running what
// follows), or cut it short (a NUL ends the name an accessibility bus carries).
#pragma once

#include <QString>

// Whether `c` is a control character: C0 (U+0000 to U+001F), DEL (U+007F) or C1 (U+0080 to U+009F).
constexpr bool IsControlCharacter(char16_t c) noexcept {
  return c < 0x20 || (c >= 0x7F && c <= 0x9F);
}

// `text` with every control character replaced by U+FFFD, one for one; every other character, and
// the length, as they were. A text without control characters comes back as the same (shared)
// string.
QString PlainText(const QString& text);
