// The main window's layout, the style names its controls ask for and its buttons' own text
// settings: the window (MainUnit.cpp) is built from these values, and whatever copies the window
// without the window itself reads the same ones.
#pragma once

#include <QFont>
#include <QString>

#include "ui/looks/LookBook.h"
#include "ui/looks/TextSettings.h"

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

// The buttons' own text settings: the family, pixel size and style of their captions. The button
// look gives the captions' colour and place (TButtonLook::caption).
struct TButtonTextSettings {
  const char16_t* family;
  int pixelSize;
  TFontStyles style;
};
inline constexpr TButtonTextSettings ButtonText{u"Arial", 14, {}};

// `font` (a button's) with the family, size and style of the buttons' own text settings.
inline QFont ButtonFont(QFont font) {
  font.setFamilies({QString::fromUtf16(ButtonText.family)});
  font.setPixelSize(ButtonText.pixelSize);
  font.setBold(ButtonText.style.testFlag(TFontStyle::Bold));
  font.setItalic(ButtonText.style.testFlag(TFontStyle::Italic));
  font.setUnderline(ButtonText.style.testFlag(TFontStyle::Underline));
  font.setStrikeOut(ButtonText.style.testFlag(TFontStyle::StrikeOut));
  return font;
}

}  // namespace WindowLayout
