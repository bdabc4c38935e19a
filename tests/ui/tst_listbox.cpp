// The list control on its own: where its entries lie, which entry a point hits, which pointer
// and keyboard input clicks or selects, what Ctrl+C copies, how entries announce changes of their
// text settings, and the tool tip that shows a label the list cuts off.
#define QTEST_QPA_MOUSE_HANDLING
#include <QClipboard>
#include <QGuiApplication>
#include <QHelpEvent>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QTextDocument>
#include <QToolTip>
#include <QVBoxLayout>
#include <memory>

#include "tests/ui/ControlCharacterRows.h"
#include "tests/ui/ListBoxHost.h"
#include "ui/looks/EntryLook.h"

namespace {

using Host = ListBoxHost;

struct Clicks {
  QList<TListBoxItem*> items;
  explicit Clicks(TListBox& list) {
    list.OnItemClick = [this](TListBox*, TListBoxItem* item) { items.append(item); };
  }
};

// The list's entries drawn as the main window draws them.
void UseEntryLook(TListBox& list) {
  list.setItemDelegate(new TEntryDelegate(&list, DefaultLookClock(), StandardStyleBook(),
                                          u"TskwListBoxItem", u"TListBoxItem"));
}

// What the tool tip shows as text: a tool tip renders its text as markup when it looks like markup
// (Qt::mightBeRichText), and as it is otherwise.
QString ToolTipShows() {
  const QString tip = QToolTip::text();
  if (!Qt::mightBeRichText(tip)) return tip;
  QTextDocument document;
  document.setHtml(tip);
  return document.toPlainText();
}

// The tool-tip request that the application sends after the pointer has rested at `at` (viewport
// coordinates) for the usual delay.
void RequestToolTip(TListBox& list, QPoint at) {
  QHelpEvent request(QEvent::ToolTip, at, list.viewport()->mapToGlobal(at));
  QCoreApplication::sendEvent(list.viewport(), &request);
}

const QString CutLabel =
    QStringLiteral("192.0.2.20 [Hadrel-Parlino 1.0.4-build.20240611.candidate.7-with-a-long-tail]");
const QString FittingLabel = QStringLiteral("192.0.2.20 [Hadrel-Parlino 1.0.4]");

int SelectedRow(const TListBox& list) {
  const QModelIndexList rows = list.selectionModel()->selectedIndexes();
  return rows.size() == 1 ? rows.first().row() : (rows.isEmpty() ? -1 : -2);
}

}  // namespace

class tst_ListBox : public QObject {
  Q_OBJECT

 private slots:
  void init();
  void cleanup();

  void contentAreaInsideOneUnitFrame();
  void rowHeightIsWhatTheDelegateGives_data();
  void rowHeightIsWhatTheDelegateGives();
  void scrollBarOnlyWhileEntriesOverflow();
  void itemByPoint_data();
  void itemByPoint();
  void clickWithEachButton_data();
  void clickWithEachButton();
  void doubleClickIsTwoClicks();
  void releaseElsewhereClicksNothing_data();
  void releaseElsewhereClicksNothing();
  void releaseOverTheHiddenPartOfAnEntry_data();
  void releaseOverTheHiddenPartOfAnEntry();
  void keyboardOnlyMovesSelection();
  void ctrlCCopiesTheSelectedLabel();
  void ctrlCCopiesNoControlCharacters_data();
  void ctrlCCopiesNoControlCharacters();
  void pressingDoesNotScroll();
  void entriesArrivingBelowTheView();
  void movementInListCoordinates();
  void movementWhileButtonHeldOutsideList();
  void movementOverScrollBar();
  void movementOverTheFrame_data();
  void movementOverTheFrame();
  void leavingTheList();
  void clearDestroysEverything();
  void textSettingsAnnounceCompositions();
  void modelGivesOwnTextSettings();
  void toolTipShowsACutLabelInFull_data();
  void toolTipShowsACutLabelInFull();
  void toolTipFollowsTheEntryUnderThePointer();
  void toolTipComesAfterThePointerRests();

 private:
  std::unique_ptr<Host> host;
};

void tst_ListBox::init() {
  host = std::make_unique<Host>();
  host->window.show();
  QVERIFY(QTest::qWaitForWindowExposed(&host->window));
}

void tst_ListBox::cleanup() {
  QToolTip::hideText();
  host.reset();
}

void tst_ListBox::contentAreaInsideOneUnitFrame() {
  TListBox& list = *host->list;
  QCOMPARE(list.geometry(), QRect(0, 33, 250, 223));
  QCOMPARE(list.ContentRect(), QRectF(1, 1, 248, 221));
  host->Fill(3);
  QCOMPARE(list.ItemRect(0), QRectF(1, 1, 248, 19));
  QCOMPARE(list.ItemRect(2), QRectF(1, 39, 248, 19));
  QCOMPARE(list.visualRect(list.Items().index(2)), QRect(0, 38, 248, 19));
}

void tst_ListBox::rowHeightIsWhatTheDelegateGives_data() {
  QTest::addColumn<int>("lookHeight");  // of the entry look given to the list; 0: none given
  QTest::addColumn<int>("rowHeight");
  QTest::newRow("no delegate given: the list-item look's 19") << 0 << 19;
  QTest::newRow("the entry look of the window's book: 19") << 19 << 19;
  QTest::newRow("an entry look 25 high: 25") << 25 << 25;
}

// The list lays its entries out at the height its delegate gives them, which is the entry look's.
void tst_ListBox::rowHeightIsWhatTheDelegateGives() {
  QFETCH(int, lookHeight);
  QFETCH(int, rowHeight);
  TListBox& list = *host->list;
  if (lookHeight > 0) {
    TStyleBook book;
    TListBoxItemLook item;
    item.height = lookHeight;
    book.Add(QString::fromUtf16(LookNames::ListBoxItem), item);
    list.setItemDelegate(
        new TEntryDelegate(&list, DefaultLookClock(), book, u"TskwListBoxItem", u"TListBoxItem"));
  }
  host->Fill(12);
  QCOMPARE(list.RowHeight(), rowHeight);
  QCOMPARE(list.itemDelegate()->sizeHint(QStyleOptionViewItem(), list.Items().index(0)).height(),
           rowHeight);
  QCOMPARE(list.ItemRect(2).top(), 1.0 + 2 * rowHeight);
  QCOMPARE(list.ItemRect(2).height(), qreal(rowHeight));
  const QRect third = list.visualRect(list.Items().index(2));
  QCOMPARE(third.top(), 2 * rowHeight);
  QCOMPARE(third.height(), rowHeight);
  QCOMPARE(list.indexAt(QPoint(40, 3 * rowHeight + 1)).row(), 3);
  TListBoxItem* hit = list.ItemByPoint(100, 1 + 3 * rowHeight + rowHeight / 2.0);
  QCOMPARE(hit ? hit->Index() : -1, 3);
  QTRY_COMPARE(list.verticalScrollBar()->maximum(), 12 * rowHeight - 221);
  QCOMPARE(list.verticalScrollBar()->singleStep(), rowHeight);
}

void tst_ListBox::scrollBarOnlyWhileEntriesOverflow() {
  TListBox& list = *host->list;
  host->Fill(11);  // 209 of 221
  QCoreApplication::processEvents();
  QVERIFY(!list.verticalScrollBar()->isVisible());
  QCOMPARE(list.ContentRect().width(), 248.0);
  host->Fill(1);  // 228 of 221
  QTRY_VERIFY(list.verticalScrollBar()->isVisible());
  QVERIFY(list.ContentRect().width() < 248.0);
  QCOMPARE(list.verticalScrollBar()->maximum(), 12 * list.RowHeight() - 221);
  QVERIFY(!list.horizontalScrollBar()->isVisible());
}

void tst_ListBox::itemByPoint_data() {
  QTest::addColumn<int>("count");
  QTest::addColumn<int>("scroll");
  QTest::addColumn<bool>("fromRight");  // x counts from the content's right edge
  QTest::addColumn<qreal>("x");
  QTest::addColumn<qreal>("y");
  QTest::addColumn<int>("row");  // -1: none
  QTest::newRow("top-left corner of the first entry") << 3 << 0 << false << 1.0 << 1.0 << 0;
  QTest::newRow("the frame left of the content") << 3 << 0 << false << 0.5 << 5.0 << -1;
  QTest::newRow("the frame above the content") << 3 << 0 << false << 100.0 << 0.5 << -1;
  QTest::newRow("right edge included") << 3 << 0 << true << 0.0 << 5.0 << 0;
  QTest::newRow("just right of the right edge") << 3 << 0 << true << 0.01 << 5.0 << -1;
  QTest::newRow("line between first and second gives the first")
      << 3 << 0 << false << 100.0 << 20.0 << 0;
  QTest::newRow("just below that line gives the second") << 3 << 0 << false << 100.0 << 20.01 << 1;
  QTest::newRow("line between second and third gives the second")
      << 3 << 0 << false << 100.0 << 39.0 << 1;
  QTest::newRow("bottom edge of the last entry included") << 3 << 0 << false << 100.0 << 58.0 << 2;
  QTest::newRow("empty area below the last entry") << 3 << 0 << false << 100.0 << 58.5 << -1;
  QTest::newRow("empty list") << 0 << 0 << false << 100.0 << 10.0 << -1;
  QTest::newRow("left of the list while a button is held")
      << 3 << 0 << false << -300.0 << 10.0 << -1;
  QTest::newRow("scrolled 5: first entry partly above the content")
      << 30 << 5 << false << 100.0 << 1.0 << 0;
  QTest::newRow("scrolled 5: its moved bottom edge") << 30 << 5 << false << 100.0 << 15.0 << 0;
  QTest::newRow("scrolled 5: just below it") << 30 << 5 << false << 100.0 << 15.5 << 1;
  QTest::newRow("scrolled 5: the frame over a partly shown entry")
      << 30 << 5 << false << 100.0 << 0.5 << 0;
  QTest::newRow("scrolled one entry: the hidden first is not in view")
      << 30 << 19 << false << 100.0 << 1.0 << 1;
  QTest::newRow("scrolled one entry: nothing on the frame")
      << 30 << 19 << false << 100.0 << 0.5 << -1;
  QTest::newRow("scrolled 100: content top") << 30 << 100 << false << 100.0 << 1.0 << 5;
  QTest::newRow("partly shown entry at the bottom, below the content")
      << 30 << 0 << false << 100.0 << 225.0 << 11;
  QTest::newRow("entry wholly below the content is not in view")
      << 30 << 0 << false << 100.0 << 230.0 << -1;
  QTest::newRow("right edge narrowed by the scroll bar") << 30 << 0 << true << 0.0 << 5.0 << 0;
  QTest::newRow("just right of the narrowed edge") << 30 << 0 << true << 0.5 << 5.0 << -1;
}

void tst_ListBox::itemByPoint() {
  QFETCH(int, count);
  QFETCH(int, scroll);
  QFETCH(bool, fromRight);
  QFETCH(qreal, x);
  QFETCH(qreal, y);
  QFETCH(int, row);
  TListBox& list = *host->list;
  host->Fill(count);
  QTRY_COMPARE(list.verticalScrollBar()->isVisible(), count * list.RowHeight() > 221);
  list.verticalScrollBar()->setValue(scroll);
  QCOMPARE(list.verticalScrollBar()->value(), scroll);
  if (fromRight) x += list.ContentRect().right();
  TListBoxItem* hit = list.ItemByPoint(x, y);
  QCOMPARE(hit ? hit->Index() : -1, row);
}

void tst_ListBox::clickWithEachButton_data() {
  QTest::addColumn<Qt::MouseButton>("button");
  QTest::addColumn<bool>("selects");
  QTest::newRow("left clicks and selects") << Qt::LeftButton << true;
  QTest::newRow("right clicks, selects nothing") << Qt::RightButton << false;
  QTest::newRow("middle clicks, selects nothing") << Qt::MiddleButton << false;
}

void tst_ListBox::clickWithEachButton() {
  QFETCH(Qt::MouseButton, button);
  QFETCH(bool, selects);
  TListBox& list = *host->list;
  host->Fill(3);
  Clicks clicks(list);
  QTest::mouseClick(list.viewport(), button, {}, host->OnEntry(1));
  QCOMPARE(clicks.items.size(), 1);
  QCOMPARE(clicks.items.first(), list.Items().Item(1));
  QCOMPARE(SelectedRow(list), selects ? 1 : -1);
  QVERIFY(list.hasFocus());
}

void tst_ListBox::doubleClickIsTwoClicks() {
  TListBox& list = *host->list;
  host->Fill(3);
  Clicks clicks(list);
  QTest::mouseDClick(list.viewport(), Qt::LeftButton, {}, host->OnEntry(2));
  QCOMPARE(clicks.items.size(), 2);
  QCOMPARE(clicks.items.at(0), list.Items().Item(2));
  QCOMPARE(clicks.items.at(1), list.Items().Item(2));
}

void tst_ListBox::releaseElsewhereClicksNothing_data() {
  QTest::addColumn<Qt::MouseButton>("button");
  QTest::addColumn<int>("releaseRow");  // -1: on the button below the list
  QTest::newRow("left, released on the next entry") << Qt::LeftButton << 1;
  QTest::newRow("right, released on the next entry") << Qt::RightButton << 1;
  QTest::newRow("middle, released on the next entry") << Qt::MiddleButton << 1;
  QTest::newRow("left, released outside the list") << Qt::LeftButton << -1;
  QTest::newRow("left, released on the empty area below the entries") << Qt::LeftButton << 5;
}

void tst_ListBox::releaseElsewhereClicksNothing() {
  QFETCH(Qt::MouseButton, button);
  QFETCH(int, releaseRow);
  TListBox& list = *host->list;
  host->Fill(3);
  Clicks clicks(list);
  QTest::mousePress(list.viewport(), button, {}, host->OnEntry(0));
  if (releaseRow >= 0) {
    QTest::mouseMove(list.viewport(), host->OnEntry(releaseRow));
    QTest::mouseRelease(list.viewport(), button, {}, host->OnEntry(releaseRow));
  } else {
    QTest::mouseMove(host->below, QPoint(20, 10));
    QTest::mouseRelease(host->below, button, {}, QPoint(20, 10));
  }
  QCOMPARE(clicks.items.size(), 0);
  // The next full click on one entry counts again.
  QTest::mouseClick(list.viewport(), button, {}, host->OnEntry(0));
  QCOMPARE(clicks.items.size(), 1);
}

// Twelve entries overflow the list by 7 units: the last one reaches 7 units below the list, over
// the button there; scrolled to the end, the first one reaches 7 units above it. A release over
// such a hidden part lies inside the entry's rectangle but outside the list.
void tst_ListBox::releaseOverTheHiddenPartOfAnEntry_data() {
  QTest::addColumn<bool>("scrolledToEnd");
  QTest::addColumn<QPoint>("press");    // on the window
  QTest::addColumn<QPoint>("release");  // on the window
  QTest::addColumn<bool>("opens");      // whether it is a click on the pressed entry
  QTest::newRow("last entry, released 3 units into the button below")
      << false << QPoint(60, 250) << QPoint(60, 259) << false;
  QTest::newRow("last entry, released on its shown part")
      << false << QPoint(60, 250) << QPoint(90, 245) << true;
  QTest::newRow("scrolled to the end: first entry, released 3 units into the button above")
      << true << QPoint(60, 40) << QPoint(60, 30) << false;
  QTest::newRow("scrolled to the end: first entry, released on its shown part")
      << true << QPoint(60, 40) << QPoint(90, 35) << true;
}

void tst_ListBox::releaseOverTheHiddenPartOfAnEntry() {
  QFETCH(bool, scrolledToEnd);
  QFETCH(QPoint, press);
  QFETCH(QPoint, release);
  QFETCH(bool, opens);
  TListBox& list = *host->list;
  host->Fill(12);
  QTRY_VERIFY(list.verticalScrollBar()->isVisible());
  if (scrolledToEnd) list.verticalScrollBar()->setValue(list.verticalScrollBar()->maximum());
  const int pressed = scrolledToEnd ? 0 : 11;
  // The release point lies in the pressed entry's rectangle either way.
  const QPointF at = list.mapFrom(&host->window, QPointF(release));
  TListBoxItem* hit = list.ItemByPoint(at.x(), at.y());
  QCOMPARE(hit ? hit->Index() : -1, pressed);

  Clicks clicks(list);
  QTest::mousePress(&host->window, Qt::LeftButton, {}, press);
  QCOMPARE(SelectedRow(list), pressed);
  QTest::mouseMove(&host->window, release);
  QTest::mouseRelease(&host->window, Qt::LeftButton, {}, release);
  QCOMPARE(clicks.items.size(), opens ? 1 : 0);
  if (opens) QCOMPARE(clicks.items.first(), list.Items().Item(pressed));
}

void tst_ListBox::keyboardOnlyMovesSelection() {
  TListBox& list = *host->list;
  host->Fill(4);
  Clicks clicks(list);
  list.setFocus();
  QTRY_VERIFY(list.hasFocus());
  QTest::keyClick(&list, Qt::Key_Down);
  QTest::keyClick(&list, Qt::Key_Down);
  QCOMPARE(SelectedRow(list), 1);
  QTest::keyClick(&list, Qt::Key_End);
  QCOMPARE(SelectedRow(list), 3);
  QTest::keyClick(&list, Qt::Key_Home);
  QCOMPARE(SelectedRow(list), 0);
  for (const Qt::Key key : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Space, Qt::Key_Select})
    QTest::keyClick(&list, key);
  QCOMPARE(clicks.items.size(), 0);
}

void tst_ListBox::ctrlCCopiesTheSelectedLabel() {
  TListBox& list = *host->list;
  host->Fill(3);
  QClipboard* clipboard = QGuiApplication::clipboard();
  clipboard->setText(QStringLiteral("before"));
  list.setFocus();
  QTRY_VERIFY(list.hasFocus());
  QTest::keyClick(&list, Qt::Key_C, Qt::ControlModifier);  // nothing selected yet
  QCOMPARE(clipboard->text(), QStringLiteral("before"));
  QTest::keyClick(&list, Qt::Key_Down);
  QTest::keyClick(&list, Qt::Key_Down);
  QTest::keyClick(&list, Qt::Key_C, Qt::ControlModifier);
  QCOMPARE(clipboard->text(), Host::Label(1));
  QTest::mouseClick(list.viewport(), Qt::LeftButton, {}, host->OnEntry(2));
  QTest::keyClick(&list, Qt::Key_C, Qt::ControlModifier);
  QCOMPARE(clipboard->text(), Host::Label(2));
}

void tst_ListBox::ctrlCCopiesNoControlCharacters_data() { controlrows::AddRows(); }

// The clipboard gets the label with its control characters replaced; the list keeps, and draws,
// the label as it was received.
void tst_ListBox::ctrlCCopiesNoControlCharacters() {
  QFETCH(QString, label);
  QFETCH(QString, plain);
  TListBox& list = *host->list;
  host->Fill(1);
  host->Add(label);
  QClipboard* clipboard = QGuiApplication::clipboard();
  clipboard->setText(QStringLiteral("before"));
  list.setFocus();
  QTRY_VERIFY(list.hasFocus());
  QTest::keyClick(&list, Qt::Key_End);
  QCOMPARE(SelectedRow(list), 1);
  QTest::keyClick(&list, Qt::Key_C, Qt::ControlModifier);
  QCOMPARE(clipboard->text(), plain);
  QCOMPARE(clipboard->text().size(), label.size());
  QCOMPARE(list.Items().Item(1)->Text(), label);
  QCOMPARE(list.Items().index(1).data(Qt::DisplayRole).toString(), label);
}

void tst_ListBox::pressingDoesNotScroll() {
  TListBox& list = *host->list;
  host->Fill(30);
  QCoreApplication::processEvents();
  list.verticalScrollBar()->setValue(10);  // the first entry shows only its lowest 9 units
  Clicks clicks(list);
  QTest::mouseClick(list.viewport(), Qt::LeftButton, {}, QPoint(40, 4));
  QCOMPARE(list.verticalScrollBar()->value(), 10);
  QCOMPARE(SelectedRow(list), 0);
  QCOMPARE(clicks.items.size(), 1);
}

// Entries that arrive below the view while it is shown adjust the scroll bar at most once a frame;
// nothing the user does in between may see the stale range.
void tst_ListBox::entriesArrivingBelowTheView() {
  TListBox& list = *host->list;
  host->Fill(12);
  QTRY_VERIFY(list.verticalScrollBar()->isVisible());
  host->Fill(30);  // no event processed since: the range may still be the one for 12 entries
  const int bottom = 42 * list.RowHeight() - 221;

  // Hit-testing does not depend on the range.
  TListBoxItem* hit = list.ItemByPoint(100, 1 + 5 * list.RowHeight() + 9);
  QCOMPARE(hit ? hit->Index() : -1, 5);

  // The wheel reaches past the old end at once (one wheel event scrolls one page at most).
  const int oldBottom = 12 * list.RowHeight() - 221;
  QWheelEvent wheel(QPointF(100, 100), list.viewport()->mapToGlobal(QPointF(100, 100)), QPoint(),
                    QPoint(0, -120 * 40), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
  QCoreApplication::sendEvent(list.viewport(), &wheel);
  QCOMPARE(list.verticalScrollBar()->maximum(), bottom);
  QVERIFY2(list.verticalScrollBar()->value() > oldBottom + list.RowHeight(),
           qPrintable(QString::number(list.verticalScrollBar()->value())));

  // So does the keyboard after more arrivals.
  host->Fill(10);
  list.setFocus();
  QTRY_VERIFY(list.hasFocus());
  QTest::keyClick(&list, Qt::Key_End);
  QCOMPARE(SelectedRow(list), 51);
  QCOMPARE(list.verticalScrollBar()->value(), 52 * list.RowHeight() - 221);
  hit = list.ItemByPoint(100, 221);
  QCOMPARE(hit ? hit->Index() : -1, 51);

  // And a pause alone brings the bar up to date.
  host->Fill(5);
  QTRY_COMPARE(list.verticalScrollBar()->maximum(), 57 * list.RowHeight() - 221);
}

void tst_ListBox::movementInListCoordinates() {
  TListBox& list = *host->list;
  QList<QPointF> moves;
  list.OnMouseMove = [&](QObject* sender, TShiftState, float x, float y) {
    QCOMPARE(sender, &list);
    moves.append(QPointF(x, y));
  };
  QTest::mouseMove(list.viewport(), QPoint(10, 10));
  QTRY_VERIFY(!moves.isEmpty());
  QCOMPARE(moves.last(), QPointF(11, 11));  // the viewport lies inside the one-unit frame
  QTest::mouseMove(list.viewport(), QPoint(10, 30));
  QTRY_COMPARE(moves.last(), QPointF(11, 31));
}

void tst_ListBox::movementWhileButtonHeldOutsideList() {
  TListBox& list = *host->list;
  host->Fill(3);
  QList<QPointF> moves;
  QList<Qt::MouseButtons> buttons;
  list.OnMouseMove = [&](QObject*, TShiftState shift, float x, float y) {
    moves.append(QPointF(x, y));
    buttons.append(shift.buttons);
  };
  QTest::mousePress(list.viewport(), Qt::LeftButton, {}, host->OnEntry(0));
  QTest::mouseMove(host->below, QPoint(20, 10));  // 20, 266 on the window
  QTRY_VERIFY(!moves.isEmpty());
  QCOMPARE(moves.last(), QPointF(20, 266 - 33));
  QCOMPARE(buttons.last(), Qt::MouseButtons(Qt::LeftButton));
  QVERIFY(!list.ItemByPoint(moves.last().x(), moves.last().y()));
  QTest::mouseRelease(host->below, Qt::LeftButton, {}, QPoint(20, 10));
}

void tst_ListBox::movementOverScrollBar() {
  TListBox& list = *host->list;
  host->Fill(30);
  QTRY_VERIFY(list.verticalScrollBar()->isVisible());
  QList<QPointF> moves;
  list.OnMouseMove = [&](QObject*, TShiftState, float x, float y) { moves.append(QPointF(x, y)); };
  QScrollBar* bar = list.verticalScrollBar();
  QTest::mouseMove(bar, QPoint(bar->width() / 2, 60));
  QTRY_VERIFY(!moves.isEmpty());
  QVERIFY(moves.last().x() > list.ContentRect().right());
  QVERIFY(!list.ItemByPoint(moves.last().x(), moves.last().y()));
}

// The list's one-unit frame belongs to the list: movement there is reported like any other, so
// that a highlight does not stay behind while the pointer rests on it.
void tst_ListBox::movementOverTheFrame_data() {
  QTest::addColumn<QPoint>("onWindow");
  QTest::addColumn<QPointF>("inList");
  QTest::newRow("left edge") << QPoint(0, 60) << QPointF(0, 27);
  QTest::newRow("right edge") << QPoint(249, 60) << QPointF(249, 27);
  QTest::newRow("top edge") << QPoint(100, 33) << QPointF(100, 0);
  QTest::newRow("bottom edge") << QPoint(100, 255) << QPointF(100, 222);
}

void tst_ListBox::movementOverTheFrame() {
  QFETCH(QPoint, onWindow);
  QFETCH(QPointF, inList);
  TListBox& list = *host->list;
  host->Fill(3);
  QList<QPointF> moves;
  list.OnMouseMove = [&](QObject* sender, TShiftState, float x, float y) {
    QCOMPARE(sender, &list);
    moves.append(QPointF(x, y));
  };
  int leaves = 0;
  list.OnMouseLeave = [&](QObject*) { ++leaves; };
  QTest::mouseMove(&host->window, QPoint(60, 33 + 1 + 9));  // on the first entry
  QTRY_VERIFY(!moves.isEmpty());
  QCOMPARE(moves.last(), QPointF(60, 10));
  moves.clear();
  QTest::mouseMove(&host->window, onWindow);
  QTRY_VERIFY(!moves.isEmpty());
  QCOMPARE(moves.last(), inList);
  QCOMPARE(leaves, 0);
}

void tst_ListBox::leavingTheList() {
  TListBox& list = *host->list;
  host->Fill(3);
  int leaves = 0;
  list.OnMouseLeave = [&](QObject* sender) {
    QCOMPARE(sender, &list);
    ++leaves;
  };
  QTest::mouseMove(list.viewport(), host->OnEntry(0));
  QTest::mouseMove(list.viewport(), host->OnEntry(1));
  QTest::mouseMove(list.viewport(), host->OnEntry(2));
  QCOMPARE(leaves, 0);
  QTest::mouseMove(host->below, QPoint(20, 10));
  QTRY_COMPARE(leaves, 1);
}

void tst_ListBox::clearDestroysEverything() {
  TListBox& list = *host->list;
  host->Fill(5);
  Clicks clicks(list);
  QTest::mouseClick(list.viewport(), Qt::LeftButton, {}, host->OnEntry(1));
  QCOMPARE(SelectedRow(list), 1);
  QTest::mousePress(list.viewport(), Qt::LeftButton, {}, host->OnEntry(2));
  list.Items().Clear();
  QCOMPARE(list.Count(), 0);
  QCOMPARE(SelectedRow(list), -1);
  // An entry added where the pressed one was is not clicked by the release.
  host->Fill(3);
  QTest::mouseRelease(list.viewport(), Qt::LeftButton, {}, host->OnEntry(2));
  QCOMPARE(clicks.items.size(), 1);
}

void tst_ListBox::textSettingsAnnounceCompositions() {
  TListBox& list = *host->list;
  host->Fill(2);
  TListBoxItem& item = *list.Items().Item(1);
  QSignalSpy changes(&list.Items(), &QAbstractItemModel::dataChanged);

  item.SetFontColor(TAlphaColors::Black);  // unchanged: no composition
  item.SetFontStyle({});
  item.SetStyledSettings(AllStyledSettings);
  QCOMPARE(changes.size(), 0);

  item.SetFontColor(TAlphaColors::Darkblue);
  QCOMPARE(changes.size(), 1);
  QCOMPARE(changes.at(0).at(0).toModelIndex().row(), 1);
  QCOMPARE(changes.at(0).at(2).value<QList<int>>(), TListBoxItems::TextSettingsRoles());

  changes.clear();
  item.BeginUpdate();
  item.SetFontColor(TAlphaColors::Black);
  item.SetFontStyle(TFontStyle::Underline);
  item.SetStyledSettings(TStyledSetting::Family | TStyledSetting::Size | TStyledSetting::Other);
  QCOMPARE(changes.size(), 0);
  item.EndUpdate();
  QCOMPARE(changes.size(), 1);

  changes.clear();
  item.BeginUpdate();
  item.SetFontColor(TAlphaColors::Black);  // nothing really changes
  item.EndUpdate();
  QCOMPARE(changes.size(), 0);

  item.Repaint();
  QCOMPARE(changes.size(), 1);
  QCOMPARE(changes.at(0).at(2).value<QList<int>>(), QList<int>{Qt::DisplayRole});
}

void tst_ListBox::modelGivesOwnTextSettings() {
  TListBox& list = *host->list;
  host->Fill(1);
  TListBoxItem& item = *list.Items().Item(0);
  const QModelIndex index = list.Items().index(0);
  QCOMPARE(index.data(Qt::DisplayRole).toString(), QStringLiteral("192.0.2.1 [Hadrel-Pandeck]"));
  QCOMPARE(index.data(EntryRoles::OwnFontColor).value<QColor>().rgba(), TAlphaColors::Black);
  QCOMPARE(index.data(EntryRoles::OwnFontStyle).toInt(), 0);
  QCOMPARE(index.data(EntryRoles::StyledSettings).toInt(), AllStyledSettings.toInt());
  item.SetFontColor(TAlphaColors::Darkblue);
  item.SetFontStyle(TFontStyle::Underline);
  item.SetStyledSettings(TStyledSetting::Family);
  QCOMPARE(index.data(EntryRoles::OwnFontColor).value<QColor>().rgba(), TAlphaColors::Darkblue);
  QCOMPARE(index.data(EntryRoles::OwnFontStyle).toInt(), int(TFontStyle::Underline));
  QCOMPARE(index.data(EntryRoles::StyledSettings).toInt(), int(TStyledSetting::Family));
}

void tst_ListBox::toolTipShowsACutLabelInFull_data() {
  QTest::addColumn<QString>("label");
  QTest::addColumn<bool>("shown");
  QTest::newRow("a label that fits shows no tip") << FittingLabel << false;
  QTest::newRow("a label cut at the list's edge shows in full") << CutLabel << true;
  QTest::newRow("markup in a cut label shows as written")
      << QStringLiteral(
             "192.0.2.20 [Hadrel-Pandeck <b>2.3</b> &amp; <i>7</i> <img src=x> "
             "<a href=\"http://192.0.2.99/\">here</a>]")
      << true;
  QTest::newRow("a cut label that starts like a document shows as written")
      << QStringLiteral("<!DOCTYPE html><html><body><h1>192.0.2.20</h1> [Hadrel-Pandeck 1]")
      << true;
  QTest::newRow("runs of spaces in a cut label are kept")
      << QStringLiteral("192.0.2.20 [Hadrel-Pandeck 1.0    with     runs      of      spaces]")
      << true;
}

void tst_ListBox::toolTipShowsACutLabelInFull() {
  QFETCH(QString, label);
  QFETCH(bool, shown);
  TListBox& list = *host->list;
  UseEntryLook(list);
  QTRY_VERIFY(!QToolTip::isVisible());  // none left over from an earlier test
  host->Add(label);
  RequestToolTip(list, host->OnEntry(0));
  QCOMPARE(QToolTip::isVisible(), shown);
  if (shown) QCOMPARE(ToolTipShows(), label);
}

void tst_ListBox::toolTipFollowsTheEntryUnderThePointer() {
  TListBox& list = *host->list;
  UseEntryLook(list);
  QTRY_VERIFY(!QToolTip::isVisible());
  host->Add(CutLabel);
  host->Add(FittingLabel);
  const QString second = CutLabel + QStringLiteral(" second");
  host->Add(second);

  RequestToolTip(list, host->OnEntry(0));
  QVERIFY(QToolTip::isVisible());
  QCOMPARE(ToolTipShows(), CutLabel);
  RequestToolTip(list, host->OnEntry(2));
  QVERIFY(QToolTip::isVisible());
  QCOMPARE(ToolTipShows(), second);
  // An entry that fits, and the empty field below the entries, put the tip away.
  RequestToolTip(list, host->OnEntry(1));
  QTRY_VERIFY(!QToolTip::isVisible());
  RequestToolTip(list, host->OnEntry(0));
  QVERIFY(QToolTip::isVisible());
  RequestToolTip(list, host->OnEntry(5));
  QTRY_VERIFY(!QToolTip::isVisible());

  // With the scroll bar shown the entries are 16 narrower: a label that filled the whole width
  // without it is cut with it. Its tip comes with the bar, and goes again without it.
  list.Items().Clear();
  QString filling = QStringLiteral("192.0.2.20 [Hadrel-Pandeck ");
  host->Add(filling + QStringLiteral("]"));
  const auto& delegate = *static_cast<TEntryDelegate*>(list.itemDelegate());
  const QFontMetricsF metrics(FontOf(delegate.LabelSettings(list.Items().index(0))));
  const int room = list.viewport()->width() - delegate.ItemLook().label.margins.left();
  while (metrics.horizontalAdvance(filling + QStringLiteral("x]")) <= room - 8)
    filling += QLatin1Char('x');
  filling += QLatin1Char(']');
  list.Items().Item(0)->SetText(filling);
  RequestToolTip(list, host->OnEntry(0));
  QVERIFY2(!QToolTip::isVisible(), qPrintable(filling));
  host->Fill(12);
  QTRY_VERIFY(list.verticalScrollBar()->isVisible());
  RequestToolTip(list, host->OnEntry(0));
  QVERIFY(QToolTip::isVisible());
  QCOMPARE(ToolTipShows(), filling);
}

void tst_ListBox::toolTipComesAfterThePointerRests() {
  TListBox& list = *host->list;
  UseEntryLook(list);
  host->window.activateWindow();
  QVERIFY(QTest::qWaitForWindowActive(&host->window));
  QTRY_VERIFY(!QToolTip::isVisible());
  host->Add(FittingLabel);
  host->Add(CutLabel);
  QTest::mouseMove(list.viewport(), host->OnEntry(1));
  QTRY_VERIFY(QToolTip::isVisible());
  QCOMPARE(ToolTipShows(), CutLabel);
}

QTEST_MAIN(tst_ListBox)
#include "tst_listbox.moc"
