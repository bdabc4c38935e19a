// The program itself when sending the probes fails at start-up: run in a private network namespace
// without a route, its test build (answered/hadrel-seekwell, AnsweredBoxes.h) shows the
// "Application Error" box and ends with status 1. The program users run cannot answer its own
// boxes. A test binary of its own: ThreadSanitizer cannot follow a process that starts threads
// after it has started a child, as the window's listeners would.
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTest>

#include "tests/support/PrivateNetns.h"
#include "tests/ui/AnsweredBoxes.h"
#include "tests/ui/UiTestSupport.h"

namespace {

#ifdef Q_OS_WIN
constexpr char ProgramSuffix[] = ".exe";
#else
constexpr char ProgramSuffix[] = "";
#endif

}  // namespace

class tst_ProgramFailure : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase();
  void startUpFailureOfTheProgram();
  void programUsersRunHasNoAnsweringOfBoxes_data();
  void programUsersRunHasNoAnsweringOfBoxes();
};

void tst_ProgramFailure::initTestCase() { RequirePrivateNetworkNamespace(); }

void tst_ProgramFailure::startUpFailureOfTheProgram() {
  QProcess program;
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
#ifndef Q_OS_WIN
  environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
#endif  // (Windows: the program's own platform; its boxes are the system's, answered alike)
  program.setProcessEnvironment(environment);
  program.start(QStringLiteral(SEEKWELL_ANSWERED_PROGRAM), {});
  QVERIFY2(program.waitForFinished(60000), qPrintable(program.errorString()));
  QCOMPARE(program.exitStatus(), QProcess::NormalExit);
  QCOMPARE(program.exitCode(), 1);

  QList<QJsonObject> boxes;
  const QByteArray prefix(AnsweredBoxPrefix);
  for (const QByteArray& line : program.readAllStandardError().split('\n')) {
    if (line.startsWith(prefix))
      boxes.append(QJsonDocument::fromJson(line.mid(prefix.size())).object());
  }
  QCOMPARE(boxes.size(), 1);
  QCOMPARE(boxes.first().value(u"title").toString(), QStringLiteral("Application Error"));
  QCOMPARE(boxes.first().value(u"icon").toString(), QStringLiteral("error"));
  const QString text = boxes.first().value(u"text").toString();
  // The module is the program's file name without its directory ("hadrel-seekwell.exe" on Windows).
  const QString module = QFileInfo(QStringLiteral(SEEKWELL_ANSWERED_PROGRAM)).fileName();
  QCOMPARE(module, QStringLiteral("hadrel-seekwell") + QLatin1String(ProgramSuffix));
  QVERIFY2(StartupFailureText(module).match(text).hasMatch(), qPrintable(text));
}

// Neither the answering nor any variable that could ask for it is in the program's file; that its
// box waits for the user is shown end to end by tst_e2e_noroute.
void tst_ProgramFailure::programUsersRunHasNoAnsweringOfBoxes_data() {
  QTest::addColumn<QByteArray>("text");
  QTest::addColumn<bool>("inTestBuild");
  QTest::newRow("the line an answered box writes") << QByteArray(AnsweredBoxPrefix) << true;
  QTest::newRow("a variable asking for answered boxes")
      << QByteArray("SEEKWELL_ANSWER_MESSAGE_BOXES") << false;
}

void tst_ProgramFailure::programUsersRunHasNoAnsweringOfBoxes() {
  QFETCH(QByteArray, text);
  QFETCH(bool, inTestBuild);
  QFile shipped(QStringLiteral(SEEKWELL_PROGRAM));
  QVERIFY2(shipped.open(QIODevice::ReadOnly), qPrintable(shipped.errorString()));
  const QByteArray program = shipped.readAll();
  QVERIFY(program.size() > 0);
  QVERIFY(!program.contains(text));
  // The same search finds the line in the test build: it would find it in the program too.
  QFile answered(QStringLiteral(SEEKWELL_ANSWERED_PROGRAM));
  QVERIFY(answered.open(QIODevice::ReadOnly));
  QCOMPARE(answered.readAll().contains(text), inTestBuild);
}

QTEST_GUILESS_MAIN(tst_ProgramFailure)
#include "tst_programfailure.moc"
