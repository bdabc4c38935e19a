// The yardstick for the program's start-up time and memory: the smallest Qt Widgets program that
// shows one empty window of the program's client size, 250 x 289. Closing the window ends it.
#include <QApplication>
#include <QWidget>

int main(int argc, char* argv[]) {
  QApplication application(argc, argv);
  QWidget window;
  window.setWindowTitle(QStringLiteral("Minimal window"));
  window.setFixedSize(250, 289);
  window.show();
  return application.exec();
}
