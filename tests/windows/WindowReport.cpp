// Linked beside the program's entry point (app/main.cpp) into the test build
// reporting/hadrel-seekwell.exe: the program itself, which in addition writes what its window shows
// to standard error whenever that changes, as one line
//   seekwell-window {"entries":[...],"rows":[[x,y],...],"buttons":["Search . . .","Exit"]}
// entries: the list's lines, top to bottom, as the list's model gives them to its view; rows: the
// middle of each line on the screen, where a click on it lands (xdotool clicks there); buttons: the
// captions of Button1 and Button2. So a test on Linux can read the window of a program that runs
// under Wine, where the desktop's accessibility bus cannot reach it. Its message boxes are left
// alone: they wait for an answer as the program's do.
#include <QAbstractButton>
#include <QAbstractItemView>
#include <QApplication>
#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimer>
#include <QWidget>
#include <cstdio>

namespace {

constexpr char ReportPrefix[] = "seekwell-window ";
constexpr int PollInterval = 50;  // ms

QWidget* MainWindow() {
  for (QWidget* widget : QApplication::topLevelWidgets()) {
    if (widget->objectName() == QLatin1String("HadrelPandeckSeekwell") && widget->isVisible())
      return widget;
  }
  return nullptr;
}

QByteArray Report(QWidget& window) {
  QJsonArray entries;
  QJsonArray rows;
  if (auto* list = window.findChild<QAbstractItemView*>(QStringLiteral("ListBox1"))) {
    const QAbstractItemModel* model = list->model();
    for (int row = 0; model && row < model->rowCount(); ++row) {
      const QModelIndex index = model->index(row, 0);
      entries.append(model->data(index, Qt::DisplayRole).toString());
      const QPoint middle = list->viewport()->mapToGlobal(list->visualRect(index).center());
      rows.append(QJsonArray{middle.x(), middle.y()});
    }
  }
  QJsonArray buttons;
  for (const char* name : {"Button1", "Button2"}) {
    auto* button = window.findChild<QAbstractButton*>(QLatin1String(name));
    buttons.append(button ? button->text() : QString());
  }
  const QJsonObject report{{QStringLiteral("entries"), entries},
                           {QStringLiteral("rows"), rows},
                           {QStringLiteral("buttons"), buttons}};
  return QJsonDocument(report).toJson(QJsonDocument::Compact);
}

// Started with the application object, before the program makes its window.
void StartReporting() {
  auto* timer = new QTimer(QCoreApplication::instance());
  timer->setInterval(PollInterval);
  QObject::connect(timer, &QTimer::timeout, [last = QByteArray()]() mutable {
    QWidget* window = MainWindow();
    if (!window) return;
    const QByteArray report = Report(*window);
    if (report == last) return;
    last = report;
    const QByteArray line = ReportPrefix + report + '\n';
    std::fwrite(line.constData(), 1, std::size_t(line.size()), stderr);
    std::fflush(stderr);
  });
  timer->start();
}

}  // namespace

Q_COREAPP_STARTUP_FUNCTION(StartReporting)
