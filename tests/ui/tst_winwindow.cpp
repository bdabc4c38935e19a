// The main window's frame on Windows, read from the real window: a caption and a thin fixed frame
// without window menu or buttons, the client area of 250 x 289, one task-bar entry with the program
// icon, no control focused at first, and the desktop's close request (WM_CLOSE, the task bar's
// SC_CLOSE, Alt+F4) ending the program as the exit button does. Windows builds only; needs a
// desktop (Wine under Xvfb) and runs in a private network namespace: the window binds the discovery
// port and broadcasts as it is created.
#include <windows.h>

#include <QApplication>
#include <QTest>
#include <QTimer>
#include <functional>

#include "tests/support/PrivateNetns.h"
#include "tests/ui/UiTestSupport.h"

namespace {

HWND Handle(QWidget& widget) { return reinterpret_cast<HWND>(widget.winId()); }

// Runs the program's start-up (CreateForm, Run) and calls `then` once the window is up; Run's
// status is returned once the event loop has ended.
int RunWindow(const std::function<void(THadrelPandeckSeekwell&)>& then) {
  TApplication& application = *TApplication::Instance();
  application.CreateForm(HadrelPandeckSeekwell);
  QTimer::singleShot(0, &application, [then] {
    THadrelPandeckSeekwell* window = HadrelPandeckSeekwell;
    if (window && QTest::qWaitForWindowExposed(window)) then(*window);
  });
  return application.Run();
}

// Ends a Run that a failed check left running: the exit button's way.
void EndRun() { TApplication::Instance()->Terminate(); }

}  // namespace

class tst_WinWindow : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase();
  void frameStyle();
  void fixedClientSizeAndTaskBarEntry();
  void noControlFocusedAtFirst();
  void closeRequestEndsTheProgram_data();
  void closeRequestEndsTheProgram();
};

void tst_WinWindow::initTestCase() {
  RequirePrivateNetworkNamespace();
  if (QGuiApplication::platformName() != QLatin1String("windows"))
    QSKIP("needs the windows platform plugin (a desktop)");
}

void tst_WinWindow::frameStyle() {
  LONG_PTR style = 0;
  QString title;
  const int status = RunWindow([&](THadrelPandeckSeekwell& window) {
    HWND handle = Handle(window);
    style = GetWindowLongPtrW(handle, GWL_STYLE);
    wchar_t text[64] = {};
    title = QString::fromWCharArray(text, GetWindowTextW(handle, text, 64));
    EndRun();
  });
  QCOMPARE(status, 0);
  QCOMPARE(title, QStringLiteral("Hadrel-Seekwell"));
  QCOMPARE(style & WS_CAPTION, LONG_PTR(WS_CAPTION));  // title bar and thin border
  QCOMPARE(style & WS_SYSMENU, LONG_PTR(0));
  QCOMPARE(style & WS_MINIMIZEBOX, LONG_PTR(0));
  QCOMPARE(style & WS_MAXIMIZEBOX, LONG_PTR(0));
  QCOMPARE(style & WS_THICKFRAME, LONG_PTR(0));
  QCOMPARE(style & WS_CHILD, LONG_PTR(0));
}

void tst_WinWindow::fixedClientSizeAndTaskBarEntry() {
  RECT client{};
  RECT frame{};
  MINMAXINFO limits{};
  LONG_PTR extended = 0;
  HWND owner = nullptr;
  HICON bigIcon = nullptr;
  HICON smallIcon = nullptr;
  const int status = RunWindow([&](THadrelPandeckSeekwell& window) {
    HWND handle = Handle(window);
    GetClientRect(handle, &client);
    GetWindowRect(handle, &frame);
    limits.ptMaxTrackSize = {100000, 100000};
    SendMessageW(handle, WM_GETMINMAXINFO, 0, LPARAM(&limits));
    extended = GetWindowLongPtrW(handle, GWL_EXSTYLE);
    owner = GetWindow(handle, GW_OWNER);
    bigIcon = reinterpret_cast<HICON>(SendMessageW(handle, WM_GETICON, ICON_BIG, 0));
    smallIcon = reinterpret_cast<HICON>(SendMessageW(handle, WM_GETICON, ICON_SMALL, 0));
    EndRun();
  });
  QCOMPARE(status, 0);
  QCOMPARE(client.right - client.left, 250);
  QCOMPARE(client.bottom - client.top, 289);
  // The frame may not be dragged to another size: the smallest and the largest size the window
  // accepts are both its own outer size.
  const QSize outer(frame.right - frame.left, frame.bottom - frame.top);
  QVERIFY(outer.width() > 250 && outer.height() > 289);
  QCOMPARE(QSize(limits.ptMinTrackSize.x, limits.ptMinTrackSize.y), outer);
  QCOMPARE(QSize(limits.ptMaxTrackSize.x, limits.ptMaxTrackSize.y), outer);
  // A task-bar entry: a top-level window owned by none, no tool window.
  QCOMPARE(owner, HWND(nullptr));
  QCOMPARE(extended & WS_EX_TOOLWINDOW, LONG_PTR(0));
  QVERIFY(bigIcon != nullptr);
  QVERIFY(smallIcon != nullptr);
}

void tst_WinWindow::noControlFocusedAtFirst() {
  // (The window and its controls are gone once Run returns: names are taken while it runs.)
  QString focused = QStringLiteral("(not run)");
  QString afterTab;
  HWND focusHandle = nullptr;
  HWND windowHandle = nullptr;
  const int status = RunWindow([&](THadrelPandeckSeekwell& window) {
    windowHandle = Handle(window);
    focusHandle = GetFocus();
    QWidget* widget = QApplication::focusWidget();
    focused = widget ? widget->objectName() : QString();
    QTest::keyClick(&window, Qt::Key_Tab);
    widget = QApplication::focusWidget();
    afterTab = widget ? widget->objectName() : QString();
    EndRun();
  });
  QCOMPARE(status, 0);
  QCOMPARE(focusHandle, windowHandle);  // the window is active ...
  // ... and none of its controls has the focus: the window keeps it itself, or nothing has it.
  QVERIFY2(focused.isEmpty() || focused == u"HadrelPandeckSeekwell", qPrintable(focused));
  QCOMPARE(afterTab, QStringLiteral("Button1"));
}

void tst_WinWindow::closeRequestEndsTheProgram_data() {
  QTest::addColumn<QString>("request");
  QTest::newRow("WM_CLOSE") << "WM_CLOSE";
  QTest::newRow("the task bar's close (SC_CLOSE)") << "SC_CLOSE";
  QTest::newRow("Alt+F4 typed") << "Alt+F4";
}

void tst_WinWindow::closeRequestEndsTheProgram() {
  QFETCH(QString, request);
  bool stillOpen = false;
  // Should the request be lost, the window is still open after a while and the test fails.
  QTimer lost;
  lost.setSingleShot(true);
  connect(&lost, &QTimer::timeout, this, [&stillOpen] {
    stillOpen = HadrelPandeckSeekwell != nullptr;
    EndRun();
  });
  const int status = RunWindow([&](THadrelPandeckSeekwell& window) {
    HWND handle = Handle(window);
    if (request == u"WM_CLOSE") {
      PostMessageW(handle, WM_CLOSE, 0, 0);
    } else if (request == u"SC_CLOSE") {
      PostMessageW(handle, WM_SYSCOMMAND, SC_CLOSE, 0);
    } else {
      SetForegroundWindow(handle);
      INPUT keys[4] = {};
      const WORD codes[4] = {VK_MENU, VK_F4, VK_F4, VK_MENU};
      for (int i = 0; i < 4; ++i) {
        keys[i].type = INPUT_KEYBOARD;
        keys[i].ki.wVk = codes[i];
        keys[i].ki.dwFlags = i < 2 ? 0 : KEYEVENTF_KEYUP;
      }
      SendInput(4, keys, sizeof(INPUT));
    }
    lost.start(20000);
  });
  QVERIFY2(!stillOpen, "the window was still open 20 s after the close request");
  QCOMPARE(status, 0);
  QVERIFY(!HadrelPandeckSeekwell);
}

SEEKWELL_UI_TEST_MAIN(tst_WinWindow)
#include "tst_winwindow.moc"
