// The main window's layout and the style names its controls ask for: the window (MainUnit.cpp) is
// built from these values, and whatever copies the window's layout without the window itself reads
// the same ones.
#pragma once

#include "LookBook.h"

namespace WindowLayout {

// The client area; the window keeps this size.
inline constexpr int ClientWidth = 250;
inline constexpr int ClientHeight = 289;
// Button1 lies along the top edge and Button2 along the bottom edge, each as wide as the window;
// the list fills the height between them.
inline constexpr int ButtonHeight = 33;
inline constexpr int ListTop = ButtonHeight;
inline constexpr int ListHeight = ClientHeight - 2 * ButtonHeight;
inline constexpr int Button2Top = ListTop + ListHeight;

// The style names the controls ask for (their "StyleLookup"). Both buttons ask for the book's own
// button look; the list asks for a name the book does not hold, so it draws the entry named after
// its class, "listboxstyle" (LookBook.h).
inline constexpr auto ButtonStyleLookup = LookNames::Button;
inline constexpr auto ListBoxStyleLookup = u"ListBox1Style1";

}  // namespace WindowLayout
