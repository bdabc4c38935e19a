// The list control on its own between two buttons, at the size the main window gives it
// (WindowLayout.h); shared by the list's tests.
#pragma once

#include <QPoint>
#include <QPushButton>
#include <QScrollBar>
#include <QString>
#include <QVBoxLayout>
#include <QWidget>
#include <memory>

#include "ui/ListBox.h"
#include "ui/layout/WindowLayout.h"

struct ListBoxHost {
  QWidget window;
  QPushButton* above;
  TListBox* list;
  QPushButton* below;

  ListBoxHost() {
    window.setFixedSize(WindowLayout::ClientWidth, WindowLayout::ClientHeight);
    auto* layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    above = new QPushButton(QStringLiteral("above"), &window);
    above->setFixedHeight(WindowLayout::ButtonHeight);
    list = new TListBox(&window);
    below = new QPushButton(QStringLiteral("below"), &window);
    below->setFixedHeight(WindowLayout::ButtonHeight);
    layout->addWidget(above);
    layout->addWidget(list, 1);
    layout->addWidget(below);
  }

  // Appends `count` entries labelled 192.0.2.<n> [Hadrel-Pandeck], n counting on from 1.
  void Fill(int count) {
    for (int i = 0; i < count; ++i) Add(Label(list->Count()));
  }
  TListBoxItem& Add(const QString& label) {
    TListBoxItem& item = list->Items().Add(std::make_unique<TListBoxItem>());
    item.SetText(label);
    return item;
  }
  static QString Label(int row) {
    return QStringLiteral("192.0.2.%1 [Hadrel-Pandeck]").arg(row + 1);
  }

  // A point of the viewport where entry `row` lies, `dy` below its top edge.
  QPoint OnEntry(int row, int dy = 9) const {
    return QPoint(40, row * list->RowHeight() + dy - list->verticalScrollBar()->value());
  }
};
