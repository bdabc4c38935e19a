// The small types that a list's model shares with the painters and the entry delegate: the font
// styles and the groups of text settings, an entry's default font colour, and the item data roles
// through which a model gives an entry's own text settings. Header only and free of widgets, so
// that a model can name them without the delegate, the animation clock or the painters.
#pragma once

#include <QFlags>
#include <QRgb>
#include <Qt>

// Font styles of a text.
enum class TFontStyle { Bold = 0x1, Italic = 0x2, Underline = 0x4, StrikeOut = 0x8 };
Q_DECLARE_FLAGS(TFontStyles, TFontStyle)
Q_DECLARE_OPERATORS_FOR_FLAGS(TFontStyles)

// Text settings, grouped as a list entry composes them: each group comes from the style's text
// element when it is named in the control's styled settings, from the control's own settings
// otherwise. An entry's settings are composed anew whenever its own change.
enum class TStyledSetting {
  Family = 0x01,     // font family
  Size = 0x02,       // font size
  Style = 0x04,      // bold, italic, underline, strike-out
  FontColor = 0x08,  // text colour
  Other = 0x10,      // alignment, wrapping, trimming
};
Q_DECLARE_FLAGS(TStyledSettings, TStyledSetting)
Q_DECLARE_OPERATORS_FOR_FLAGS(TStyledSettings)
inline constexpr TStyledSettings AllStyledSettings = TStyledSettings::fromInt(0x1F);

// The font colour of an entry's own text settings until another is set: black.
inline constexpr QRgb DefaultEntryFontColor = 0xFF000000;

// Item data roles through which a model gives an entry's own text settings to TEntryDelegate
// (EntryLook.h). An entry without them shows the styled look; one without OwnFontColor has
// DefaultEntryFontColor as its own.
namespace EntryRoles {
inline constexpr int OwnFontColor = Qt::UserRole + 0x4C00;    // QColor
inline constexpr int OwnFontStyle = Qt::UserRole + 0x4C01;    // int, TFontStyles
inline constexpr int StyledSettings = Qt::UserRole + 0x4C02;  // int, TStyledSettings; all if absent
}  // namespace EntryRoles
