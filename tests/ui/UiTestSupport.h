// What the window's tests share: a main that runs them under the program's own application object
// (its error display and posted-call service), message boxes answered through the dialog seam, the
// shell's URL requests captured, and replies handed to the window's reply handler directly.
#pragma once

#include <QAbstractButton>
#include <QDesktopServices>
#include <QList>
#include <QMessageBox>
#include <QObject>
#include <QRegularExpression>
#include <QString>
#include <QTest>
#include <QUrl>
#include <functional>
#include <string_view>

#include "tests/support/TestText.h"
#include "ui/Application.h"
#include "ui/Dialogs.h"
#include "ui/MainUnit.h"
#include "ui/Misc.h"

// Like QTEST_MAIN, with TApplication in place of QApplication.
#define SEEKWELL_UI_TEST_MAIN(TestObject)            \
  int main(int argc, char* argv[]) {                 \
    TApplication application(argc, argv);            \
    application.setAttribute(Qt::AA_Use96Dpi, true); \
    TestObject test;                                 \
    QTEST_SET_MAIN_SOURCE_PATH                       \
    return QTest::qExec(&test, argc, argv);          \
  }

// Every message box shown while it exists: recorded as the box itself shows it (on Windows read
// from the system's dialog), then handed to `whileShown` (which may wait for something and must
// answer the box, or leave that to the default: OK at once).
class BoxRecorder {
 public:
  struct Box {
    QString title;
    QString text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QList<QString> buttons;
    bool ownedByWindow = false;
  };

  BoxRecorder() {
    TDialogService::SetShownHook([this](TShownBox& box) {
      boxes.append(Box{box.Title(), box.Text(),
                       box.ErrorIcon() ? QMessageBox::Critical : QMessageBox::NoIcon, box.Buttons(),
                       box.Owner() != nullptr});
      if (whileShown)
        whileShown(box);
      else
        box.Confirm();
    });
  }
  ~BoxRecorder() { TDialogService::SetShownHook({}); }
  BoxRecorder(const BoxRecorder&) = delete;
  BoxRecorder& operator=(const BoxRecorder&) = delete;

  QList<Box> boxes;
  std::function<void(TShownBox&)> whileShown;
};

// The URLs handed to the desktop shell while it exists; nothing is really opened. On Linux through
// Qt's URL handlers, which the program's request passes; on Windows, where the program calls the
// shell itself, through TMisc's hook.
class UrlCatcher : public QObject {
  Q_OBJECT

 public:
  UrlCatcher() {
#ifdef Q_OS_WIN
    TMisc::SetOpenHook([this](const QString& url) { Open(QUrl(url, QUrl::TolerantMode)); });
#else
    for (const char* scheme : {"http", "https"})
      QDesktopServices::setUrlHandler(QString::fromLatin1(scheme), this, "Open");
#endif
  }
  ~UrlCatcher() override {
#ifdef Q_OS_WIN
    TMisc::SetOpenHook({});
#else
    for (const char* scheme : {"http", "https"})
      QDesktopServices::unsetUrlHandler(QString::fromLatin1(scheme));
#endif
  }

  QList<QUrl> urls;

 public slots:
  void Open(const QUrl& url) { urls.append(url); }
};

// Hands one datagram from `peerIP` to the window's reply handler, as a listener would.
inline void HandReply(THadrelPandeckSeekwell& window, const TIdBytes& data,
                      const std::u16string& peerIP) {
  TIdSocketHandle binding(TIdIPVersion::Id_IPv4, DiscoveryPort);
  binding.PeerIP = peerIP;
  TIdUDPListenerThread listener(*window.zintarSearcher, binding);
  window.zintarSearcherUDPRead(listener, data, binding);
}

// The "Application Error" text for the failed broadcast, in module `module`: the system's error
// for an unreachable network on Linux (ENETUNREACH, no route), for a refused send on Windows
// (WSAEACCES; Windows always has a route for the broadcast, see tests/CMakeLists.txt's NO_ROUTE).
inline QRegularExpression StartupFailureText(const QString& module) {
#ifdef Q_OS_WIN
  const QString failure = QStringLiteral("Socket Error # 10013\\r\\nAccess denied\\.");
#else
  const QString failure = QStringLiteral("Socket Error # 101\\r\\nNetwork is unreachable\\.");
#endif
  return QRegularExpression(
      QStringLiteral("\\AException EIdSocketError in module %1 at [0-9A-F]{8}\\.\\r\\n%2\\r\\n\\z")
          .arg(QRegularExpression::escape(module), failure));
}
