// The main window: its layout, frame and keyboard, its captions, its start-up order and its end,
// and the search button. Runs in a private network namespace: the window binds the discovery port
// and broadcasts as it is created.
#define QTEST_QPA_MOUSE_HANDLING
#include <QScrollBar>
#include <QTest>
#include <QTimer>
#include <QWindow>
#include <memory>

#include "tests/discovery/LanPeer.h"
#include "tests/support/PrivateNetns.h"
#include "tests/ui/UiTestSupport.h"

namespace {

// Every window and UDP server that the tests build by hand gets this service, the same one the
// application object uses, so a test that skips Run() still shares its queue of posted calls.
TPostedCallService& Calls() { return TApplication::Instance()->PostedCalls(); }

// Sets one environment variable for its lifetime.
class ScopedEnv {
 public:
  // The old state is read in the initialisers, before the body overwrites it. had_ is kept apart
  // from old_ because qgetenv() gives an empty array both for an unset variable and for one set to
  // nothing.
  ScopedEnv(const char* name, const QByteArray& value)
      : name_(name), had_(qEnvironmentVariableIsSet(name)), old_(qgetenv(name)) {
    qputenv(name, value);
  }
  // A variable that was not set before is removed again, not left behind empty, so later tests see
  // the environment they would have had.
  ~ScopedEnv() {
    if (had_)
      qputenv(name_, old_);
    else
      qunsetenv(name_);
  }

 private:
  // Only the pointer is kept and the destructor uses it again, so the name must outlive this
  // object; a string literal does.
  const char* name_;
  bool had_;
  QByteArray old_;
};

// What the main window looked like at its first Show event, and a way to act once it is up.
class FirstShow : public QObject {
 public:
  // The filter sits on the application, not on a window, because the form does not exist yet:
  // CreateForm only registers it and Run creates it. Create this object before calling Run and
  // keep it until Run has returned.
  explicit FirstShow(std::function<void(THadrelPandeckSeekwell&)> then) : then_(std::move(then)) {
    qApp->installEventFilter(this);
  }

  bool seen = false;
  bool globalSet = false;
  QString search, exit, lang;
  bool endpointActive = false;
  bool hoverNone = false;

 protected:
  // An application-wide filter sees the event before the window does, so the values are those the
  // user would see first, with nothing done after showing mixed in. Only the first Show of a main
  // window counts. Returning false lets the event go on to its receiver.
  bool eventFilter(QObject* watched, QEvent* event) override {
    auto* window = qobject_cast<THadrelPandeckSeekwell*>(watched);
    if (!seen && window && event->type() == QEvent::Show) {
      seen = true;
      globalSet = HadrelPandeckSeekwell == window;
      search = window->Button1->text();
      exit = window->Button2->text();
      lang = window->Lang1->Lang;
      endpointActive = window->zintarSearcher->Active();
      hoverNone = window->Hover() == nullptr;
      // The action waits for the event loop, since clicking or closing inside the Show event would
      // act on a half-shown window. With the window as context, the call is dropped if the window
      // is destroyed first.
      QTimer::singleShot(0, window, [this, window] {
        if (QTest::qWaitForWindowExposed(window)) then_(*window);
      });
    }
    return false;
  }

 private:
  std::function<void(THadrelPandeckSeekwell&)> then_;
};

}  // namespace

// Qt Test runs the private slots in the order declared, cleanup() after every test function and
// again after every data row. A slot ending in _data fills the table for the test of the same
// name.
class tst_MainWindow : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase();
  void cleanup();

  void layoutAndFrame();
  void componentsInStoredOrder();
  void noFocusAtFirst_thenTabOrder();
  void buttonKeys_data();
  void buttonKeys();
  void captions_data();
  void captions();
  void captionsSetOnEveryCall();
  void startUpSetsCaptionsBeforeTheWindowIsShown();
  void exitButtonEndsWithZero();
  void closeRequestEndsWithZero();
  void searchEmptiesListAndHoverThenProbes();
  void searchEmptiesListBeforeTheProbesLeave();
  void closingDestroysControlsFirst();  // and a reply handled meanwhile adds nothing

 private:
  THadrelPandeckSeekwell& MakeWindow();

  std::unique_ptr<UrlCatcher> urls;  // nothing here may open a browser
  // Set by MakeWindow() only; it stays empty in the tests that let the application create and
  // destroy the form.
  std::unique_ptr<THadrelPandeckSeekwell> window;
};

// The namespace is checked before any window exists, because creating one already sends
// broadcasts.
void tst_MainWindow::initTestCase() {
  RequirePrivateNetworkNamespace();
  urls = std::make_unique<UrlCatcher>();
}

// Runs after a failed check too, so a window left by an early return does not live on into the
// next test. The catcher lives for the whole run, so a URL opened in any test is reported here.
void tst_MainWindow::cleanup() {
  window.reset();
  QVERIFY(urls->urls.isEmpty());
}

// Call it once per test: the assignment builds the new window before it destroys an old one, and
// both would want the discovery port. It does not wait for the window to appear; tests that use
// the mouse or focus wait themselves. The reference is good until window is reset.
THadrelPandeckSeekwell& tst_MainWindow::MakeWindow() {
  window = std::make_unique<THadrelPandeckSeekwell>(Calls());
  window->show();
  return *window;
}

void tst_MainWindow::layoutAndFrame() {
  THadrelPandeckSeekwell& w = MakeWindow();
  QVERIFY(QTest::qWaitForWindowExposed(&w));
  QCOMPARE(w.windowTitle(), QStringLiteral("Hadrel-Seekwell"));
  QCOMPARE(w.size(), QSize(250, 289));
  // Minimum and maximum both equal the size, so the user cannot resize the window.
  QCOMPARE(w.minimumSize(), QSize(250, 289));
  QCOMPARE(w.maximumSize(), QSize(250, 289));
  const Qt::WindowFlags flags = w.windowFlags();
  QVERIFY(flags.testFlag(Qt::Window));
  // This flag turns off the default title bar hints, so that the title is present without any of
  // the buttons checked below.
  QVERIFY(flags.testFlag(Qt::CustomizeWindowHint));
  QVERIFY(flags.testFlag(Qt::WindowTitleHint));
  QVERIFY(!flags.testFlag(Qt::WindowCloseButtonHint));
  QVERIFY(!flags.testFlag(Qt::WindowMinimizeButtonHint));
  QVERIFY(!flags.testFlag(Qt::WindowMaximizeButtonHint));
  QVERIFY(!flags.testFlag(Qt::WindowSystemMenuHint));
  // The three controls fill the height without a gap: 33 + 223 + 33 = 289, so the list starts at
  // 33 and the exit button at 33 + 223 = 256.
  QCOMPARE(w.Button1->geometry(), QRect(0, 0, 250, 33));
  QCOMPARE(w.ListBox1->geometry(), QRect(0, 33, 250, 223));
  QCOMPARE(w.Button2->geometry(), QRect(0, 256, 250, 33));
  // The list keeps a border of one pixel on each side: 250 - 2 = 248 and 223 - 2 = 221, which is
  // also why the content starts at (1, 1).
  QCOMPARE(w.ListBox1->viewport()->size(), QSize(248, 221));
  QCOMPARE(w.ListBox1->ContentRect(), QRectF(1, 1, 248, 221));
  QCOMPARE(w.Button1->font().pixelSize(), 14);
  QCOMPARE(w.Button1->font().family(), QStringLiteral("Arial"));
}

void tst_MainWindow::componentsInStoredOrder() {
  THadrelPandeckSeekwell& w = MakeWindow();
  QCOMPARE(w.objectName(), QStringLiteral("HadrelPandeckSeekwell"));
  QCOMPARE(w.findChild<QWidget*>(QStringLiteral("Button1")), w.Button1);
  QCOMPARE(w.findChild<QWidget*>(QStringLiteral("Button2")), w.Button2);
  QCOMPARE(w.findChild<QWidget*>(QStringLiteral("ListBox1")), w.ListBox1);
  QCOMPARE(w.findChild<QObject*>(QStringLiteral("Lang1")), w.Lang1);
  QVERIFY(w.StyleBook1);
  // Qt lists children in the order they were added, but raise() and lower() move a child within
  // this list, so calling either on a control can break these checks.
  const QObjectList children = w.children();
  QVERIFY(children.indexOf(w.Button1) < children.indexOf(w.Button2));
  QVERIFY(children.indexOf(w.Button2) < children.indexOf(w.ListBox1));
  QVERIFY(children.indexOf(w.ListBox1) < children.indexOf(w.Lang1));
  // The endpoint: its stored settings, and active since FormCreate searched.
  QVERIFY(w.zintarSearcher);
  QVERIFY(w.zintarSearcher->BroadcastEnabled);
  QCOMPARE(w.zintarSearcher->DefaultPort, std::uint16_t(2198));
  QVERIFY(w.zintarSearcher->Active());
  QCOMPARE(w.ListBox1->Count(), 0);
  QVERIFY(!w.Hover());
}

void tst_MainWindow::noFocusAtFirst_thenTabOrder() {
  THadrelPandeckSeekwell& w = MakeWindow();
  // hasFocus() is false for every widget of an inactive window, so without this wait the three
  // checks below would prove nothing.
  QVERIFY(QTest::qWaitForWindowActive(&w));
  QVERIFY(!w.Button1->hasFocus());
  QVERIFY(!w.Button2->hasFocus());
  QVERIFY(!w.ListBox1->hasFocus());
  // The first Tab goes to the window itself, since no control has the focus yet. The order then
  // follows creation, not position: the exit button comes before the list that lies above it.
  QTest::keyClick(&w, Qt::Key_Tab);
  QTRY_VERIFY(w.Button1->hasFocus());
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
  QTRY_VERIFY(w.Button2->hasFocus());
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
  QTRY_VERIFY(w.ListBox1->hasFocus());
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
  QTRY_VERIFY(w.Button2->hasFocus());
  // Going back must work in both forms, as the Backtab key above and as Tab with Shift here.
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab, Qt::ShiftModifier);
  QTRY_VERIFY(w.Button1->hasFocus());
}

void tst_MainWindow::buttonKeys_data() {
  QTest::addColumn<int>("key");
  QTest::addColumn<Qt::KeyboardModifiers>("modifiers");
  QTest::addColumn<bool>("clicks");
  QTest::newRow("Return clicks") << int(Qt::Key_Return) << Qt::KeyboardModifiers() << true;
  // The keypad's Enter arrives with KeypadModifier set, so a button that asked for no modifiers at
  // all would miss it, while Shift and Ctrl must still prevent the click.
  QTest::newRow("Enter on the keypad clicks")
      << int(Qt::Key_Enter) << Qt::KeyboardModifiers(Qt::KeypadModifier) << true;
  QTest::newRow("Space clicks") << int(Qt::Key_Space) << Qt::KeyboardModifiers() << true;
  QTest::newRow("Shift+Space does not")
      << int(Qt::Key_Space) << Qt::KeyboardModifiers(Qt::ShiftModifier) << false;
  QTest::newRow("Ctrl+Return does not")
      << int(Qt::Key_Return) << Qt::KeyboardModifiers(Qt::ControlModifier) << false;
  QTest::newRow("a letter does not") << int(Qt::Key_S) << Qt::KeyboardModifiers() << false;
}

void tst_MainWindow::buttonKeys() {
  QFETCH(int, key);
  QFETCH(Qt::KeyboardModifiers, modifiers);
  QFETCH(bool, clicks);
  THadrelPandeckSeekwell& w = MakeWindow();
  QVERIFY(QTest::qWaitForWindowActive(&w));
  // One entry is put in first so that a click can be seen: the count falls from 1 to 0, or stays 1
  // if the key did nothing.
  HandReply(w, Bytes("Here I am\nPN 1.0.4\n"), u"192.0.2.20");
  QCOMPARE(w.ListBox1->Count(), 1);
  w.Button1->setFocus();
  QTRY_VERIFY(w.Button1->hasFocus());
  QTest::keyClick(w.Button1, Qt::Key(key), modifiers);
  // A click of the search button empties the list.
  QCOMPARE(w.ListBox1->Count(), clicks ? 0 : 1);
  // No key in the table may close the window, whether or not it clicks.
  QVERIFY(w.isVisible());
}

// The code must match exactly and as a whole: "de" gives "Suche . . .", while "DE", "de-DE" and
// "de " all fall back to "Search . . .". Eleven codes have their own captions and any other gives
// English.
void tst_MainWindow::captions_data() {
  // clang-format off
  QTest::addColumn<QString>("lang");
  QTest::addColumn<QString>("search");
  QTest::addColumn<QString>("exit");
  QTest::newRow("nl") << "nl" << "Zoeken . . ." << "Annuleren";
  QTest::newRow("de") << "de" << "Suche . . ." << "Beenden";
  QTest::newRow("fr") << "fr" << "Chercher . . ." << "Annuler";
  QTest::newRow("it") << "it" << "Cerca . . ." << "Fine";
  QTest::newRow("es") << "es" << QStringLiteral("Búsqueda . . .") << "Finalizar";
  QTest::newRow("ru") << "ru" << QStringLiteral("Поиск . . .") << QStringLiteral("Выход");
  QTest::newRow("pl") << "pl" << "Szukaj . . ." << QStringLiteral("Zakończ");
  QTest::newRow("sv") << "sv" << QStringLiteral("Sök . . .") << "Avsluta";
  QTest::newRow("no") << "no" << QStringLiteral("Søk . . .") << "Avslutt";
  QTest::newRow("fi") << "fi" << "Hakee . . ." << "Lopeta";
  QTest::newRow("zh") << "zh" << QStringLiteral("查找中 . . .") << QStringLiteral("结束");
  QTest::newRow("en gives English") << "en" << "Search . . ." << "Exit";
  QTest::newRow("pt gives English") << "pt" << "Search . . ." << "Exit";
  QTest::newRow("ja gives English") << "ja" << "Search . . ." << "Exit";
  QTest::newRow("nb gives English, not Norwegian") << "nb" << "Search . . ." << "Exit";
  QTest::newRow("nn gives English, not Norwegian") << "nn" << "Search . . ." << "Exit";
  QTest::newRow("upper-case DE gives English") << "DE" << "Search . . ." << "Exit";
  QTest::newRow("de-DE with region gives English") << "de-DE" << "Search . . ." << "Exit";
  QTest::newRow("de_DE with region gives English") << "de_DE" << "Search . . ." << "Exit";
  QTest::newRow("empty code gives English") << "" << "Search . . ." << "Exit";
  QTest::newRow("blank after the code gives English") << "de " << "Search . . ." << "Exit";
  // clang-format on
}

void tst_MainWindow::captions() {
  QFETCH(QString, lang);
  QFETCH(QString, search);
  QFETCH(QString, exit);
  THadrelPandeckSeekwell& w = MakeWindow();
  w.SetLang(lang);
  QCOMPARE(w.Button1->text(), search);
  QCOMPARE(w.Button2->text(), exit);
  // Word, then three full stops each after one ordinary blank.
  QVERIFY(search.endsWith(QStringLiteral(" . . .")));
}

// Both captions are written on every call, even for an unknown code: "xx" must replace "changed"
// with English, not leave the text as it was.
void tst_MainWindow::captionsSetOnEveryCall() {
  THadrelPandeckSeekwell& w = MakeWindow();
  w.SetLang(QStringLiteral("ru"));
  w.Button1->setText(QStringLiteral("changed"));
  w.Button2->setText(QStringLiteral("changed"));
  w.SetLang(QStringLiteral("xx"));
  QCOMPARE(w.Button1->text(), QStringLiteral("Search . . ."));
  QCOMPARE(w.Button2->text(), QStringLiteral("Exit"));
  w.SetLang(QStringLiteral("fi"));
  QCOMPARE(w.Button2->text(), QStringLiteral("Lopeta"));
}

void tst_MainWindow::startUpSetsCaptionsBeforeTheWindowIsShown() {
#ifdef Q_OS_WIN
  // Windows reads the user's locale from the system, which a process cannot change for itself.
  if (CurrentLangID() != u"de") QSKIP("start under a German locale (under Wine: LANG=de_AT.UTF-8)");
#endif
  // LC_ALL outranks LANG and the other LC_ variables, so it decides whatever the tester's own
  // locale is. The region must be dropped on the way: de_AT has to reach SetLang as "de", since a
  // code with a region gives English.
  ScopedEnv lcAll("LC_ALL", "de_AT.UTF-8");
  TApplication& application = *TApplication::Instance();
  QVERIFY(!HadrelPandeckSeekwell);
  // The click on the exit button is what ends Run(); without it the event loop would go on.
  FirstShow shown([](THadrelPandeckSeekwell& w) { QTest::mouseClick(w.Button2, Qt::LeftButton); });
  application.CreateForm(HadrelPandeckSeekwell);
  QVERIFY(!HadrelPandeckSeekwell);  // registered only
  const int status = application.Run();
  QCOMPARE(status, 0);
  QVERIFY(shown.seen);
  QVERIFY(shown.globalSet);
  QCOMPARE(shown.lang, QStringLiteral("de"));
  QCOMPARE(shown.search, QStringLiteral("Suche . . ."));
  QCOMPARE(shown.exit, QStringLiteral("Beenden"));
  QVERIFY(shown.endpointActive);  // FormCreate searched before the window showed
  QVERIFY(shown.hoverNone);
  QVERIFY(!HadrelPandeckSeekwell);  // destroyed when Run ended
}

void tst_MainWindow::exitButtonEndsWithZero() {
  TApplication& application = *TApplication::Instance();
  bool closed = false;
  FirstShow shown([&](THadrelPandeckSeekwell& w) {
    QTest::mouseClick(w.Button2, Qt::LeftButton);
    // Read straight after the click, while Run() is still going: the button must hide the window
    // at once, not only when the application ends.
    closed = !w.isVisible();
  });
  application.CreateForm(HadrelPandeckSeekwell);
  QCOMPARE(application.Run(), 0);
  QVERIFY(shown.seen);
  QVERIFY(closed);
  QVERIFY(!HadrelPandeckSeekwell);
}

// The frame has no close button, yet a close request from outside must still end the program with
// status 0, as the exit button does.
void tst_MainWindow::closeRequestEndsWithZero() {
  TApplication& application = *TApplication::Instance();
  FirstShow shown([](THadrelPandeckSeekwell& w) {
    // What the desktop does for Alt+F4 or the task bar's "close".
    w.windowHandle()->close();
  });
  application.CreateForm(HadrelPandeckSeekwell);
  QCOMPARE(application.Run(), 0);
  QVERIFY(shown.seen);
  QVERIFY(!HadrelPandeckSeekwell);
}

void tst_MainWindow::searchEmptiesListAndHoverThenProbes() {
  THadrelPandeckSeekwell& w = MakeWindow();
  QVERIFY(QTest::qWaitForWindowExposed(&w));
  for (const char16_t* peer : {u"192.0.2.20", u"192.0.2.21", u"192.0.2.22"})
    HandReply(w, Bytes("Here I am\nPN 1.0.4\n"), peer);
  QCOMPARE(w.ListBox1->Count(), 3);
  QTest::mouseMove(w.ListBox1->viewport(), QPoint(40, 25));
  // The point lies in the second of the three rows. Hover() returns the entry itself, so it must
  // be cleared when the search destroys the entries, or it would point at freed memory.
  QTRY_COMPARE(w.Hover(), w.ListBox1->Items().Item(1));

  // Pressed from the keyboard, so that the pointer stays on the entry.
  const std::uint64_t sentBefore = SentDatagrams();
  w.Button1->setFocus(Qt::TabFocusReason);
  QTest::keyClick(w.Button1, Qt::Key_Space);
  QCOMPARE(w.ListBox1->Count(), 0);
  QVERIFY(!w.Hover());
  QTRY_COMPARE(SentDatagrams() - sentBefore, std::uint64_t(2));

  // Every press does it all again over the endpoint already bound.
  HandReply(w, Bytes("Here I am\n"), u"192.0.2.23");
  QTest::mouseClick(w.Button1, Qt::LeftButton);
  QCOMPARE(w.ListBox1->Count(), 0);
  QTRY_COMPARE(SentDatagrams() - sentBefore, std::uint64_t(4));
  QVERIFY(w.zintarSearcher->Active());
}

// On the way that succeeds too: an entry notes, as it is destroyed, how many datagrams this
// namespace had sent by then.
void tst_MainWindow::searchEmptiesListBeforeTheProbesLeave() {
  // The list owns its entries through unique_ptr, so emptying it runs this destructor at that very
  // moment and the count is taken in the middle of the search.
  struct NotingEntry : TListBoxItem {
    std::uint64_t* sentAtDestruction;
    explicit NotingEntry(std::uint64_t* sent) : sentAtDestruction(sent) {}
    ~NotingEntry() override { *sentAtDestruction = SentDatagrams(); }
  };
  THadrelPandeckSeekwell& w = MakeWindow();
  QVERIFY(QTest::qWaitForWindowExposed(&w));
  QVERIFY(w.zintarSearcher->Active());
  std::uint64_t sentAtDestruction = 0;
  w.ListBox1->Items().Add(std::make_unique<NotingEntry>(&sentAtDestruction));

  const std::uint64_t sentBefore = SentDatagrams();
  QTest::mouseClick(w.Button1, Qt::LeftButton);
  QCOMPARE(w.ListBox1->Count(), 0);
  // If 2 datagrams had been sent before the click, the entry must have noted 2, not 3 or 4,
  // although the total then rises to 4.
  QCOMPARE(sentAtDestruction, sentBefore);
  QTRY_COMPARE(SentDatagrams() - sentBefore, std::uint64_t(2));
}

void tst_MainWindow::closingDestroysControlsFirst() {
  THadrelPandeckSeekwell& w = MakeWindow();
  HandReply(w, Bytes("Here I am\nPN 1.0.4\n"), u"192.0.2.20");
  // Runs as the endpoint goes (its handlers go with it): by then the controls must be gone, and a
  // reply handled then must add nothing anywhere.
  struct Probe {
    THadrelPandeckSeekwell* window;
    bool* controlsGone;
    bool* replyHandled;
    // Runs in the middle of the window's destruction, while its members can still be read. The
    // reply comes through a separate server, because the window's own endpoint is the one going
    // away.
    ~Probe() {
      *controlsGone = !window->ListBox1 && !window->Button1 && !window->Button2 && !window->Lang1 &&
                      !window->StyleBook1;
      TIdUDPServer elsewhere(Calls());
      TIdSocketHandle binding(TIdIPVersion::Id_IPv4, DiscoveryPort);
      binding.PeerIP = u"192.0.2.21";
      TIdUDPListenerThread listener(elsewhere, binding);
      window->zintarSearcherUDPRead(listener, Bytes("Here I am\n"), binding);
      *replyHandled = true;
    }
  };
  bool controlsGone = false;
  bool replyHandled = false;
  // Copies of the handler share this one Probe, so its destructor runs once, when the last copy
  // goes.
  std::shared_ptr<Probe> probe(new Probe{&w, &controlsGone, &replyHandled});
  w.zintarSearcher->OnUDPException = [probe](auto&&...) {};
  // From here only the handler keeps the Probe alive. The two checks that follow make sure that it
  // has not run early, before the window is destroyed.
  probe.reset();
  QVERIFY(!controlsGone);
  QVERIFY(!replyHandled);
  // The flags are locals of this test and outlive the window, so the Probe can still write to them
  // here. w must not be used after this line.
  window.reset();
  QVERIFY(controlsGone);
  QVERIFY(replyHandled);
}

// The class with Q_OBJECT is defined in this source file and not in a header, so the moc output is
// included at the end, where the class is already known.
SEEKWELL_UI_TEST_MAIN(tst_MainWindow)
#include "tst_mainwindow.moc"
