// The window's style book: every look of its controls as plain data (colours, sizes, margins,
// radii, durations, glows), kept under entry names that the controls ask for, and the rules by
// which a control finds its entry. Nothing here paints; LookPainter.h and BookStyle.h read these
// values.
//
// A look is the data that one kind of control is drawn from (TButtonLook, TListBoxLook, ...).
// Sizes are device-independent pixels (1/96 inch); font sizes are pixel sizes. Colours are ARGB.
#pragma once

#include <QHash>
#include <QMargins>
#include <QRgb>
#include <QSizeF>
#include <QString>
#include <QStringView>

#include <optional>
#include <variant>

// Names of the entries the window draws.
namespace LookNames {
inline constexpr auto Button = u"Button1Style1";
inline constexpr auto ListBox = u"listboxstyle";
inline constexpr auto ListBoxItem = u"listboxitemstyle";
inline constexpr auto ScrollBar = u"scrollbarstyle";
inline constexpr auto Background = u"backgroundstyle";
}  // namespace LookNames

// A run: a value animated linearly from `from` to `to` in `durationMs` when its control enters the
// state that triggers it, and from `to` back to `from` when the control leaves that state
// (TLookRun, LookClock.h, animates it).
template <typename T>
struct TLookRunSpec {
  T from{};
  T to{};
  int durationMs = 0;
};

// A soft halo around a shape (outer) or shade along the inside of its edges (inner).
struct TGlowLook {
  QRgb color = 0;
  qreal softness = 0;  // 0..1; the halo is softness * GlowWidthPerSoftness pixels wide
  qreal opacity = 1;   // 0..1
};
// How wide a glow of softness 1 is, in device-independent pixels.
inline constexpr qreal GlowWidthPerSoftness = 15.0;

// A text element: font, colour, placement inside its owner.
struct TTextLook {
  QString family;
  qreal pixelSize = 12;
  bool bold = false;
  bool italic = false;
  bool underline = false;
  bool strikeOut = false;
  QRgb color = 0xFF000000;
  QMargins margins;  // left, top, right, bottom
  Qt::Alignment alignment = Qt::AlignCenter;
  bool wordWrap = false;
  bool ellipsis = false;  // trimming: false cuts the text off where its owner's clip ends
};

// "Button1Style1": both buttons.
struct TButtonLook {
  // 1: face frame, covers the button.
  QRgb frameOutline = 0xFF1C2839;
  QSizeF frameRadii{3, 3};
  // 2: face, covers the frame; a vertical gradient, square corners.
  QRgb faceTop = 0xFF2F4863;
  QRgb faceBottom = 0xFF1C2839;
  // 3: focus frame, fills the face frame; its opacity follows the focus.
  QRgb focusFill = 0x2201BAE9;
  QRgb focusOutline = 0xFF01BAE9;
  QSizeF focusRadii{2, 2};
  TLookRunSpec<qreal> focusFrameOpacity{0.001, 1.0, 200};
  // 4: press shade, an inner glow of layers 1-3 while the button is held down.
  TGlowLook pressShade{0xFF4F4848, 0.4, 0.3};
  // 5: caption, in the button's own font (its family, size and style are the button's own text
  // settings); the look gives its colour, white at first and then following the focus, and its
  // place on the face, on one line.
  struct TCaptionLook {
    QRgb color;
    QMargins margins;  // left, top, right, bottom
    Qt::Alignment alignment;
  } caption{0xFFFFFFFF, QMargins(5, 2, 5, 2), Qt::AlignCenter};
  TLookRunSpec<QRgb> captionFocusColor{0xFF828282, 0xFFFFFFFF, 200};
  // 6: focus glow, an outer glow of the whole button while it has the focus.
  TGlowLook focusGlow{0x2201BAE9, 0.2, 1.0};
};

// "scrollbarstyle": a scroll bar with its two arrow buttons, its track and its thumb. Given for the
// vertical form: "left"/"right" read "top"/"bottom" for a horizontal bar.
struct TScrollBarLook {
  int extent = 16;  // width of a vertical bar, height of a horizontal one
  QRgb fill = 0xFFFFFFFF;
  QRgb outline = 0xFFD9D9D9;
  int backInset = 2;            // the gradient behind the track, inset from the bar's edge
  QRgb backStart = 0xFFDADADA;  // left
  QRgb backEnd = 0xFFE8E8E8;    // right
  int partsInset = 1;           // arrow buttons and track, inset from the bar's edge
  int buttonLength = 18;
  QRgb buttonFill = 0xFFFFFFFF;
  QRgb buttonOutline = 0xFFC0C0C0;
  QSizeF buttonRadii{2, 2};
  QSizeF arrowSize{6, 4};  // across x along the bar, for an arrow pointing along the bar
  QRgb arrowFill = 0xFF3DC9ED;
  // The arrow is a stepped pyramid of three tiers of equal height; each tier spans this part of
  // the arrow's width, the base first.
  struct TTier {
    qreal start, end;
  };
  TTier tiers[3] = {{0.0, 1.0}, {0.24, 0.75}, {0.37, 0.60}};
  int thumbInset = 2;  // from the track's sides
  QSizeF thumbRadii{2, 2};
  QRgb thumbOutline = 0xFFC0C0C0;
  QRgb thumbStart = 0xFFFFFFFF;  // left
  QRgb thumbEnd = 0xFFE2E0E1;    // right
  int thumbMinLength = 8;
};

// "listboxstyle": the device list.
struct TListBoxLook {
  QRgb fill = 0xFFFFFFFF;
  QRgb outline = 0xFFD2D2D2;
  int inset = 1;  // of the content and the scroll bars from the list's edge
  QRgb selectionFill = 0xFF3DC9ED;
  QRgb focusedSelectionOutline = 0xFF000000;  // dotted, while the list has the focus
  TGlowLook focusGlow{0xFF3DC9ED, 0.2, 1.0};  // not for a list whose focus effect is disabled
  // For lists that shade every other row; not drawn here (the window's list shades none).
  QRgb alternatingRow = 0xFFD4D4D4;
  QString scrollBarStyle = QString::fromUtf16(LookNames::ScrollBar);
};

// "listboxitemstyle": every entry of the list.
struct TListBoxItemLook {
  int height = 19;
  // The check box docked left, hidden where the list shows none; not drawn here (the window's
  // list shows none).
  int checkWidth = 20;
  // The label; its family is the toolkit's default font ("Segoe UI" on Windows).
  TTextLook label{QStringLiteral("Segoe UI"),
                  12,
                  false,
                  false,
                  false,
                  false,
                  0xFF828282,
                  QMargins(3, 1, 3, 1),
                  Qt::AlignLeft | Qt::AlignVCenter,
                  false,
                  false};
  TLookRunSpec<QRgb> selectedColor{0xFF828282, 0xFFFFFFFF, 200};
};

// "backgroundstyle": the window itself.
struct TBackgroundLook {
  QRgb fill = 0xFFF0F0F0;
};

using TStyleEntry =
    std::variant<TButtonLook, TListBoxLook, TScrollBarLook, TListBoxItemLook, TBackgroundLook>;

// The style book: the window's style sheet, held as data. Its entries are named looks, found
// without regard to case.
class TStyleBook {
 public:
  void Add(const QString& name, TStyleEntry entry);
  const TStyleEntry* Find(QStringView name) const;  // nullptr when the book holds no such entry
  template <typename Look>
  const Look* FindLook(QStringView name) const {
    const TStyleEntry* e = Find(name);
    return e ? std::get_if<Look>(e) : nullptr;
  }

  // The name under which `name` is stored (its original spelling), or an empty text.
  QString StoredName(QStringView name) const;

  // Which entry a control draws: the name it asks for (its style lookup) when the book holds it;
  // otherwise the name derived from its class, or, for a list entry, the list's default item style
  // when that is not empty; failing that, the name derived from its parent class. Returns the
  // entry's stored name, or nothing when none of them is in the book.
  std::optional<QString> Resolve(QStringView styleLookup, QStringView className,
                                 QStringView parentClassName,
                                 QStringView defaultItemStyle = {}) const;

 private:
  struct TNamed {
    QString name;
    TStyleEntry entry;
  };
  QHash<QString, TNamed> entries_;  // keyed by the case-folded name
};

// The entry name that a class stands for: the class name without its leading "TCustom", or else
// without its leading "T", followed by "style" ("TListBox" and "TCustomListBox" -> "ListBoxstyle").
QString StyleNameForClass(QStringView className);

// The window's book, "StyleBook1", with the entries the window draws.
const TStyleBook& StandardStyleBook();
