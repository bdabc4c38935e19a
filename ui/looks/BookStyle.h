// Puts the style book on a window: every control that finds an entry in the book is drawn by
// TBookStyle from that entry and carries a TControlLook with its animation state; controls that
// find none keep the toolkit's look.
#pragma once

#include "ui/looks/LookBook.h"
#include "ui/looks/LookClock.h"
#include "ui/looks/LookPainter.h"

#include <QPointer>
#include <QProxyStyle>

#include <optional>

#include <QGraphicsDropShadowEffect>
class QMetaObject;

// The dynamic properties through which a control asks for its look.
namespace LookProperties {
// The entry the control asks for (text; empty or absent asks for none). The window asks for
// "backgroundstyle" unless it names another entry.
inline constexpr char StyleLookup[] = "StyleLookup";
// A list's: the entry its entries ask for.
inline constexpr char DefaultItemStyle[] = "DefaultItemStyle";
// True for a control whose focus effect is disabled.
inline constexpr char DisableFocusEffect[] = "DisableFocusEffect";
}  // namespace LookProperties

// The class names by which a widget of class `meta` finds its entry, most derived first: the
// program's own classes ("TskwListBox") as they are, the toolkit's under the class names that the
// style book's entries are named after (QPushButton "TButton", QListView "TListBox", ...).
QStringList StyleClassNames(const QMetaObject* meta);

// The entry `control` draws from `book`: the name it asks for, its class's, its parent class's.
std::optional<QString> ResolveControlEntry(const TStyleBook& book, const QWidget* control);

// One control's look: the entry it draws and the state of its triggers, effects and animations.
// A child of the control; TBookStyle reads it when painting.
class TControlLook : public QObject {
  Q_OBJECT
 public:
  TControlLook(QWidget* control, const TStyleBook& book, const QString& entryName,
               TLookClock& clock);
  static TControlLook* Of(const QWidget* control);  // nullptr for a control without a look

  template <typename Look>
  const Look* As() const {
    return std::get_if<Look>(&entry_);
  }
  const TStyleBook& Book() const { return book_; }
  TLookClock& Clock() const { return clock_; }

  // The focused state: the control is its window's focus widget. Kept while the window is
  // inactive, as the focus returns to the same control when the window is activated again.
  bool Focused() const { return focused_; }
  bool FocusEffectDisabled() const;

  // Animated values at the clock's current time.
  qreal FocusFrameOpacity() const;
  QRgb CaptionColor() const;
  // The focus glow, or nullptr when the entry has none or the control's focus effect is disabled.
  QGraphicsDropShadowEffect* FocusGlow() const { return glow_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void FocusChanged(bool focused);
  void StartTicking();
  void Tick();
  void Repaint();

  QWidget* control_;
  const TStyleBook& book_;
  TStyleEntry entry_;
  TLookClock& clock_;
  bool focused_ = false;
  TLookRun<qreal> focusFrame_;
  TLookRun<QRgb> caption_;
  QPointer<QGraphicsDropShadowEffect> glow_;
  bool animating_ = false;
};

class TBookStyle : public QProxyStyle {
  Q_OBJECT
 public:
  // Draws over `base` (the toolkit's Fusion style when none is given); takes ownership of it.
  explicit TBookStyle(QStyle* base = nullptr);

  void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                   const QWidget* widget) const override;
  void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                     const QWidget* widget) const override;
  void drawComplexControl(ComplexControl control, const QStyleOptionComplex* option,
                          QPainter* painter, const QWidget* widget) const override;
  QRect subControlRect(ComplexControl control, const QStyleOptionComplex* option, SubControl sub,
                       const QWidget* widget) const override;
  int pixelMetric(PixelMetric metric, const QStyleOption* option,
                  const QWidget* widget) const override;
  int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                QStyleHintReturn* returnData) const override;
};

// Gives `control` the look of its entry in `book`, if it finds one. Returns the control's look.
TControlLook* ApplyLook(QWidget* control, TBookStyle* style, const TStyleBook& book,
                        TLookClock& clock);

// Gives `window` and every control inside it the looks of `book`, with fonts that stand in for
// missing faces. The style is owned by the window. Call once the controls exist.
TBookStyle* ApplyStyleBook(QWidget* window, const TStyleBook& book = StandardStyleBook(),
                           TLookClock& clock = DefaultLookClock());
