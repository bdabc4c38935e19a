// The main window's own caption, for a Wayland compositor that draws no frame around its clients:
// the whole title, a close box and a drag that moves the window; no minimise, maximise or resize.
#pragma once

#include <QByteArrayList>
#include <QWidget>

class QPainter;

// Drawn inside the window along its top edge, as wide as the window and CaptionHeight high, above
// the client area, with the look of the window's buttons (their face's gradient and caption font).
class TWaylandCaption : public QWidget {
 public:
  static constexpr int CaptionHeight = 26;

  explicit TWaylandCaption(QWidget& window);

  // The close box, in the caption's coordinates, for a caption `width` wide.
  static QRect CloseBox(int width);
  // Draws a caption of `size` with `title`; `closeHot` while the pointer is on the close box.
  static void Paint(QPainter& painter, QSize size, const QString& title, bool closeHot);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void leaveEvent(QEvent* event) override;

 private:
  void SetHot(bool hot);

  bool closeHot_ = false;
  bool closePressed_ = false;
};

namespace WaylandCaption {

// The interface names of the globals the compositor offers, read on a short connection of the
// process's own (WAYLAND_DISPLAY); empty where none can be made.
QByteArrayList CompositorGlobals();

}  // namespace WaylandCaption
