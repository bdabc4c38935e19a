// Failures and what the user sees of them. Runs in a private network namespace where sending the
// probes fails: without a route ("Network is unreachable"), or on Windows, which always has a route
// for the broadcast, where the broadcast is refused as it is sent ("Access denied", as an outbound
// firewall rule refuses it). The program itself is run by tst_programfailure.
#define QTEST_QPA_MOUSE_HANDLING
#include <QFileInfo>
#include <QTest>
#include <QTimer>
#include <memory>
#ifdef _WIN32
#include <winsock2.h>
#else
#include <sys/socket.h>
#endif

#include "discovery/IdExceptions.h"
#include "tests/discovery/LanPeer.h"
#include "tests/support/PrivateNetns.h"
#include "tests/ui/UiTestSupport.h"
#include "ui/RunHandler.h"

namespace {

#ifdef _WIN32
const QString SendFailure = QStringLiteral("Socket Error # 10013\r\nAccess denied.");
#else
const QString SendFailure = QStringLiteral("Socket Error # 101\r\nNetwork is unreachable.");
#endif

// Counts Show events of main windows.
class ShowCounter : public QObject {
 public:
  ShowCounter() { qApp->installEventFilter(this); }
  int shown = 0;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Show && qobject_cast<THadrelPandeckSeekwell*>(watched)) ++shown;
    return false;
  }
};

// Fails on every event of its own type, outside any handler of the program.
class FailingReceiver : public QObject {
 public:
  static inline const QEvent::Type Kind = QEvent::Type(QEvent::registerEventType());

 protected:
  bool event(QEvent* event) override {
    if (event->type() == Kind) throw EIdException(u"Unexpected");
    return QObject::event(event);
  }
};

}  // namespace

class tst_SearchFailure : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase();
  void cleanup();

  void startUpFailureEndsWithApplicationError();
  void bindFailureShowsNothing_thenFailingSearchShowsError();
  void failureEscapingAHandler_data();
  void failureEscapingAHandler();
  void failureEscapingAnEvent();
  void failureStopsAtTheHandler();

 private:
  std::unique_ptr<UrlCatcher> urls;
  std::unique_ptr<THadrelPandeckSeekwell> window;
};

void tst_SearchFailure::initTestCase() {
  RequirePrivateNetworkNamespace();
  urls = std::make_unique<UrlCatcher>();
  // A limited broadcast cannot be sent: without a route, or refused (Windows).
  LanPeer probe("0.0.0.0");
  QVERIFY(probe.Ok());
  int on = 1;
  QCOMPARE(::setsockopt(probe.Handle(), SOL_SOCKET, SO_BROADCAST,
                        reinterpret_cast<const char*>(&on), sizeof on),
           0);
  QVERIFY(!probe.SendTo("255.255.255.255", DiscoveryPort, "x"));
#ifdef _WIN32
  QCOMPARE(probe.LastErrno(), WSAEACCES);
#else
  QCOMPARE(probe.LastErrno(), 101);  // ENETUNREACH
#endif
}

void tst_SearchFailure::cleanup() {
  window.reset();
  QVERIFY(urls->urls.isEmpty());
}

void tst_SearchFailure::startUpFailureEndsWithApplicationError() {
  BoxRecorder boxes;
  ShowCounter shows;
  TApplication& application = *TApplication::Instance();
  application.CreateForm(HadrelPandeckSeekwell);
  QCOMPARE(application.Run(), 1);
  QVERIFY(!HadrelPandeckSeekwell);
  QCOMPARE(shows.shown, 0);
  QCOMPARE(boxes.boxes.size(), 1);
  const BoxRecorder::Box& box = boxes.boxes.first();
  QCOMPARE(box.title, QStringLiteral("Application Error"));
  QCOMPARE(box.icon, QMessageBox::Critical);
  QCOMPARE(box.buttons.size(), 1);
  QVERIFY(!box.ownedByWindow);
  const QString module = QFileInfo(QCoreApplication::applicationFilePath()).fileName();
  QVERIFY2(StartupFailureText(module).match(box.text).hasMatch(), qPrintable(box.text));
}

void tst_SearchFailure::bindFailureShowsNothing_thenFailingSearchShowsError() {
  BoxRecorder boxes;
  {
    // Another program holds the port: the start-up search ends quietly.
    PortHolder holder(AF_INET, DiscoveryPort);
    QVERIFY(holder.Ok());
    window = std::make_unique<THadrelPandeckSeekwell>(TApplication::Instance()->PostedCalls());
    window->show();
    QVERIFY(QTest::qWaitForWindowActive(window.get()));
    QVERIFY(boxes.boxes.isEmpty());
    QVERIFY(!window->zintarSearcher->Active());
  }
  HandReply(*window, Bytes("Here I am\n"), u"192.0.2.20");
  HandReply(*window, Bytes("Here I am\n"), u"192.0.2.21");

  // Now the search binds, and sending fails. While the box is open, a reply still becomes an entry.
  int entriesWhenShown = -1;
  int entriesWhenAnswered = -1;
  LanPeer device("127.0.0.1");
  QVERIFY(device.Ok());
  boxes.whileShown = [&](TShownBox& box) {
    entriesWhenShown = window->ListBox1->Count();
    QVERIFY(device.SendTo("127.0.0.1", DiscoveryPort, "Here I am\nPN 1.0.4\n"));
    auto* poll = new QTimer(&box.Life());
    auto* deadline = new QTimer(&box.Life());
    deadline->setSingleShot(true);
    TShownBox* shown = &box;
    const auto answer = [this, &entriesWhenAnswered, shown, poll, deadline] {
      poll->stop();
      deadline->stop();
      entriesWhenAnswered = window->ListBox1->Count();
      shown->Confirm();
    };
    QObject::connect(poll, &QTimer::timeout, &box.Life(), [this, answer] {
      if (window->ListBox1->Count() > 0) answer();
    });
    QObject::connect(deadline, &QTimer::timeout, &box.Life(), answer);
    poll->start(5);
    deadline->start(10000);
  };
  QTest::mouseClick(window->Button1, Qt::LeftButton);

  QCOMPARE(boxes.boxes.size(), 1);
  const BoxRecorder::Box& box = boxes.boxes.first();
  QCOMPARE(box.title, QStringLiteral("Error"));
  QCOMPARE(box.text, SendFailure);  // no "." added: it already ends with one
  QCOMPARE(box.icon, QMessageBox::Critical);
  QCOMPARE(box.buttons.size(), 1);
  QVERIFY(box.ownedByWindow);
  QCOMPARE(entriesWhenShown, 0);  // the list was emptied before the probes failed
  QCOMPARE(entriesWhenAnswered, 1);
  QCOMPARE(window->ListBox1->Items().Item(0)->Text(),
           QStringLiteral("127.0.0.1 [Hadrel-Parlino 1.0.4]"));
  QVERIFY(window->zintarSearcher->Active());

  // The program runs on, and the next press repeats the whole sequence.
  boxes.whileShown = nullptr;
  QVERIFY(window->isVisible());
  QTest::mouseClick(window->Button1, Qt::LeftButton);
  QCOMPARE(boxes.boxes.size(), 2);
  QCOMPARE(boxes.boxes.at(1).text, SendFailure);
  QCOMPARE(window->ListBox1->Count(), 0);
  QVERIFY(window->isVisible());
}

void tst_SearchFailure::failureEscapingAHandler_data() {
  QTest::addColumn<bool>("inList");  // the list's click handler, else a button's
  QTest::addColumn<QString>("message");
  QTest::addColumn<bool>("nested");
  QTest::addColumn<QString>("shown");
  for (const bool inList : {false, true}) {
    const char* where = inList ? "list: " : "button: ";
    QTest::addRow("%sletter at the end gets a full stop", where)
        << inList << "Broken" << false << "Broken.";
    QTest::addRow("%sexclamation mark stays as it is", where)
        << inList << "Stop!" << false << "Stop!";
    QTest::addRow("%sclosing parenthesis stays as it is", where)
        << inList << "failed (5)" << false << "failed (5)";
    QTest::addRow("%sthe innermost failure's message", where)
        << inList << "inner cause" << true << "inner cause.";
  }
}

void tst_SearchFailure::failureEscapingAHandler() {
  QFETCH(bool, inList);
  QFETCH(QString, message);
  QFETCH(bool, nested);
  QFETCH(QString, shown);
  BoxRecorder boxes;
  const auto fail = [&] {
    if (!nested) throw EIdException(message.toStdU16String());
    try {
      throw EIdSocketError(5, message.toStdU16String());
    } catch (...) {
      std::throw_with_nested(EIdException(u"outer"));
    }
  };
  QWidget host;
  host.resize(250, 100);
  auto* button = new TButton(&host);
  button->setGeometry(0, 0, 250, 33);
  auto* list = new TListBox(&host);
  list->setGeometry(0, 33, 250, 67);
  list->Items().Add(std::make_unique<TListBoxItem>());
  if (inList)
    list->OnItemClick = [&](TListBox*, TListBoxItem*) { fail(); };
  else
    button->OnClick = [&](QObject*) { fail(); };
  QWidget* control = inList ? list->viewport() : static_cast<QWidget*>(button);
  host.show();
  QVERIFY(QTest::qWaitForWindowExposed(&host));

  QTest::mouseClick(control, Qt::LeftButton, {}, QPoint(50, 9));
  QCOMPARE(boxes.boxes.size(), 1);
  QCOMPARE(boxes.boxes.first().title, QStringLiteral("Error"));
  QCOMPARE(boxes.boxes.first().text, shown);
  QCOMPARE(boxes.boxes.first().icon, QMessageBox::Critical);
  // The control carries on: the next click fails and is shown again.
  QTest::mouseClick(control, Qt::LeftButton, {}, QPoint(50, 9));
  QCOMPARE(boxes.boxes.size(), 2);
}

void tst_SearchFailure::failureEscapingAnEvent() {
  BoxRecorder boxes;
  FailingReceiver receiver;
  QCoreApplication::postEvent(&receiver, new QEvent(FailingReceiver::Kind));
  QTRY_COMPARE(boxes.boxes.size(), 1);
  QCOMPARE(boxes.boxes.first().text, QStringLiteral("Unexpected."));
  // The event loop goes on.
  QCoreApplication::postEvent(&receiver, new QEvent(FailingReceiver::Kind));
  QTRY_COMPARE(boxes.boxes.size(), 2);
}

// A handler's failure reaches the error display from RunHandler itself, before it could unwind
// through Qt's own frames.
void tst_SearchFailure::failureStopsAtTheHandler() {
  BoxRecorder boxes;
  bool escaped = false;
  try {
    RunHandler([] { throw EIdException(u"Broken"); });
  } catch (...) {
    escaped = true;
  }
  QVERIFY(!escaped);
  QCOMPARE(boxes.boxes.size(), 1);
  QCOMPARE(boxes.boxes.first().title, QStringLiteral("Error"));
  QCOMPARE(boxes.boxes.first().text, QStringLiteral("Broken."));
}

SEEKWELL_UI_TEST_MAIN(tst_SearchFailure)
#include "tst_searchfailure.moc"
