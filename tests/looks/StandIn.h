// A stand-in for the main window, built from plain toolkit controls in the window's layout and with
// the style book applied the way the window applies it (WindowLayout.h): two buttons asking for
// "Button1Style1" in the buttons' own font and a list asking for "ListBox1Style1" with its focus
// effect disabled, in a 250 x 289 client area, on a driven clock.
#pragma once

#include "tests/looks/TestColors.h"
#include "ui/layout/WindowLayout.h"
#include "ui/looks/BookStyle.h"
#include "ui/looks/EntryLook.h"
#include "ui/looks/LookClock.h"

#include <QColor>
#include <QImage>
#include <QListView>
#include <QPushButton>
#include <QStandardItemModel>
#include <QString>
#include <QWidget>

#include <cmath>
#include <cstdlib>

struct TStandInWindow {
  TManualLookClock clock;
  QStandardItemModel model;
  QWidget window;
  QPushButton* button1 = nullptr;
  QPushButton* button2 = nullptr;
  QListView* list = nullptr;
  TEntryDelegate* delegate = nullptr;

  TStandInWindow() {
    using namespace WindowLayout;
    window.resize(ClientWidth, ClientHeight);
    window.setFocusPolicy(Qt::StrongFocus);  // so that no control has the focus at first
    button1 = new QPushButton(QStringLiteral("Search . . ."), &window);
    button1->setObjectName(QStringLiteral("Button1"));
    button1->setGeometry(0, 0, ClientWidth, ButtonHeight);
    button1->setProperty(LookProperties::StyleLookup, QString::fromUtf16(ButtonStyleLookup));
    button1->setFont(ButtonFont(button1->font()));
    list = new QListView(&window);
    list->setObjectName(QStringLiteral("ListBox1"));
    list->setGeometry(0, ListTop, ClientWidth, ListHeight);
    list->setProperty(LookProperties::StyleLookup, QString::fromUtf16(ListBoxStyleLookup));
    list->setProperty(LookProperties::DisableFocusEffect, true);
    list->setUniformItemSizes(true);
    list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    list->setModel(&model);
    button2 = new QPushButton(QStringLiteral("Exit"), &window);
    button2->setObjectName(QStringLiteral("Button2"));
    button2->setGeometry(0, Button2Top, ClientWidth, ButtonHeight);
    button2->setProperty(LookProperties::StyleLookup, QString::fromUtf16(ButtonStyleLookup));
    button2->setFont(ButtonFont(button2->font()));
    QWidget::setTabOrder(button1, button2);
    QWidget::setTabOrder(button2, list);
    ApplyStyleBook(&window, StandardStyleBook(), clock);
    delegate = new TEntryDelegate(list, clock);
    list->setItemDelegate(delegate);
    window.setFocus();
  }

  QStandardItem* Add(const QString& label) {
    auto* item = new QStandardItem(label);
    item->setEditable(false);
    model.appendRow(item);
    return item;
  }
};

// `top` drawn over `bottom` with `opacity`, both opaque or `top` carrying its own alpha.
inline QRgb Over(QRgb bottom, QRgb top, qreal opacity = 1.0) {
  const qreal a = qAlpha(top) / 255.0 * opacity;
  auto mix = [a](int b, int t) { return int(std::lround(b * (1 - a) + t * a)); };
  return qRgb(mix(qRed(bottom), qRed(top)), mix(qGreen(bottom), qGreen(top)),
              mix(qBlue(bottom), qBlue(top)));
}

inline QImage Grab(QWidget* w) {
  return w->grab().toImage().convertToFormat(QImage::Format_ARGB32);
}

// The brightest and the darkest pixel inside `area`, by the sum of their channels.
inline QRgb Brightest(const QImage& image, const QRect& area) {
  QRgb best = 0;
  int bestSum = -1;
  for (int y = area.top(); y <= area.bottom(); ++y)
    for (int x = area.left(); x <= area.right(); ++x) {
      const QRgb c = image.pixel(x, y);
      if (int s = qRed(c) + qGreen(c) + qBlue(c); s > bestSum) bestSum = s, best = c;
    }
  return best;
}
inline QRgb Darkest(const QImage& image, const QRect& area) {
  QRgb best = 0;
  int bestSum = 1 << 20;
  for (int y = area.top(); y <= area.bottom(); ++y)
    for (int x = area.left(); x <= area.right(); ++x) {
      const QRgb c = image.pixel(x, y);
      if (int s = qRed(c) + qGreen(c) + qBlue(c); s < bestSum) bestSum = s, best = c;
    }
  return best;
}
// The pixel inside `area` that differs most from `background`: the solid ink of a text on it.
inline QRgb Farthest(const QImage& image, const QRect& area, QRgb background) {
  QRgb best = background;
  int bestDistance = -1;
  for (int y = area.top(); y <= area.bottom(); ++y)
    for (int x = area.left(); x <= area.right(); ++x) {
      const QRgb c = image.pixel(x, y);
      const int d = std::abs(qRed(c) - qRed(background)) +
                    std::abs(qGreen(c) - qGreen(background)) +
                    std::abs(qBlue(c) - qBlue(background));
      if (d > bestDistance) bestDistance = d, best = c;
    }
  return best;
}
