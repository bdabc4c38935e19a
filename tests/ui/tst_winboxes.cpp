// The message boxes on Windows: the system's own boxes, read back from the dialog window the
// system made. The "Error" box is owned by the window that was active and disables it while it is
// up; the "Application Error" box has no owner and disables every window of the program; both show
// the error icon, the title, the text exactly and one OK button, and the program's posted calls run
// while they are up. Windows builds only; needs a desktop (Wine under Xvfb), no network.
#include <windows.h>

#include <QApplication>
#include <QMessageBox>
#include <QTest>
#include <QTimer>
#include <QWidget>
#include <thread>

#include "discovery/IdExceptions.h"
#include "tests/ui/UiTestSupport.h"

namespace {

HWND Handle(QWidget& widget) { return reinterpret_cast<HWND>(widget.winId()); }

// What a hook saw of one box, beyond BoxRecorder's record.
struct SeenBox {
  QWidget* owner = nullptr;
  HWND ownerHandle = nullptr;
  bool systemDialog = false;  // a dialog window of the system ("#32770"), no Qt widget
  bool hostEnabled = true;    // the test's window, while the box was up
  bool anyQtModal = false;    // a Qt modal widget existed while the box was up
};

SeenBox Inspect(TShownBox& box, QWidget& host) {
  SeenBox seen;
  seen.owner = box.Owner();
  HWND dialog = nullptr;
  EnumThreadWindows(
      GetCurrentThreadId(),
      [](HWND window, LPARAM found) -> BOOL {
        wchar_t name[16] = {};
        GetClassNameW(window, name, 16);
        if (IsWindowVisible(window) && std::wstring(name) == L"#32770") {
          *reinterpret_cast<HWND*>(found) = window;
          return FALSE;
        }
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&dialog));
  seen.systemDialog = dialog != nullptr;
  seen.ownerHandle = dialog ? GetWindow(dialog, GW_OWNER) : nullptr;
  seen.hostEnabled = IsWindowEnabled(Handle(host));
  seen.anyQtModal = QApplication::activeModalWidget() != nullptr;
  return seen;
}

}  // namespace

class tst_WinBoxes : public QObject {
  Q_OBJECT

 private slots:
  void init();
  void cleanup();
  void errorBoxIsOwnedByTheActiveWindow();
  void applicationErrorBoxIsModalForTheWholeProgram();
  void postedCallsRunWhileABoxIsUp();

 private:
  std::unique_ptr<QWidget> host;
};

void tst_WinBoxes::init() {
  if (QGuiApplication::platformName() != QLatin1String("windows"))
    QSKIP("needs the windows platform plugin (a desktop)");
  host = std::make_unique<QWidget>();
  host->resize(250, 100);
  host->show();
  host->activateWindow();
  QVERIFY(QTest::qWaitForWindowActive(host.get()));
}

void tst_WinBoxes::cleanup() { host.reset(); }

// A failure escaping a handler, through the application's error display.
void tst_WinBoxes::errorBoxIsOwnedByTheActiveWindow() {
  BoxRecorder boxes;
  SeenBox seen;
  boxes.whileShown = [&](TShownBox& box) {
    seen = Inspect(box, *host);
    box.Confirm();
  };
  RunHandler([] { throw EIdException(u"Broken\r\nline two"); });
  QCOMPARE(boxes.boxes.size(), 1);
  const BoxRecorder::Box& box = boxes.boxes.first();
  QCOMPARE(box.title, QStringLiteral("Error"));
  QCOMPARE(box.text, QStringLiteral("Broken\r\nline two."));
  QCOMPARE(box.icon, QMessageBox::Critical);
  QCOMPARE(box.buttons, QStringList{QStringLiteral("OK")});
  QVERIFY(seen.systemDialog);
  QVERIFY(!seen.anyQtModal);
  QCOMPARE(seen.owner, host.get());
  QCOMPARE(seen.ownerHandle, Handle(*host));
  QVERIFY(!seen.hostEnabled);  // modal for its owner
  QVERIFY(IsWindowEnabled(Handle(*host)));
  QVERIFY(host->isVisible());
}

void tst_WinBoxes::applicationErrorBoxIsModalForTheWholeProgram() {
  BoxRecorder boxes;
  SeenBox seen;
  boxes.whileShown = [&](TShownBox& box) {
    seen = Inspect(box, *host);
    box.Confirm();
  };
  const QString text = QStringLiteral(
      "Exception EIdSocketError in module hadrel-seekwell.exe at 0040A1B2.\r\n"
      "Socket Error # 10051\r\nNetwork is unreachable.\r\n");
  TDialogService::ShowApplicationError(QStringLiteral("Application Error"), text);
  QCOMPARE(boxes.boxes.size(), 1);
  const BoxRecorder::Box& box = boxes.boxes.first();
  QCOMPARE(box.title, QStringLiteral("Application Error"));
  QCOMPARE(box.text, text);
  QCOMPARE(box.icon, QMessageBox::Critical);
  QCOMPARE(box.buttons, QStringList{QStringLiteral("OK")});
  QVERIFY(!box.ownedByWindow);
  QVERIFY(seen.systemDialog);
  QCOMPARE(seen.ownerHandle, HWND(nullptr));
  QVERIFY(!seen.hostEnabled);  // task-modal: every window of the program waits
  QVERIFY(IsWindowEnabled(Handle(*host)));
}

// A listener thread's call runs while the box waits for the user.
void tst_WinBoxes::postedCallsRunWhileABoxIsUp() {
  BoxRecorder boxes;
  TPostedCallService& calls = TApplication::Instance()->PostedCalls();
  bool ran = false;
  bool ranInsideTheBox = false;
  bool boxUp = false;
  std::thread poster;
  boxes.whileShown = [&](TShownBox& box) {
    boxUp = true;
    TShownBox* shown = &box;
    // Should the call not come, the box is answered after a while and the test fails below.
    auto* deadline = new QTimer(&box.Life());
    deadline->setSingleShot(true);
    connect(deadline, &QTimer::timeout, &box.Life(), [&boxUp, shown] {
      boxUp = false;
      shown->Confirm();
    });
    deadline->start(20000);
    poster = std::thread([&calls, &ran, &ranInsideTheBox, &boxUp, shown] {
      calls.Post([&ran, &ranInsideTheBox, &boxUp, shown] {
        ran = true;
        ranInsideTheBox = boxUp;
        if (boxUp) shown->Confirm();
        boxUp = false;
      });
    });
  };
  TDialogService::ShowError(host.get(), QStringLiteral("Error"), QStringLiteral("Waiting."));
  QTRY_VERIFY_WITH_TIMEOUT(ran, 20000);  // runs the call here if the box did not
  poster.join();
  QVERIFY2(ranInsideTheBox, "the posted call did not run while the box was up");
  QCOMPARE(boxes.boxes.size(), 1);
}

SEEKWELL_UI_TEST_MAIN(tst_WinBoxes)
#include "tst_winboxes.moc"
