// The device list of the real window: replies become entries, the pointer highlights them, a click
// hands the device's page to the shell. Runs in a private network namespace: the window binds the
// discovery port and broadcasts as it is created.
#define QTEST_QPA_MOUSE_HANDLING
#include <QElapsedTimer>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#ifdef _WIN32
#include <winsock2.h>
#else
#include <sys/socket.h>
#endif
#include <cstdint>
#include <ctime>
#include <memory>
#include <optional>

#include "tests/discovery/LanPeer.h"
#include "tests/support/BurstWitness.h"
#include "tests/support/PrivateNetns.h"
#include "tests/support/SenderProcessor.h"
#include "tests/ui/UiTestSupport.h"
#include "ui/looks/EntryLook.h"

namespace {

// The main thread's processor time so far (ns).
std::int64_t MainThreadCpuNs() {
  timespec used{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &used);
  return std::int64_t(used.tv_sec) * 1000000000 + used.tv_nsec;
}

constexpr QRgb StyleGrey = 0xFF828282;

// A point of ListBox1's viewport on entry `row`, `dy` below its top edge.
QPoint OnEntry(const THadrelPandeckSeekwell& w, int row, int dy = 9) {
  return QPoint(60, row * w.ListBox1->RowHeight() + dy - w.ListBox1->verticalScrollBar()->value());
}

enum class Look { Styled, Highlighted, Plain };

// The look an entry's text is composed to, as the list draws it.
TTextLook Composed(const THadrelPandeckSeekwell& w, int row) {
  auto* delegate = qobject_cast<TEntryDelegate*>(w.ListBox1->itemDelegate());
  return delegate ? delegate->LabelSettings(w.ListBox1->Items().index(row)) : TTextLook{};
}

bool HasLook(const THadrelPandeckSeekwell& w, int row, Look look) {
  const TListBoxItem& item = *w.ListBox1->Items().Item(row);
  const TTextLook text = Composed(w, row);
  const bool styled = item.StyledSettings() == AllStyledSettings;
  switch (look) {
    case Look::Styled: return styled && text.color == StyleGrey && !text.underline;
    case Look::Highlighted:
      return !styled && text.color == TAlphaColors::Darkblue && text.underline && !text.bold &&
             !text.italic && !text.strikeOut;
    case Look::Plain: return !styled && text.color == TAlphaColors::Black && !text.underline;
  }
  return false;
}

}  // namespace

class tst_DeviceList : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase();
  void init();
  void cleanup();

  void repliesBecomeEntriesInOrder();
  void entryPerReply_data();
  void entryPerReply();
  void repliesOverTheNetwork_data();
  void repliesOverTheNetwork();
  void burstOfRepliesListedInOrderWhileTheWindowAnswers();
  void highlightFollowsThePointer();
  void movingWithinOneEntryRedrawsNothing();
  void sharedEdgeHighlightsTheUpperEntry();
  void leavingTheListAndComingBack();
  void highlightWhileAButtonIsHeld();
  void scrollingIsAccountedFor();
  void entryAddedUnderTheRestingPointer();
  void searchEmptiesTheListAndHover();
  void clickOpensThePage_data();
  void clickOpensThePage();
  void doubleClickOpensTwice();
  void pressAndReleaseOnDifferentEntriesOpenNothing();
  void keysOpenNothing();
  void ipv6PageInBrackets();

 private:
  THadrelPandeckSeekwell& W() { return *window; }
  void Add(const char16_t* peer, std::string_view datagram = "Here I am\nPN 1.0.4\n") {
    HandReply(*window, Bytes(datagram), peer);
  }

  std::unique_ptr<UrlCatcher> urls;
  std::unique_ptr<THadrelPandeckSeekwell> window;
};

void tst_DeviceList::initTestCase() {
  RequirePrivateNetworkNamespace();
  urls = std::make_unique<UrlCatcher>();
}

void tst_DeviceList::init() {
  urls->urls.clear();
  window = std::make_unique<THadrelPandeckSeekwell>(TApplication::Instance()->PostedCalls());
  window->show();
  QVERIFY(QTest::qWaitForWindowActive(window.get()));
}

void tst_DeviceList::cleanup() { window.reset(); }

void tst_DeviceList::repliesBecomeEntriesInOrder() {
  Add(u"192.0.2.30");
  Add(u"192.0.2.4", "Here I am\n");
  Add(u"192.0.2.30");                     // the same device again: a second entry
  Add(u"192.0.2.5", "Searching pndk\n");  // rejected: no entry
  TListBox& list = *W().ListBox1;
  QCOMPARE(list.Count(), 3);
  QCOMPARE(list.Items().Item(0)->Text(), QStringLiteral("192.0.2.30 [Hadrel-Parlino 1.0.4]"));
  QCOMPARE(list.Items().Item(1)->Text(), QStringLiteral("192.0.2.4 [Hadrel-Pandeck]"));
  QCOMPARE(list.Items().Item(2)->Text(), QStringLiteral("192.0.2.30 [Hadrel-Parlino 1.0.4]"));
  QVERIFY(list.Items().Item(0) != list.Items().Item(2));
  for (int row = 0; row < 3; ++row) QVERIFY(HasLook(W(), row, Look::Styled));
}

void tst_DeviceList::entryPerReply_data() {
  QTest::addColumn<QByteArray>("datagram");
  QTest::addColumn<QString>("peer");
  QTest::addColumn<QString>("label");
  QTest::addColumn<int>("tag");
  QTest::newRow("voice controller") << QByteArray("Here I am\nPN 1.0.4\n") << "192.0.2.20"
                                    << "192.0.2.20 [Hadrel-Parlino 1.0.4]" << 1;
  QTest::newRow("touch panel without version") << QByteArray("Here I am") << "192.0.2.21"
                                               << "192.0.2.21 [Hadrel-Pandeck]" << 0;
  QTest::newRow("touch panel with version") << QByteArray("Here I am # 12\nXY 2.0") << "192.0.2.22"
                                            << "192.0.2.22 [Hadrel-Pandeck 2.0]" << 0;
  QTest::newRow("voice controller without version") << QByteArray("Here I am\nPN ") << "192.0.2.23"
                                                    << "192.0.2.23 [Hadrel-Parlino]" << 1;
  QTest::newRow("carriage return, NUL and bytes above 0x7F stay in the label")
      << QByteArray("Here I am\r\nPN 1.0\r\0\xC3\xA9\n", 21) << "192.0.2.24"
      << QStringLiteral("192.0.2.24 [Hadrel-Parlino 1.0\r") + QChar(u'\0') + QChar(0xFFFD) +
             QChar(0xFFFD) + u']'
      << 1;
  QTest::newRow("markup and mnemonics are plain text")
      << QByteArray("Here I am\nPN <b>&x</b>") << "192.0.2.25"
      << "192.0.2.25 [Hadrel-Parlino <b>&x</b>]" << 1;
  QTest::newRow("sender over IPv6") << QByteArray("Here I am\nPN 3.1") << "FD00:0:0:0:0:0:0:20"
                                    << "FD00:0:0:0:0:0:0:20 [Hadrel-Parlino 3.1]" << 1;
}

void tst_DeviceList::entryPerReply() {
  QFETCH(QByteArray, datagram);
  QFETCH(QString, peer);
  QFETCH(QString, label);
  QFETCH(int, tag);
  HandReply(W(), TIdBytes(datagram.begin(), datagram.end()), peer.toStdU16String());
  TListBox& list = *W().ListBox1;
  QCOMPARE(list.Count(), 1);
  auto* item = dynamic_cast<TskwListBoxItem*>(list.Items().Item(0));
  QVERIFY(item);
  QCOMPARE(item->Text(), label);
  QCOMPARE(item->Tag, tag);
  QVERIFY(item->version.isEmpty());
  QCOMPARE(list.Items().index(0).data(Qt::DisplayRole).toString(), label);
  // Drawing a label with control characters keeps the list intact.
  QVERIFY(!W().ListBox1->grab().isNull());
}

void tst_DeviceList::repliesOverTheNetwork_data() {
  // clang-format off
  QTest::addColumn<QString>("device");
  QTest::addColumn<QString>("endpoint");
  QTest::addColumn<QString>("label");
  QTest::newRow("IPv4") << "192.0.2.20" << "192.0.2.1" << "192.0.2.20 [Hadrel-Parlino 1.0.4]";
  QTest::newRow("IPv6") << "fd00::20" << "fd00::1" << "FD00:0:0:0:0:0:0:20 [Hadrel-Parlino 1.0.4]";
  // clang-format on
}

void tst_DeviceList::repliesOverTheNetwork() {
  QFETCH(QString, device);
  QFETCH(QString, endpoint);
  QFETCH(QString, label);
  LanPeer peer(device.toStdString());
  QVERIFY2(peer.Ok(), peer.Error().c_str());
  QVERIFY(peer.SendTo(endpoint.toStdString(), DiscoveryPort, "Here I am\nPN 1.0.4\n"));
  QVERIFY(peer.SendTo(endpoint.toStdString(), DiscoveryPort, "Here I am\n"));
  QTRY_COMPARE(W().ListBox1->Count(), 2);
  QCOMPARE(W().ListBox1->Items().Item(0)->Text(), label);
  QCOMPARE(W().ListBox1->Items().Item(1)->Text(),
           label.left(label.indexOf(u" [")) + QStringLiteral(" [Hadrel-Pandeck]"));
}

void tst_DeviceList::burstOfRepliesListedInOrderWhileTheWindowAnswers() {
  // A whole site answers at once: 5000 replies back to back, into sockets whose receive queue is
  // held at a stock kernel's size (212992, doubled by the kernel), while the main thread is busy
  // sending them. Every one is listed, in order, and the window keeps running its event loop while
  // the entries go in.
  constexpr int Count = 5000;
#if !defined(__SANITIZE_THREAD__) && !defined(__SANITIZE_ADDRESS__)
  // (The sanitizers slow the listener's own code several times over, not the kernel's sending:
  // under them the window keeps its requested queue and the test checks the hand-off alone.)
  for (const auto& binding : W().zintarSearcher->Bindings()) {
    const int stock = 212992;
    QVERIFY(::setsockopt(binding->Handle(), SOL_SOCKET, SO_RCVBUF,
                         reinterpret_cast<const char*>(&stock), sizeof stock) == 0);
  }
#endif
  LanPeer device("192.0.2.20");
  QVERIFY2(device.Ok(), device.Error().c_str());
  // What the kernel drops and how long the listener waits for a processor while the burst is sent:
  // a machine too busy to judge the burst is told apart from the endpoint's own loss.
  std::vector<int> sockets;
  for (const auto& binding : W().zintarSearcher->Bindings()) sockets.push_back(binding->Handle());
  std::optional<BurstWitness> witness;
  {
    const SenderProcessor apart;
    witness.emplace(sockets);
    for (int n = 0; n < Count; ++n) {
      const std::string reply = "Here I am\nPN 1." + std::to_string(n) + "\n";
      QVERIFY2(device.SendTo("192.0.2.1", DiscoveryPort, reply), device.Error().c_str());
      witness->Sent(reply.size());
    }
    witness->SendingEnded();
  }
  const int coming = Count - static_cast<int>(witness->KernelDrops());
  // The event loop's own turns while the entries go in; and how long they took to go in, on the
  // wall clock and as the main thread's processor time from the last turn that saw no entry to the
  // first that saw them all. That time is what slicing bounds (a slice ends once it has taken
  // SliceDuration); the wall clock also counts what a busy machine or a virtual machine's host took
  // from the main thread in the middle of a slice.
  int turnsWhileFilling = 0;
  std::int64_t cpuBefore = 0, cpuAfter = -1;
  QElapsedTimer filling;
  QTimer turn;
  connect(&turn, &QTimer::timeout, this, [&] {
    const int entries = W().ListBox1->Count();
    if (entries == 0)
      cpuBefore = MainThreadCpuNs();
    else if (entries < coming)
      ++turnsWhileFilling;
    else if (cpuAfter < 0)
      cpuAfter = MainThreadCpuNs();
  });
  turn.start(0);
  filling.start();
  cpuBefore = MainThreadCpuNs();
  if (coming == Count) {
    QTRY_COMPARE_WITH_TIMEOUT(W().ListBox1->Count(), Count, 30000);
  } else {
    // What the kernel dropped never comes; the rest is waited for.
    QTRY_VERIFY2_WITH_TIMEOUT(W().ListBox1->Count() >= coming,
                              qPrintable(QStringLiteral("%1 of %2 replies listed; %3")
                                             .arg(W().ListBox1->Count())
                                             .arg(Count)
                                             .arg(QString::fromStdString(witness->Figures()))),
                              30000);
  }
  turn.stop();
  if (cpuAfter < 0) cpuAfter = MainThreadCpuNs();
  const qint64 fillingMs = filling.elapsed();
  const double fillingCpuMs = double(cpuAfter - cpuBefore) / 1e6;
  const QString fillingText = QStringLiteral("%1 ms, %2 ms of the main thread's processor time")
                                  .arg(fillingMs)
                                  .arg(fillingCpuMs, 0, 'f', 1);
  // A loss that the machine's load accounts for, with every other reply listed in order, leaves the
  // list's count unjudged; the loop's turns are judged all the same.
  if (coming < Count && W().ListBox1->Count() == coming &&
      W().zintarSearcher->DroppedDatagrams() == 0) {
    QList<QString> expected, listed;
    for (int n = 0; n < Count; ++n)
      expected.append(QStringLiteral("192.0.2.20 [Hadrel-Parlino 1.%1]").arg(n));
    for (int row = 0; row < coming; ++row) listed.append(W().ListBox1->Items().Item(row)->Text());
    const std::string busy = witness->TooBusyToJudge();
    if (InOrderWithin(listed, expected) && !busy.empty()) {
      if (fillingCpuMs > 3 * TIdUDPServer::SliceDuration.count())
        QVERIFY2(turnsWhileFilling > 0, qPrintable(fillingText));
      QSKIP(busy.c_str());
    }
  }
  if (W().ListBox1->Count() != Count) qInfo("%s", witness->Figures().c_str());
  QCOMPARE(W().ListBox1->Count(), Count);
  for (int n = 0; n < Count; n += 499)
    QCOMPARE(W().ListBox1->Items().Item(n)->Text(),
             QStringLiteral("192.0.2.20 [Hadrel-Parlino 1.%1]").arg(n));
  QCOMPARE(W().ListBox1->Items().Item(Count - 1)->Text(),
           QStringLiteral("192.0.2.20 [Hadrel-Parlino 1.%1]").arg(Count - 1));
  QCOMPARE(W().zintarSearcher->DroppedDatagrams(), std::size_t{0});
  // A fast machine lists them all within one slice; once it takes several, the loop ran between.
  if (fillingCpuMs > 3 * TIdUDPServer::SliceDuration.count())
    QVERIFY2(turnsWhileFilling > 0, qPrintable(fillingText));
}

void tst_DeviceList::highlightFollowsThePointer() {
  for (const char16_t* peer : {u"192.0.2.20", u"192.0.2.21", u"192.0.2.22"}) Add(peer);
  TListBox& list = *W().ListBox1;
  QVERIFY(!W().Hover());

  QTest::mouseMove(list.viewport(), OnEntry(W(), 0));
  QTRY_COMPARE(W().Hover(), list.Items().Item(0));
  QVERIFY(HasLook(W(), 0, Look::Highlighted));
  QCOMPARE(list.Items().Item(0)->StyledSettings(),
           TStyledSettings(TStyledSetting::Family | TStyledSetting::Size | TStyledSetting::Other));

  QTest::mouseMove(list.viewport(), OnEntry(W(), 1));
  QTRY_COMPARE(W().Hover(), list.Items().Item(1));
  QVERIFY(HasLook(W(), 0, Look::Plain));
  QVERIFY(HasLook(W(), 1, Look::Highlighted));

  // The empty area below the last entry.
  QTest::mouseMove(list.viewport(), OnEntry(W(), 5));
  QTRY_VERIFY(!W().Hover());
  QVERIFY(HasLook(W(), 1, Look::Plain));

  // Entries crossed show black from now on; the one never pointed at keeps the style's grey.
  QVERIFY(HasLook(W(), 0, Look::Plain));
  QVERIFY(HasLook(W(), 2, Look::Styled));
}

void tst_DeviceList::movingWithinOneEntryRedrawsNothing() {
  Add(u"192.0.2.20");
  Add(u"192.0.2.21");
  TListBox& list = *W().ListBox1;
  QTest::mouseMove(list.viewport(), OnEntry(W(), 1, 2));
  QTRY_COMPARE(W().Hover(), list.Items().Item(1));
  QSignalSpy changes(&list.Items(), &QAbstractItemModel::dataChanged);
  for (int dy = 3; dy <= 18; dy += 5) QTest::mouseMove(list.viewport(), OnEntry(W(), 1, dy));
  QTest::mouseMove(list.viewport(), QPoint(200, 30));
  QCOMPARE(changes.size(), 0);
  QCOMPARE(W().Hover(), list.Items().Item(1));
  QVERIFY(HasLook(W(), 1, Look::Highlighted));
}

void tst_DeviceList::sharedEdgeHighlightsTheUpperEntry() {
  Add(u"192.0.2.20");
  Add(u"192.0.2.21");
  TListBox& list = *W().ListBox1;
  // Viewport y 19 is list y 20: the line where the first entry ends and the second begins.
  QTest::mouseMove(list.viewport(), QPoint(60, 19));
  QTRY_COMPARE(W().Hover(), list.Items().Item(0));
  QTest::mouseMove(list.viewport(), QPoint(60, 20));
  QTRY_COMPARE(W().Hover(), list.Items().Item(1));
  QTest::mouseMove(list.viewport(), QPoint(60, 19));
  QTRY_COMPARE(W().Hover(), list.Items().Item(0));
  QVERIFY(HasLook(W(), 1, Look::Plain));
}

void tst_DeviceList::leavingTheListAndComingBack() {
  Add(u"192.0.2.20");
  TListBox& list = *W().ListBox1;
  QTest::mouseMove(list.viewport(), OnEntry(W(), 0));
  QTRY_COMPARE(W().Hover(), list.Items().Item(0));
  QTest::mouseMove(W().Button2, QPoint(100, 10));
  QTRY_VERIFY(!W().Hover());
  QVERIFY(HasLook(W(), 0, Look::Plain));
  QTest::mouseMove(list.viewport(), OnEntry(W(), 0));
  QTRY_COMPARE(W().Hover(), list.Items().Item(0));
  QVERIFY(HasLook(W(), 0, Look::Highlighted));
  QTest::mouseMove(W().Button1, QPoint(100, 10));
  QTRY_VERIFY(!W().Hover());
}

void tst_DeviceList::highlightWhileAButtonIsHeld() {
  Add(u"192.0.2.20");
  Add(u"192.0.2.21");
  TListBox& list = *W().ListBox1;
  QTest::mousePress(list.viewport(), Qt::LeftButton, {}, OnEntry(W(), 0));
  QTRY_COMPARE(W().Hover(), list.Items().Item(0));
  QTest::mouseMove(list.viewport(), OnEntry(W(), 1));
  QTRY_COMPARE(W().Hover(), list.Items().Item(1));
  QTest::mouseMove(W().Button2, QPoint(100, 10));  // outside the list, still held
  QTRY_VERIFY(!W().Hover());
  QVERIFY(HasLook(W(), 1, Look::Plain));
  QTest::mouseRelease(W().Button2, Qt::LeftButton, {}, QPoint(100, 10));
  QVERIFY(urls->urls.isEmpty());
}

void tst_DeviceList::scrollingIsAccountedFor() {
  for (int i = 0; i < 30; ++i) Add(u"192.0.2.20");
  TListBox& list = *W().ListBox1;
  QTRY_VERIFY(list.verticalScrollBar()->isVisible());
  list.verticalScrollBar()->setValue(5 * list.RowHeight());
  QTest::mouseMove(list.viewport(), QPoint(60, 2));
  QTRY_COMPARE(W().Hover(), list.Items().Item(5));
  QTest::mouseMove(list.viewport(), QPoint(60, 2 + list.RowHeight()));
  QTRY_COMPARE(W().Hover(), list.Items().Item(6));
  QTest::mouseClick(list.viewport(), Qt::LeftButton, {}, QPoint(60, 2 + list.RowHeight()));
  QCOMPARE(urls->urls.size(), 1);
}

void tst_DeviceList::entryAddedUnderTheRestingPointer() {
  TListBox& list = *W().ListBox1;
  QTest::mouseMove(list.viewport(), OnEntry(W(), 0));
  Add(u"192.0.2.20");
  QCoreApplication::processEvents();
  QVERIFY(!W().Hover());
  QVERIFY(HasLook(W(), 0, Look::Styled));
  QTest::mouseMove(list.viewport(), OnEntry(W(), 0, 10));
  QTRY_COMPARE(W().Hover(), list.Items().Item(0));
}

void tst_DeviceList::searchEmptiesTheListAndHover() {
  Add(u"192.0.2.20");
  Add(u"192.0.2.21");
  TListBox& list = *W().ListBox1;
  QTest::mouseClick(list.viewport(), Qt::LeftButton, {}, OnEntry(W(), 1));
  QTRY_COMPARE(W().Hover(), list.Items().Item(1));
  QCOMPARE(list.selectionModel()->selectedIndexes().size(), 1);
  urls->urls.clear();
  // The search button pressed from the keyboard, while the pointer stays on the entry.
  W().Button1->setFocus(Qt::TabFocusReason);
  QTest::keyClick(W().Button1, Qt::Key_Return);
  QCOMPARE(list.Count(), 0);
  QVERIFY(!W().Hover());
  QVERIFY(list.selectionModel()->selectedIndexes().isEmpty());
  // Entries that arrive afterwards start in the styled look.
  Add(u"192.0.2.22");
  QVERIFY(HasLook(W(), 0, Look::Styled));
}

void tst_DeviceList::clickOpensThePage_data() {
  QTest::addColumn<Qt::MouseButton>("button");
  QTest::addColumn<bool>("selects");
  QTest::newRow("left opens and selects") << Qt::LeftButton << true;
  QTest::newRow("right opens") << Qt::RightButton << false;
  QTest::newRow("middle opens") << Qt::MiddleButton << false;
}

void tst_DeviceList::clickOpensThePage() {
  QFETCH(Qt::MouseButton, button);
  QFETCH(bool, selects);
  Add(u"192.0.2.21", "Here I am\nPN 2.0 [beta]");
  Add(u"192.0.2.20");
  TListBox& list = *W().ListBox1;
  QTest::mouseClick(list.viewport(), button, {}, OnEntry(W(), 1));
  QCOMPARE(urls->urls, QList<QUrl>{QUrl(QStringLiteral("http://192.0.2.20/"))});
  QCOMPARE(list.selectionModel()->isSelected(list.Items().index(1)), selects);
  // A version holding " [" still yields the sender's address.
  QTest::mouseClick(list.viewport(), button, {}, OnEntry(W(), 0));
  QCOMPARE(urls->urls.size(), 2);
  QCOMPARE(urls->urls.at(1), QUrl(QStringLiteral("http://192.0.2.21/")));
  QCOMPARE(list.Count(), 2);  // the list stays as it was
}

void tst_DeviceList::doubleClickOpensTwice() {
  Add(u"192.0.2.20");
  QTest::mouseDClick(W().ListBox1->viewport(), Qt::LeftButton, {}, OnEntry(W(), 0));
  QCOMPARE(urls->urls.size(), 2);
}

void tst_DeviceList::pressAndReleaseOnDifferentEntriesOpenNothing() {
  Add(u"192.0.2.20");
  Add(u"192.0.2.21");
  TListBox& list = *W().ListBox1;
  for (const Qt::MouseButton button : {Qt::LeftButton, Qt::RightButton, Qt::MiddleButton}) {
    QTest::mousePress(list.viewport(), button, {}, OnEntry(W(), 0));
    QTest::mouseMove(list.viewport(), OnEntry(W(), 1));
    QTest::mouseRelease(list.viewport(), button, {}, OnEntry(W(), 1));
  }
  QTest::mousePress(list.viewport(), Qt::LeftButton, {}, OnEntry(W(), 0));
  QTest::mouseMove(W().Button2, QPoint(100, 10));
  QTest::mouseRelease(W().Button2, Qt::LeftButton, {}, QPoint(100, 10));
  QVERIFY(urls->urls.isEmpty());
}

void tst_DeviceList::keysOpenNothing() {
  Add(u"192.0.2.20");
  Add(u"192.0.2.21");
  TListBox& list = *W().ListBox1;
  list.setFocus(Qt::TabFocusReason);
  QTRY_VERIFY(list.hasFocus());
  QTest::keyClick(&list, Qt::Key_Down);
  QVERIFY(list.selectionModel()->isSelected(list.Items().index(0)));
  QTest::keyClick(&list, Qt::Key_Down);
  QVERIFY(list.selectionModel()->isSelected(list.Items().index(1)));
  for (const Qt::Key key : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Space, Qt::Key_Up})
    QTest::keyClick(&list, key);
  QVERIFY(list.selectionModel()->isSelected(list.Items().index(0)));
  QVERIFY(urls->urls.isEmpty());
}

void tst_DeviceList::ipv6PageInBrackets() {
  Add(u"FD00:0:0:0:0:0:0:20");
  TListBox& list = *W().ListBox1;
  QTest::mouseClick(list.viewport(), Qt::LeftButton, {}, OnEntry(W(), 0));
  QCOMPARE(urls->urls.size(), 1);
  QCOMPARE(urls->urls.first(), QUrl(QStringLiteral("http://[FD00:0:0:0:0:0:0:20]/")));
  QCOMPARE(urls->urls.first().host(), QStringLiteral("fd00::20"));
  QCOMPARE(list.Items().Item(0)->Text(),
           QStringLiteral("FD00:0:0:0:0:0:0:20 [Hadrel-Parlino 1.0.4]"));
}

SEEKWELL_UI_TEST_MAIN(tst_DeviceList)
#include "tst_devicelist.moc"
