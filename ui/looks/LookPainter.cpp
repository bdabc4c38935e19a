/*
 * Paints buttons, list frames, entries and scroll bars from plain look data plus the state of the
 * moment, and computes the layout that goes with them. Nothing is remembered between calls:
 * animated opacities and colours arrive already evaluated. Entry text is drawn and measured with
 * the same font, rectangle and flags, so the test for a cut-off label agrees with what is painted.
 * A scroll bar takes two steps, first the geometry of its parts, then the painting from that
 * geometry. Painter changes are wrapped in save and restore, so callers get their painter back as
 * they left it.
 */
#include "ui/looks/LookPainter.h"

#include <QFontMetrics>
#include <QFontMetricsF>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>
#include <QStyle>

#include <algorithm>
#include <cmath>

#include "ui/looks/platform/LookFonts.h"

namespace {

QColor Color(QRgb argb) { return QColor::fromRgba(argb); }

// A ring one device-independent pixel wide along the inside of `rect`, filled with `brush`: four
// strips, so that it lies exactly on the edge's pixels at any scale.
void FillRing(QPainter& p, const QRectF& r, const QBrush& brush) {
  if (r.width() <= 0 || r.height() <= 0) return;
  p.fillRect(QRectF(r.left(), r.top(), r.width(), 1), brush);
  // The size checks keep a rectangle one pixel high or wide from being painted twice, which would
  // show with a translucent brush.
  if (r.height() > 1) p.fillRect(QRectF(r.left(), r.bottom() - 1, r.width(), 1), brush);
  if (r.height() > 2) {
    // The side strips leave out the corner pixels, which the top and bottom strips have already
    // covered.
    p.fillRect(QRectF(r.left(), r.top() + 1, 1, r.height() - 2), brush);
    if (r.width() > 1) p.fillRect(QRectF(r.right() - 1, r.top() + 1, 1, r.height() - 2), brush);
  }
}

// A 1-pixel outline lying just inside `rect`, with rounded corners where radii are given.
void Outline(QPainter& p, const QRectF& rect, QRgb color, const QSizeF& radii = {}) {
  // A size counts as empty when either radius is zero or less, so both must be positive for round
  // corners.
  if (radii.isEmpty()) {
    FillRing(p, rect, Color(color));
    return;
  }
  p.save();
  p.setRenderHint(QPainter::Antialiasing, true);
  p.setPen(QPen(Color(color), 1));
  p.setBrush(Qt::NoBrush);
  // The half-pixel inset puts the centre of the 1-pixel pen on pixel centres, so the stroke stays
  // inside the rectangle.
  p.drawRoundedRect(rect.adjusted(0.5, 0.5, -0.5, -0.5), radii.width(), radii.height());
  p.restore();
}

void Fill(QPainter& p, const QRectF& rect, const QBrush& brush, const QSizeF& radii = {}) {
  if (radii.isEmpty()) {
    p.fillRect(rect, brush);
    return;
  }
  p.save();
  p.setRenderHint(QPainter::Antialiasing, true);
  p.setPen(Qt::NoPen);
  p.setBrush(brush);
  p.drawRoundedRect(rect, radii.width(), radii.height());
  p.restore();
}

// A gradient across a bar: left to right for a vertical bar, top to bottom for a horizontal one.
QLinearGradient Across(const QRectF& r, Qt::Orientation orientation, QRgb start, QRgb end) {
  QLinearGradient g = orientation == Qt::Vertical ? QLinearGradient(r.topLeft(), r.topRight())
                                                  : QLinearGradient(r.topLeft(), r.bottomLeft());
  g.setColorAt(0, Color(start));
  g.setColorAt(1, Color(end));
  return g;
}

// The stepped arrow of an arrow button, centred in `button`, pointing along the bar: towards the
// bar's start for the top (left) button, towards its end for the other.
void PaintArrow(QPainter& p, const TScrollBarLook& look, Qt::Orientation orientation,
                const QRectF& button, bool towardsStart) {
  const qreal across = look.arrowSize.width();  // the base's span
  const qreal along = look.arrowSize.height();  // from tip to base
  const qreal tier = along / 3;
  // Points as (u across the arrow, t from the tip).
  QList<QPointF> ut;
  // Goes up the right-hand side from base to tip; the second loop comes back down the left-hand
  // side, which closes a 12-point outline. With an arrow of 6 x 4 each tier is 4/3 high: the base
  // tier spans u 0 to 6 at t 4 to 2.67, the top tier u 2.22 to 3.6 at t 1.33 to 0.
  for (int i = 0; i < 3; ++i) {
    ut.append({look.tiers[i].end * across, along - i * tier});
    ut.append({look.tiers[i].end * across, along - (i + 1) * tier});
  }
  for (int i = 2; i >= 0; --i) {
    ut.append({look.tiers[i].start * across, along - (i + 1) * tier});
    ut.append({look.tiers[i].start * across, along - i * tier});
  }
  const bool vertical = orientation == Qt::Vertical;
  const qreal w = vertical ? across : along;
  const qreal h = vertical ? along : across;
  const QPointF origin(button.x() + (button.width() - w) / 2,
                       button.y() + (button.height() - h) / 2);
  QPolygonF arrow;
  for (const QPointF& pt : ut) {
    const qreal u = pt.x();
    // The tip is at t = 0, the low coordinate, which already points towards the start; the other
    // direction mirrors t within the arrow's length.
    const qreal t = towardsStart ? pt.y() : along - pt.y();
    // A horizontal bar swaps the two axes, just as w and h are swapped above.
    arrow << origin + (vertical ? QPointF(u, t) : QPointF(t, u));
  }
  p.save();
  p.setRenderHint(QPainter::Antialiasing, true);
  p.setPen(Qt::NoPen);
  p.setBrush(Color(look.arrowFill));
  p.drawPolygon(arrow);
  p.restore();
}

}  // namespace

TTextLook ComposeTextSettings(const TTextLook& styled, const TTextLook& own,
                              TStyledSettings groups) {
  // A group that is flagged keeps the look's value; one that is not takes the entry's own. Margins
  // belong to no group, so they stay the look's in every case.
  TTextLook out = styled;
  if (!groups.testFlag(TStyledSetting::Family)) out.family = own.family;
  if (!groups.testFlag(TStyledSetting::Size)) out.pixelSize = own.pixelSize;
  if (!groups.testFlag(TStyledSetting::Style)) {
    out.bold = own.bold;
    out.italic = own.italic;
    out.underline = own.underline;
    out.strikeOut = own.strikeOut;
  }
  if (!groups.testFlag(TStyledSetting::FontColor)) out.color = own.color;
  if (!groups.testFlag(TStyledSetting::Other)) {
    out.alignment = own.alignment;
    out.wordWrap = own.wordWrap;
    out.ellipsis = own.ellipsis;
  }
  return out;
}

QFont FontOf(const TTextLook& text) {
  QFont font(text.family);
  // QFont takes whole pixel sizes above zero, so 12.4 becomes 12 and anything that rounds below 1
  // becomes 1.
  font.setPixelSize(std::max(1, int(std::lround(text.pixelSize))));
  font.setBold(text.bold);
  font.setItalic(text.italic);
  font.setUnderline(text.underline);
  font.setStrikeOut(text.strikeOut);
  return font;
}

void InstallLookFonts() {
  // The static initialiser makes the registration run once per process, however often this is
  // called.
  static const bool installed = [] {
    for (const auto& [family, substitutes] : LookFontSubstitutes())
      QFont::insertSubstitutions(family, substitutes);
    return true;
  }();
  Q_UNUSED(installed);
}

void PaintInnerGlow(QPainter& p, const QRectF& rect, const TGlowLook& look) {
  // Softness 0.4 gives 0.4 * 15 = 6 nested rings, each one pixel wide. The loop stops earlier in a
  // small rectangle, once the rings from opposite sides have met.
  const int width = std::max(1, int(std::ceil(look.softness * GlowWidthPerSoftness)));
  for (int i = 0; i < width && 2 * i < std::min(rect.width(), rect.height()); ++i) {
    const qreal fade = 1.0 - (i + 0.5) / width;  // strongest at the edge
    QColor c = Color(look.color);
    // The fade is squared so that the shade drops off quickly: of 6 rings the outermost keeps
    // about 0.84 of the strength and the innermost about 0.007.
    c.setAlphaF(float(c.alphaF() * look.opacity * fade * fade));
    FillRing(p, rect.adjusted(i, i, -i, -i), c);
  }
}

void PaintButton(QPainter& p, const QRect& rect, const TButtonLook& look,
                 const TButtonState& state) {
  const QRectF r(rect);
  p.save();
  // 1: face frame, no fill.
  Outline(p, r, look.frameOutline, look.frameRadii);
  // 2: face, a vertical gradient over the whole frame.
  QLinearGradient face(r.topLeft(), r.bottomLeft());
  face.setColorAt(0, Color(look.faceTop));
  face.setColorAt(1, Color(look.faceBottom));
  Fill(p, r, face);
  // 3: focus frame.
  if (state.focusFrameOpacity > 0) {
    // The inner save confines the opacity to the focus frame; without it the press shade and the
    // caption would fade along with it.
    p.save();
    p.setOpacity(std::clamp(state.focusFrameOpacity, 0.0, 1.0));
    Fill(p, r, Color(look.focusFill), look.focusRadii);
    Outline(p, r, look.focusOutline, look.focusRadii);
    p.restore();
  }
  // 4: press shade.
  if (state.pressed) PaintInnerGlow(p, r, look.pressShade);
  // 5: caption.
  p.setFont(state.font);
  p.setPen(Color(state.captionColor));
  // The single-line flag keeps a caption that contains line breaks on one line.
  p.drawText(r.marginsRemoved(QMarginsF(look.caption.margins)),
             int(look.caption.alignment) | Qt::TextSingleLine, state.caption);
  p.restore();
}

void PaintListFrame(QPainter& p, const QRect& rect, const TListBoxLook& look) {
  p.save();
  // The fill covers the edge pixels too, so the outline has to come after it.
  p.fillRect(rect, Color(look.fill));
  Outline(p, rect, look.outline);
  p.restore();
}

void PaintSelection(QPainter& p, const QRect& entryRect, const TListBoxLook& look,
                    bool listFocused) {
  p.save();
  p.fillRect(entryRect, Color(look.selectionFill));
  if (listFocused) {
    // Dotted: every other pixel of the outline, counted from the entry's top left corner.
    const QColor dot = Color(look.focusedSelectionOutline);
    const QRect r = entryRect;
    for (int x = r.left(); x <= r.right(); ++x) {
      // A pixel is set when its horizontal plus vertical distance from the top left corner is
      // even, and all four sides use this rule, so the dots run on around the corners. In an entry
      // 19 high the bottom row is 18 down, so its dots lie right below those of the top row.
      if ((x - r.left()) % 2 == 0) p.fillRect(QRectF(x, r.top(), 1, 1), dot);
      if ((x - r.left() + r.height() - 1) % 2 == 0) p.fillRect(QRectF(x, r.bottom(), 1, 1), dot);
    }
    // The corner rows are left out here because the loop over x has already decided them.
    for (int y = r.top() + 1; y < r.bottom(); ++y) {
      if ((y - r.top()) % 2 == 0) p.fillRect(QRectF(r.left(), y, 1, 1), dot);
      if ((r.width() - 1 + y - r.top()) % 2 == 0) p.fillRect(QRectF(r.right(), y, 1, 1), dot);
    }
  }
  p.restore();
}

QRect EntryLabelRect(const QRect& entryRect, const TTextLook& label) {
  // Margins of 3, 1, 3, 1 turn an entry of 200 x 19 into a label rectangle of 194 x 17.
  return entryRect.marginsRemoved(label.margins);
}

namespace {

// How an entry's label is laid out in its rectangle, for drawing and for measuring alike.
int EntryTextFlags(const TTextLook& label) {
  // Alignment and text flags share one integer, the form in which both drawText and boundingRect
  // take them.
  int flags = int(label.alignment);
  if (label.wordWrap) {
    flags |= Qt::TextWordWrap;
  } else {
    flags |= Qt::TextSingleLine;
  }
  // The list's content area cuts the label off, not the label's margin.
  if (!label.ellipsis) flags |= Qt::TextDontClip;
  return flags;
}

}  // namespace

void PaintEntry(QPainter& p, const QRect& entryRect, const TListBoxLook& list,
                const TEntryState& entry) {
  // Painted before the label, since its fill would otherwise cover the text.
  if (entry.selected) PaintSelection(p, entryRect, list, entry.listFocused);
  p.save();
  const QFont font = FontOf(entry.label);
  p.setFont(font);
  // The colour comes from the entry's state and not from its text settings, so that a running
  // animation can differ from the composed colour.
  p.setPen(Color(entry.color));
  const QRect labelRect = EntryLabelRect(entryRect, entry.label);
  QString text = entry.text;
  if (entry.label.ellipsis)
    text = QFontMetrics(font).elidedText(text, Qt::ElideRight, labelRect.width());
  p.drawText(labelRect, EntryTextFlags(entry.label), text);
  p.restore();
}

// Only the width counts here: text that runs out of the entry at the top or bottom is not reported
// as cut.
bool EntryLabelCut(const QRect& entryRect, const TTextLook& label, const QString& text) {
  const QFont font = FontOf(label);
  const QRect labelRect = EntryLabelRect(entryRect, label);
  if (label.ellipsis)
    return QFontMetrics(font).elidedText(text, Qt::ElideRight, labelRect.width()) != text;
  // Without an ellipsis the text may run over its margin, so it is compared with the entry and not
  // with the label rectangle. In an entry 100 wide with a left margin of 3, left-aligned text 96
  // wide ends at 99 and is whole, while text 98 wide ends at 101 and is cut.
  const QRectF drawn =
      QFontMetricsF(font).boundingRect(QRectF(labelRect), EntryTextFlags(label), text);
  const QRectF entry(entryRect);
  return drawn.left() < entry.left() || drawn.right() > entry.right();
}

// Worked example: a vertical bar of 16 x 200 at the origin, with an inset of 1 and buttons of 18,
// has an inner length of 198 and a groove of 162 starting at y = 19. A range of 0 to 100 with a
// page step of 20 gives a thumb of 162 * 20 / 120 = 27. At value 100, not upside down, its offset
// is 162 - 27 = 135, so it ends at 181, where the second button begins.
TScrollBarGeometry ScrollBarGeometry(const TScrollBarLook& look, Qt::Orientation orientation,
                                     const QRect& bar, const TScrollRange& range) {
  TScrollBarGeometry g;
  const bool vertical = orientation == Qt::Vertical;
  const QRect inner =
      bar.adjusted(look.partsInset, look.partsInset, -look.partsInset, -look.partsInset);
  const int length = vertical ? inner.height() : inner.width();
  // A short bar shares its length between the buttons: an inner length of 20 gives two of 10, no
  // groove and so no thumb.
  const int button = std::min(look.buttonLength, std::max(0, length / 2));
  // Along the bar: [start, start + button) | groove | [end - button, end).
  auto span = [&](int from, int size) {
    return vertical ? QRect(inner.left(), from, inner.width(), size)
                    : QRect(from, inner.top(), size, inner.height());
  };
  const int start = vertical ? inner.top() : inner.left();
  const int end = start + length;
  g.subLine = span(start, button);
  g.addLine = span(end - button, button);
  g.groove = span(start + button, std::max(0, length - 2 * button));

  const int grooveStart = start + button;
  const int grooveLength = std::max(0, length - 2 * button);
  // Computed in 64 bits because the span of an int range can overflow an int.
  const qint64 total = qint64(range.maximum) - range.minimum + range.pageStep;
  if (range.maximum > range.minimum && total > 0 && grooveLength > 0) {
    int thumb = int(qint64(grooveLength) * range.pageStep / total);
    // The lower bound shrinks with the groove, since clamp needs its lower bound not to exceed the
    // upper one.
    thumb = std::clamp(thumb, std::min(look.thumbMinLength, grooveLength), grooveLength);
    const int offset = QStyle::sliderPositionFromValue(range.minimum, range.maximum, range.value,
                                                       grooveLength - thumb, range.upsideDown);
    const QRect along = span(grooveStart + offset, thumb);
    // The inset narrows the thumb across the bar only; its length still matches the page areas
    // computed below.
    g.slider = vertical ? along.adjusted(look.thumbInset, 0, -look.thumbInset, 0)
                        : along.adjusted(0, look.thumbInset, 0, -look.thumbInset);
    // The page areas take up the rest of the groove before and after the thumb, so the three
    // together fill it without a gap.
    g.subPage = span(grooveStart, offset);
    g.addPage = span(grooveStart + offset + thumb, grooveLength - offset - thumb);
  } else {
    // With nothing to scroll, or no room for a thumb, the whole groove becomes one page area and
    // no slider is set.
    g.addPage = g.groove;
  }
  return g;
}

void PaintScrollBar(QPainter& p, const TScrollBarLook& look, Qt::Orientation orientation,
                    const QRect& bar, const TScrollBarGeometry& parts) {
  p.save();
  const QRectF r(bar);
  p.fillRect(r, Color(look.fill));
  Outline(p, r, look.outline);
  const QRectF back = r.adjusted(look.backInset, look.backInset, -look.backInset, -look.backInset);
  // A bar no thicker than twice the inset has no room left for the gradient.
  if (!back.isEmpty()) p.fillRect(back, Across(back, orientation, look.backStart, look.backEnd));

  for (const auto& [button, towardsStart] :
       {std::pair{QRectF(parts.subLine), true}, std::pair{QRectF(parts.addLine), false}}) {
    // The geometry yields empty buttons for a very short bar, and an arrow would otherwise be
    // drawn around a button without area.
    if (button.isEmpty()) continue;
    Fill(p, button, Color(look.buttonFill), look.buttonRadii);
    Outline(p, button, look.buttonOutline, look.buttonRadii);
    PaintArrow(p, look, orientation, button, towardsStart);
  }
  if (!parts.slider.isEmpty()) {
    const QRectF thumb(parts.slider);
    // The gradient runs over the thumb's own rectangle, so its end colours fall on the thumb's
    // edges and not on the bar's.
    Fill(p, thumb, Across(thumb, orientation, look.thumbStart, look.thumbEnd), look.thumbRadii);
    Outline(p, thumb, look.thumbOutline, look.thumbRadii);
  }
  p.restore();
}
