// Paints the looks of the style book. Each function draws one look into a rectangle given in
// device-independent pixels, from the look's data and the control's current state; none keeps
// state. TBookStyle calls them for the window's controls, the list's delegate for its entries.
#pragma once

#include "ui/looks/LookBook.h"
#include "ui/looks/TextSettings.h"

#include <QFont>
#include <QRect>
#include <QString>

class QPainter;

// `styled` with every group not named in `groups` taken from `own`. Margins come from `styled`.
TTextLook ComposeTextSettings(const TTextLook& styled, const TTextLook& own,
                              TStyledSettings groups);

// The font a text look names; its size is a pixel size.
QFont FontOf(const TTextLook& text);

// Lets "Arial" and "Segoe UI" fall back on metric-compatible or similar faces where they are not
// installed. Safe to call more than once.
void InstallLookFonts();

// What a button shows at one moment.
struct TButtonState {
  QString caption;
  QFont font;
  QRgb captionColor = TButtonLook{}.caption.color;
  qreal focusFrameOpacity = TButtonLook{}.focusFrameOpacity.from;
  bool pressed = false;
};
void PaintButton(QPainter& p, const QRect& rect, const TButtonLook& look,
                 const TButtonState& state);

// Paints a glow of `look` inside `rect`: a shade along the inside of its edges.
void PaintInnerGlow(QPainter& p, const QRectF& rect, const TGlowLook& look);

// The list's frame: white field and its outline.
void PaintListFrame(QPainter& p, const QRect& rect, const TListBoxLook& look);

// The selection behind one entry; with the dotted outline while the list has the focus.
void PaintSelection(QPainter& p, const QRect& entryRect, const TListBoxLook& look,
                    bool listFocused);

// Where the label of an entry goes inside the entry's rectangle.
QRect EntryLabelRect(const QRect& entryRect, const TTextLook& label);

// One entry: the selection when it is selected, then its label in `color`, on one line, cut off
// where the painter's clip ends (never at the label's right margin, never with an ellipsis).
struct TEntryState {
  QString text;
  TTextLook label;  // composed settings; its color is ignored in favour of `color`
  QRgb color = TListBoxItemLook{}.label.color;
  bool selected = false;
  bool listFocused = false;
};
void PaintEntry(QPainter& p, const QRect& entryRect, const TListBoxLook& list,
                const TEntryState& entry);
// Whether PaintEntry shows less than the whole of `text` in `entryRect`: the label runs past the
// entry's left or right edge, where the list cuts it off (or is shortened with an ellipsis where
// the look says so).
bool EntryLabelCut(const QRect& entryRect, const TTextLook& label, const QString& text);

// The parts of a scroll bar, in the bar's own coordinates.
struct TScrollBarGeometry {
  QRect subLine;  // the arrow button at the top (left)
  QRect addLine;  // the arrow button at the bottom (right)
  QRect groove;   // the track between them
  QRect slider;   // the thumb inside the track; empty when there is nothing to scroll
  QRect subPage;  // the track before the thumb
  QRect addPage;  // the track after the thumb
};
struct TScrollRange {
  int minimum = 0;
  int maximum = 0;
  int pageStep = 1;
  int value = 0;
  bool upsideDown = false;
};
TScrollBarGeometry ScrollBarGeometry(const TScrollBarLook& look, Qt::Orientation orientation,
                                     const QRect& bar, const TScrollRange& range);
void PaintScrollBar(QPainter& p, const TScrollBarLook& look, Qt::Orientation orientation,
                    const QRect& bar, const TScrollBarGeometry& parts);
