#include "Controls.h"

#include <QKeyEvent>
#include <utility>

TButton::TButton(QWidget* owner) : QPushButton(owner) {
  connect(this, &QAbstractButton::clicked, this, [this] { Clicked(); });
}

void TButton::Clicked() {
  if (handling_ > 0) {
    clickPending_ = true;  // run once the event that clicked is handled
  } else if (OnClick) {
    OnClick(this);
  }
}

bool TButton::event(QEvent* event) {
  ++handling_;
  const bool handled = QPushButton::event(event);
  --handling_;
  if (handling_ == 0 && std::exchange(clickPending_, false) && OnClick) OnClick(this);
  return handled;
}

void TButton::keyPressEvent(QKeyEvent* event) {
  const bool plain = (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
  switch (event->key()) {
    case Qt::Key_Enter:
    case Qt::Key_Return:
      if (plain) {
        click();
        return;
      }
      break;
    case Qt::Key_Space:
      if (!plain) {
        event->ignore();
        return;
      }
      break;
    default:
      break;
  }
  QPushButton::keyPressEvent(event);
}
