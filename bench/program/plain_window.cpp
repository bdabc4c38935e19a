// The yardstick for the program's start-up time and memory: a plain Qt Widgets window with the
// program's widgets in their places and Qt's own looks: a push button with the search caption
// along the top, a QListWidget, a push button with the exit caption along the bottom, in a client
// area of the program's size (WindowLayout.h). It draws text, so, like the program, it sets up
// fonts before its first frame. Closing the window ends it.
#include <QApplication>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>
#include <QWidget>

#include "ui/layout/WindowLayout.h"

int main(int argc, char* argv[]) {
  QApplication application(argc, argv);
  QWidget window;
  window.setWindowTitle(QStringLiteral("Plain window"));
  window.setFixedSize(WindowLayout::ClientWidth, WindowLayout::ClientHeight);
  auto* layout = new QVBoxLayout(&window);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->addWidget(new QPushButton(QStringLiteral("Search . . .")));
  layout->addWidget(new QListWidget, 1);
  layout->addWidget(new QPushButton(QStringLiteral("Exit")));
  window.show();
  return application.exec();
}
