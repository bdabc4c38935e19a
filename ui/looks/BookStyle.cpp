#include "ui/looks/BookStyle.h"

#include <QAbstractItemView>
#include <QAbstractScrollArea>
#include <QEvent>
#include <QFocusEvent>
#include <QFrame>
#include <QGraphicsDropShadowEffect>
#include <QMetaObject>
#include <QPainter>
#include <QScrollBar>
#include <QStyleFactory>
#include <QStyleOption>

namespace {

// The toolkit's classes under the class names that the style book's entries are named after.
struct TClassName {
  const char* qt;
  const char* book;
};
// clang-format off
constexpr TClassName ClassNames[] = {
    {"QPushButton", "TButton"},
    {"QAbstractButton", "TCustomButton"},
    {"QListView", "TListBox"},
    {"QAbstractItemView", "TCustomListBox"},
    {"QScrollBar", "TScrollBar"},
};
// clang-format on

bool IsOwnClass(const char* name) {
  return name[0] == 'T' &&
         ((name[1] >= 'A' && name[1] <= 'Z') || (name[1] >= 'a' && name[1] <= 'z'));
}

template <typename Look>
const Look* LookOf(const QWidget* widget, const TControlLook** control = nullptr) {
  const TControlLook* look = widget ? TControlLook::Of(widget) : nullptr;
  if (control) *control = look;
  return look ? look->As<Look>() : nullptr;
}

// The scroll bar look of a scroll bar, or of the bars inside a list.
const TScrollBarLook* ScrollBarLookOf(const QWidget* widget) {
  const TControlLook* control = nullptr;
  if (auto* bar = LookOf<TScrollBarLook>(widget, &control)) return bar;
  if (auto* list = LookOf<TListBoxLook>(widget, &control))
    return control->Book().FindLook<TScrollBarLook>(list->scrollBarStyle);
  return nullptr;
}

TScrollRange RangeOf(const QStyleOptionSlider& slider) {
  return {slider.minimum, slider.maximum, slider.pageStep, slider.sliderPosition,
          slider.upsideDown};
}

}  // namespace

QStringList StyleClassNames(const QMetaObject* meta) {
  QStringList names;
  for (; meta; meta = meta->superClass()) {
    const char* name = meta->className();
    QString bookName;
    if (IsOwnClass(name)) {
      bookName = QString::fromLatin1(name);
    } else {
      for (const TClassName& c : ClassNames) {
        if (qstrcmp(c.qt, name) == 0) bookName = QString::fromLatin1(c.book);
      }
    }
    if (!bookName.isEmpty() && (names.isEmpty() || names.last() != bookName)) names << bookName;
  }
  return names;
}

std::optional<QString> ResolveControlEntry(const TStyleBook& book, const QWidget* control) {
  QString lookup = control->property(LookProperties::StyleLookup).toString();
  if (lookup.isEmpty() && control->isWindow()) lookup = QString::fromUtf16(LookNames::Background);
  const QStringList classes = StyleClassNames(control->metaObject());
  return book.Resolve(lookup, classes.value(0), classes.value(1));
}

// --- TControlLook ---------------------------------------------------------------------------

TControlLook::TControlLook(QWidget* control, const TStyleBook& book, const QString& entryName,
                           TLookClock& clock)
    : QObject(control),
      control_(control),
      book_(book),
      entry_(*book.Find(entryName)),
      clock_(clock) {
  setObjectName(QStringLiteral("seekwell-look"));
  if (auto* button = As<TButtonLook>()) {
    focusFrame_.Set(button->focusFrameOpacity.from);
    caption_.Set(button->caption.color);
  }
  const TGlowLook* glow = nullptr;
  if (auto* button = As<TButtonLook>()) glow = &button->focusGlow;
  if (auto* list = As<TListBoxLook>()) glow = &list->focusGlow;
  if (glow && !FocusEffectDisabled() && !control->graphicsEffect()) {
    glow_ = new QGraphicsDropShadowEffect(control);
    QColor color = QColor::fromRgba(glow->color);
    color.setAlphaF(float(color.alphaF() * glow->opacity));
    glow_->setColor(color);
    glow_->setOffset(0, 0);
    glow_->setBlurRadius(glow->softness * GlowWidthPerSoftness);
    glow_->setEnabled(false);
    control->setGraphicsEffect(glow_);  // the control owns it from here on
  }
  control->installEventFilter(this);
  connect(&clock_, &TLookClock::Ticked, this, &TControlLook::Tick);
  if (control->window()->focusWidget() == control) FocusChanged(true);
}

TControlLook* TControlLook::Of(const QWidget* control) {
  return control->findChild<TControlLook*>(QStringLiteral("seekwell-look"),
                                           Qt::FindDirectChildrenOnly);
}

bool TControlLook::FocusEffectDisabled() const {
  return control_->property(LookProperties::DisableFocusEffect).toBool();
}

qreal TControlLook::FocusFrameOpacity() const { return focusFrame_.ValueAt(clock_.NowMs()); }

QRgb TControlLook::CaptionColor() const { return caption_.ValueAt(clock_.NowMs()); }

bool TControlLook::eventFilter(QObject* watched, QEvent* event) {
  if (watched == control_) {
    if (event->type() == QEvent::FocusIn) {
      FocusChanged(true);
    } else if (event->type() == QEvent::FocusOut) {
      // A window that is deactivated keeps its focus widget and gives it the focus back later.
      const Qt::FocusReason reason = static_cast<QFocusEvent*>(event)->reason();
      if (reason != Qt::ActiveWindowFocusReason && reason != Qt::PopupFocusReason)
        FocusChanged(false);
    }
  }
  return QObject::eventFilter(watched, event);
}

void TControlLook::FocusChanged(bool focused) {
  if (focused == focused_) return;
  focused_ = focused;
  if (!FocusEffectDisabled()) {
    const qint64 now = clock_.NowMs();
    if (auto* button = As<TButtonLook>()) {
      const auto& frame = button->focusFrameOpacity;
      const auto& caption = button->captionFocusColor;
      if (focused) {
        focusFrame_.Run(frame.from, frame.to, frame.durationMs, now);
        caption_.Run(caption.from, caption.to, caption.durationMs, now);
      } else {
        focusFrame_.Run(frame.to, frame.from, frame.durationMs, now);
        caption_.Run(caption.to, caption.from, caption.durationMs, now);
      }
      StartTicking();
    }
    if (glow_) glow_->setEnabled(focused);
  }
  Repaint();  // a list draws its selection differently while it has the focus
}

void TControlLook::StartTicking() {
  animating_ = true;
  clock_.RequestFrame();
}

void TControlLook::Tick() {
  if (!animating_) return;
  Repaint();
  const qint64 now = clock_.NowMs();
  animating_ = focusFrame_.RunningAt(now) || caption_.RunningAt(now);
  if (animating_) clock_.RequestFrame();
}

void TControlLook::Repaint() {
  if (auto* area = qobject_cast<QAbstractScrollArea*>(control_)) area->viewport()->update();
  control_->update();
}

// --- TBookStyle -----------------------------------------------------------------------------

TBookStyle::TBookStyle(QStyle* base)
    : QProxyStyle(base ? base : QStyleFactory::create(QStringLiteral("Fusion"))) {}

void TBookStyle::drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                             const QWidget* widget) const {
  const TControlLook* control = nullptr;
  if (element == CE_PushButton) {
    if (auto* look = LookOf<TButtonLook>(widget, &control)) {
      if (auto* button = qstyleoption_cast<const QStyleOptionButton*>(option)) {
        TButtonState state;
        state.caption = button->text;
        state.font = widget->font();
        state.captionColor = control->CaptionColor();
        state.focusFrameOpacity = control->FocusFrameOpacity();
        state.pressed = button->state.testFlag(State_Sunken);
        PaintButton(*painter, button->rect, *look, state);
        return;
      }
    }
  }
  if (element == CE_ShapedFrame) {
    if (auto* look = LookOf<TListBoxLook>(widget)) {
      PaintListFrame(*painter, option->rect, *look);
      return;
    }
  }
  QProxyStyle::drawControl(element, option, painter, widget);
}

void TBookStyle::drawPrimitive(PrimitiveElement element, const QStyleOption* option,
                               QPainter* painter, const QWidget* widget) const {
  const TControlLook* control = nullptr;
  if (auto* list = LookOf<TListBoxLook>(widget, &control)) {
    switch (element) {
      case PE_Frame: PaintListFrame(*painter, option->rect, *list); return;
      case PE_PanelItemViewItem:  // the selection behind an entry
        if (option->state.testFlag(State_Selected))
          PaintSelection(*painter, option->rect, *list, control->Focused());
        return;
      case PE_FrameFocusRect:  // the focused selection carries the outline instead
        return;
      default: break;
    }
  }
  if (element == PE_FrameFocusRect && LookOf<TButtonLook>(widget)) return;  // the focus frame
  QProxyStyle::drawPrimitive(element, option, painter, widget);
}

void TBookStyle::drawComplexControl(ComplexControl control, const QStyleOptionComplex* option,
                                    QPainter* painter, const QWidget* widget) const {
  if (control == CC_ScrollBar) {
    if (auto* look = ScrollBarLookOf(widget)) {
      if (auto* slider = qstyleoption_cast<const QStyleOptionSlider*>(option)) {
        const TScrollBarGeometry parts =
            ScrollBarGeometry(*look, slider->orientation, slider->rect, RangeOf(*slider));
        PaintScrollBar(*painter, *look, slider->orientation, slider->rect, parts);
        return;
      }
    }
  }
  QProxyStyle::drawComplexControl(control, option, painter, widget);
}

QRect TBookStyle::subControlRect(ComplexControl control, const QStyleOptionComplex* option,
                                 SubControl sub, const QWidget* widget) const {
  if (control == CC_ScrollBar) {
    if (auto* look = ScrollBarLookOf(widget)) {
      if (auto* slider = qstyleoption_cast<const QStyleOptionSlider*>(option)) {
        const TScrollBarGeometry parts =
            ScrollBarGeometry(*look, slider->orientation, slider->rect, RangeOf(*slider));
        switch (sub) {
          case SC_ScrollBarSubLine: return parts.subLine;
          case SC_ScrollBarAddLine: return parts.addLine;
          case SC_ScrollBarSubPage: return parts.subPage;
          case SC_ScrollBarAddPage: return parts.addPage;
          case SC_ScrollBarSlider: return parts.slider;
          case SC_ScrollBarGroove: return parts.groove;
          default: return {};
        }
      }
    }
  }
  return QProxyStyle::subControlRect(control, option, sub, widget);
}

int TBookStyle::pixelMetric(PixelMetric metric, const QStyleOption* option,
                            const QWidget* widget) const {
  switch (metric) {
    case PM_ScrollBarExtent:
      if (auto* look = ScrollBarLookOf(widget)) return look->extent;
      break;
    case PM_ScrollBarSliderMin:
      if (auto* look = ScrollBarLookOf(widget)) return look->thumbMinLength;
      break;
    case PM_DefaultFrameWidth:
      if (auto* look = LookOf<TListBoxLook>(widget)) return look->inset;
      break;
    case PM_ScrollView_ScrollBarSpacing:
    case PM_ScrollView_ScrollBarOverlap:
      if (LookOf<TListBoxLook>(widget)) return 0;
      break;
    case PM_ButtonShiftHorizontal:
    case PM_ButtonShiftVertical:
      if (LookOf<TButtonLook>(widget)) return 0;
      break;
    default: break;
  }
  return QProxyStyle::pixelMetric(metric, option, widget);
}

int TBookStyle::styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                          QStyleHintReturn* returnData) const {
  switch (hint) {
    case SH_ScrollView_FrameOnlyAroundContents:  // the bars lie inside the list's frame
      if (LookOf<TListBoxLook>(widget)) return 0;
      break;
    case SH_ScrollBar_Transient:
      if (ScrollBarLookOf(widget)) return 0;
      break;
    default: break;
  }
  return QProxyStyle::styleHint(hint, option, widget, returnData);
}

// --- Applying the book ----------------------------------------------------------------------

TControlLook* ApplyLook(QWidget* control, TBookStyle* style, const TStyleBook& book,
                        TLookClock& clock) {
  const std::optional<QString> name = ResolveControlEntry(book, control);
  if (!name) return nullptr;
  if (TControlLook* old = TControlLook::Of(control)) {
    if (old->FocusGlow()) control->setGraphicsEffect(nullptr);
    delete old;
  }
  auto* look = new TControlLook(control, book, *name, clock);
  control->setStyle(style);
  QPalette palette = control->palette();
  if (auto* list = look->As<TListBoxLook>()) {
    palette.setColor(QPalette::Base, QColor::fromRgba(list->fill));
    control->setPalette(palette);
    if (auto* frame = qobject_cast<QFrame*>(control)) {
      frame->setFrameShape(QFrame::StyledPanel);
      frame->setLineWidth(list->inset);
    }
  } else if (auto* background = look->As<TBackgroundLook>()) {
    palette.setColor(QPalette::Window, QColor::fromRgba(background->fill));
    control->setPalette(palette);
    control->setAutoFillBackground(true);
  }
  return look;
}

TBookStyle* ApplyStyleBook(QWidget* window, const TStyleBook& book, TLookClock& clock) {
  InstallLookFonts();
  auto* style = new TBookStyle;
  style->setParent(window);
  ApplyLook(window, style, book, clock);
  for (QWidget* control : window->findChildren<QWidget*>()) ApplyLook(control, style, book, clock);
  return style;
}
