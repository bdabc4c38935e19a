#include "ui/platform/posix/WaylandCaption.h"

#include <wayland-client.h>

#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QWindow>
#include <utility>

#include "ui/layout/WindowLayout.h"
#include "ui/looks/LookBook.h"

namespace {

const TButtonLook& Look() {
  static const TButtonLook look;
  return look;
}

// The title's place: the button caption's margins, left-aligned, clear of the close box.
QRect TitleRect(QSize size) {
  const QMargins margins = Look().caption.margins;
  return QRect(QPoint(0, 0), size)
      .marginsRemoved(QMargins(3 * margins.left(), margins.top(), 0, margins.bottom()))
      .adjusted(0, 0, -TWaylandCaption::CloseBox(size.width()).width(), 0);
}

void AddGlobal(void* data, wl_registry*, uint32_t, const char* interface, uint32_t) {
  static_cast<QByteArrayList*>(data)->append(QByteArray(interface));
}

void RemoveGlobal(void*, wl_registry*, uint32_t) {}

}  // namespace

TWaylandCaption::TWaylandCaption(QWidget& window) : QWidget(&window) {
  setObjectName(QStringLiteral("WaylandCaption"));
  setAttribute(Qt::WA_OpaquePaintEvent);
  setMouseTracking(true);
  setGeometry(0, 0, window.width(), CaptionHeight);
}

QRect TWaylandCaption::CloseBox(int width) {
  return QRect(width - CaptionHeight, 0, CaptionHeight, CaptionHeight);
}

void TWaylandCaption::Paint(QPainter& painter, QSize size, const QString& title, bool closeHot) {
  const TButtonLook& look = Look();
  const QRect whole(QPoint(0, 0), size);
  QLinearGradient face(0, 0, 0, size.height());
  face.setColorAt(0, QColor::fromRgba(look.faceTop));
  face.setColorAt(1, QColor::fromRgba(look.faceBottom));
  painter.fillRect(whole, face);

  painter.setFont(WindowLayout::ButtonFont(painter.font()));
  painter.setPen(QColor::fromRgba(look.caption.color));
  painter.drawText(TitleRect(size), int(Qt::AlignLeft | Qt::AlignVCenter) | Qt::TextSingleLine,
                   title);

  const QRectF box = QRectF(CloseBox(size.width())).adjusted(3.5, 3.5, -3.5, -3.5);
  painter.setRenderHint(QPainter::Antialiasing);
  if (closeHot) {
    // The button look's focus frame.
    QPainterPath frame;
    frame.addRoundedRect(box, look.focusRadii.width(), look.focusRadii.height());
    painter.fillPath(frame, QColor::fromRgba(look.focusFill));
    painter.setPen(QPen(QColor::fromRgba(look.focusOutline), 1));
    painter.drawPath(frame);
  }
  const QPointF centre = box.center();
  constexpr qreal arm = 4.5;
  painter.setPen(QPen(QColor::fromRgba(look.caption.color), 1.5, Qt::SolidLine, Qt::RoundCap));
  painter.drawLine(centre + QPointF(-arm, -arm), centre + QPointF(arm, arm));
  painter.drawLine(centre + QPointF(-arm, arm), centre + QPointF(arm, -arm));
}

void TWaylandCaption::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  Paint(painter, size(), window()->windowTitle(), closeHot_);
}

void TWaylandCaption::mousePressEvent(QMouseEvent* event) {
  event->accept();
  if (event->button() != Qt::LeftButton) return;
  if (CloseBox(width()).contains(event->position().toPoint())) {
    closePressed_ = true;
    return;
  }
  // The compositor moves the window while the button is held.
  if (QWindow* native = window()->windowHandle()) native->startSystemMove();
}

void TWaylandCaption::mouseReleaseEvent(QMouseEvent* event) {
  event->accept();
  if (event->button() != Qt::LeftButton || !std::exchange(closePressed_, false)) return;
  // Released on the close box: the window's close path, as the desktop's close request takes it.
  if (CloseBox(width()).contains(event->position().toPoint())) window()->close();
}

void TWaylandCaption::mouseMoveEvent(QMouseEvent* event) {
  event->accept();
  SetHot(CloseBox(width()).contains(event->position().toPoint()));
}

// A double click neither maximises nor restores: the window keeps its size.
void TWaylandCaption::mouseDoubleClickEvent(QMouseEvent* event) { event->accept(); }

void TWaylandCaption::leaveEvent(QEvent*) { SetHot(false); }

void TWaylandCaption::SetHot(bool hot) {
  if (closeHot_ == hot) return;
  closeHot_ = hot;
  update(CloseBox(width()));
}

namespace WaylandCaption {

QByteArrayList CompositorGlobals() {
  QByteArrayList globals;
  wl_display* display = wl_display_connect(nullptr);
  if (!display) return globals;
  static const wl_registry_listener listener{AddGlobal, RemoveGlobal};
  wl_registry* registry = wl_display_get_registry(display);
  if (registry) {
    wl_registry_add_listener(registry, &listener, &globals);
    if (wl_display_roundtrip(display) < 0) globals.clear();
    wl_registry_destroy(registry);
  }
  wl_display_disconnect(display);
  return globals;
}

}  // namespace WaylandCaption
