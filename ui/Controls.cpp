#include "ui/Controls.h"

#include <QKeyEvent>

#include "ui/RunHandler.h"

TButton::TButton(QWidget* owner) : QPushButton(owner) {
  connect(this, &QAbstractButton::clicked, this, [this] {
    if (OnClick) RunHandler([this] { OnClick(this); });
  });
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
    default: break;
  }
  QPushButton::keyPressEvent(event);
}
