// The program itself when sending the probes fails at start-up: run in a private network namespace
// without a route, it shows the "Application Error" box (answered unattended, see ui/Dialogs.h)
// and ends with status 1. A test binary of its own: ThreadSanitizer cannot follow a process that
// starts threads after it has started a child, as the window's listeners would.
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTest>

#include "PrivateNetns.h"
#include "UiTestSupport.h"

class tst_ProgramFailure : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase();
  void startUpFailureOfTheProgram();
};

void tst_ProgramFailure::initTestCase() { RequirePrivateNetworkNamespace(); }

void tst_ProgramFailure::startUpFailureOfTheProgram() {
  QProcess program;
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
  environment.insert(QString::fromLatin1(TDialogService::UnattendedVariable), QStringLiteral("1"));
  program.setProcessEnvironment(environment);
  program.start(QStringLiteral(SEEKWELL_PROGRAM), {});
  QVERIFY2(program.waitForFinished(60000), qPrintable(program.errorString()));
  QCOMPARE(program.exitStatus(), QProcess::NormalExit);
  QCOMPARE(program.exitCode(), 1);

  QList<QJsonObject> boxes;
  const QByteArray prefix(TDialogService::UnattendedPrefix);
  for (const QByteArray& line : program.readAllStandardError().split('\n')) {
    if (line.startsWith(prefix))
      boxes.append(QJsonDocument::fromJson(line.mid(prefix.size())).object());
  }
  QCOMPARE(boxes.size(), 1);
  QCOMPARE(boxes.first().value(u"title").toString(), QStringLiteral("Application Error"));
  QCOMPARE(boxes.first().value(u"icon").toString(), QStringLiteral("error"));
  const QString text = boxes.first().value(u"text").toString();
  QVERIFY2(StartupFailureText(QStringLiteral("hadrel-seekwell")).match(text).hasMatch(),
           qPrintable(text));
}

QTEST_GUILESS_MAIN(tst_ProgramFailure)
#include "tst_programfailure.moc"
