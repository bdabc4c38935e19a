// The device list's look, rendered offscreen on a stand-in list: the white field and its outline,
// the entries' size, the selection with its dotted outline while the list has the focus, the
// vertical scroll bar that appears with the twelfth entry, labels cut off without an ellipsis, and
// the label colour that follows selection and highlighting.
#include "tests/looks/StandIn.h"

#include <QFontInfo>
#include <QScrollBar>
#include <QtTest>

namespace {
constexpr QRgb Field = 0xFFFFFFFF;
constexpr QRgb Outline = 0xFFD2D2D2;
constexpr QRgb Selection = 0xFF3DC9ED;
constexpr QRgb Black = 0xFF000000;
constexpr QRgb Grey = 0xFF828282;
const QString Label = QStringLiteral("192.0.2.20 [Hadrel-Parlino 1.0.4]");
}  // namespace

class tst_ListLook : public QObject {
  Q_OBJECT
 private slots:
  void init();
  void cleanup();
  void emptyListIsAWhiteFieldWithItsOutline_data();
  void emptyListIsAWhiteFieldWithItsOutline();
  void entriesAre19HighAndAsWideAsTheContent();
  void scrollBarComesWithTheTwelfthEntry_data();
  void scrollBarComesWithTheTwelfthEntry();
  void scrollBarLook();
  void selectionWithoutFocusHasNoOutline();
  void selectionWithFocusHasADottedOutline();
  void longLabelIsCutOffWithoutEllipsis();
  void labelColorRuns_data();
  void labelColorRuns();
  void highlightComposesTheLabel_data();
  void highlightComposesTheLabel();
  void labelFontIsASegoeLikeSans12Pixels();
  void labelsFollowTheirEntriesWhenOthersGo();
  void entriesAddedAfterEmptyingStartAfresh();

 private:
  void Activate();
  std::unique_ptr<TStandInWindow> w;
};

void tst_ListLook::init() { w = std::make_unique<TStandInWindow>(); }
void tst_ListLook::cleanup() { w.reset(); }

void tst_ListLook::Activate() {
  w->window.show();
  w->window.activateWindow();
  QVERIFY(QTest::qWaitForWindowActive(&w->window));
}

void tst_ListLook::emptyListIsAWhiteFieldWithItsOutline_data() {
  QTest::addColumn<QPoint>("at");
  QTest::addColumn<QRgb>("expected");
  QTest::newRow("top left corner") << QPoint(0, 0) << Outline;
  QTest::newRow("top edge") << QPoint(125, 0) << Outline;
  QTest::newRow("right edge") << QPoint(249, 111) << Outline;
  QTest::newRow("bottom right corner") << QPoint(249, 222) << Outline;
  QTest::newRow("left edge") << QPoint(0, 111) << Outline;
  QTest::newRow("inside the top left corner") << QPoint(1, 1) << Field;
  QTest::newRow("middle") << QPoint(125, 111) << Field;
  QTest::newRow("inside the bottom right corner") << QPoint(248, 221) << Field;
}

void tst_ListLook::emptyListIsAWhiteFieldWithItsOutline() {
  QFETCH(QPoint, at);
  QFETCH(QRgb, expected);
  const QImage image = Grab(w->list);
  QCOMPARE(image.size(), QSize(250, 223));
  COMPARE_COLOR(image.pixel(at), expected, 0);
}

void tst_ListLook::entriesAre19HighAndAsWideAsTheContent() {
  QCOMPARE(w->list->viewport()->geometry(), QRect(1, 1, 248, 221));
  for (int i = 0; i < 3; ++i) w->Add(Label);
  QCOMPARE(w->list->visualRect(w->model.index(0, 0)), QRect(0, 0, 248, 19));
  QCOMPARE(w->list->visualRect(w->model.index(2, 0)), QRect(0, 38, 248, 19));
  QVERIFY(!w->list->horizontalScrollBar()->isVisible());
}

void tst_ListLook::scrollBarComesWithTheTwelfthEntry_data() {
  QTest::addColumn<int>("entries");
  QTest::addColumn<bool>("bar");
  QTest::addColumn<int>("entryWidth");
  QTest::newRow("eleven entries fit") << 11 << false << 248;
  QTest::newRow("the twelfth brings the bar, 16 wide") << 12 << true << 232;
  QTest::newRow("many entries keep it") << 40 << true << 232;
}

void tst_ListLook::scrollBarComesWithTheTwelfthEntry() {
  QFETCH(int, entries);
  QFETCH(bool, bar);
  QFETCH(int, entryWidth);
  w->window.show();
  for (int i = 0; i < entries; ++i) w->Add(QStringLiteral("192.0.2.%1 [Hadrel-Pandeck]").arg(i));
  QTRY_COMPARE(w->list->verticalScrollBar()->isVisible(), bar);
  QCOMPARE(w->list->visualRect(w->model.index(0, 0)).width(), entryWidth);
  QCOMPARE(w->list->viewport()->width(), entryWidth);
  if (bar) {
    // Docked to the right edge inside the frame.
    const QRect barRect(w->list->verticalScrollBar()->mapTo(w->list, QPoint(0, 0)),
                        w->list->verticalScrollBar()->size());
    QCOMPARE(barRect, QRect(233, 1, 16, 221));
  }
  QVERIFY(!w->list->horizontalScrollBar()->isVisible());
}

void tst_ListLook::scrollBarLook() {
  w->window.show();
  for (int i = 0; i < 40; ++i) w->Add(Label);
  QScrollBar* bar = w->list->verticalScrollBar();
  QTRY_VERIFY(bar->isVisible());
  const QImage image = Grab(bar);
  QCOMPARE(image.size(), QSize(16, 221));
  COMPARE_COLOR(image.pixel(0, 110), 0xFFD9D9D9, 0);  // the bar's outline
  COMPARE_COLOR(image.pixel(8, 1), 0xFFC0C0C0, 0);    // the top arrow button's outline
  COMPARE_COLOR(image.pixel(8, 219), 0xFFC0C0C0, 0);  // the bottom one's
  COMPARE_COLOR(image.pixel(3, 10), 0xFFFFFFFF, 0);   // arrow buttons are white beside the arrow
  COMPARE_COLOR(image.pixel(8, 19), 0xFFC0C0C0, 0);   // the thumb's outline, at the top
  COMPARE_COLOR(image.pixel(3, 40), 0xFFC0C0C0, 0);   // and along its left side
  COMPARE_COLOR(image.pixel(2, 150), 0xFFDADADA, 2);  // the gradient behind the track
  COMPARE_COLOR(image.pixel(13, 150), 0xFFE8E8E8, 3);

  // The arrows: stepped pyramids of 6 x 4, filled cyan, tip up in the top button, down below.
  auto cyanWidths = [&](int top, int bottom) {
    QList<int> widths;
    for (int y = top; y <= bottom; ++y) {
      int n = 0;
      for (int x = 1; x < 15; ++x) {
        const QRgb c = image.pixel(x, y);  // cyan enough: far more blue than red
        n += qBlue(c) > qRed(c) + 100;
      }
      if (n) widths << n;
    }
    return widths;
  };
  const QList<int> up = cyanWidths(2, 18), down = cyanWidths(202, 218);
  QVERIFY2(up.size() >= 3 && up.first() < up.last(), qPrintable(QDebug::toString(up)));
  QVERIFY2(down.size() >= 3 && down.first() > down.last(), qPrintable(QDebug::toString(down)));
  QCOMPARE(up.last(), 6);
  QCOMPARE(down.first(), 6);

  // The thumb's length shows what part of the entries is in view, and it moves with the view.
  QStyleOptionSlider slider;
  slider.initFrom(bar);
  slider.orientation = Qt::Vertical;
  slider.minimum = bar->minimum();
  slider.maximum = bar->maximum();
  slider.pageStep = bar->pageStep();
  slider.sliderPosition = slider.sliderValue = bar->value();
  const QRect thumb =
      bar->style()->subControlRect(QStyle::CC_ScrollBar, &slider, QStyle::SC_ScrollBarSlider, bar);
  QCOMPARE(thumb.left(), 3);
  QCOMPARE(thumb.width(), 10);
  QCOMPARE(thumb.top(), 19);
  QCOMPARE(thumb.height(), (221 - 2 - 36) * 221 / (40 * 19));
}

void tst_ListLook::selectionWithoutFocusHasNoOutline() {
  w->Add(Label);
  w->Add(Label);
  w->list->selectionModel()->select(w->model.index(1, 0), QItemSelectionModel::ClearAndSelect);
  w->clock.Advance(1000);
  const QImage image = Grab(w->list);
  // The second entry lies at 1 + 19 = 20 .. 38 in the list, across the whole content width.
  for (QPoint at :
       {QPoint(1, 20), QPoint(248, 20), QPoint(1, 38), QPoint(248, 38), QPoint(240, 29)})
    COMPARE_COLOR(image.pixel(at), Selection, 0);
  COMPARE_COLOR(image.pixel(240, 19), Field, 0);  // the first entry is not selected
  COMPARE_COLOR(image.pixel(240, 39), Field, 0);
  COMPARE_COLOR(Brightest(image, QRect(4, 21, 150, 17)), 0xFFFFFFFF, 3);  // label turned white
}

void tst_ListLook::selectionWithFocusHasADottedOutline() {
  Activate();
  w->Add(Label);
  w->list->setFocus(Qt::MouseFocusReason);
  w->list->selectionModel()->select(w->model.index(0, 0), QItemSelectionModel::ClearAndSelect);
  w->clock.Advance(1000);
  const QImage image = Grab(w->list);
  // Along the entry's top edge black and cyan alternate pixel by pixel.
  int black = 0, cyan = 0;
  for (int x = 1; x < 241; ++x) {
    const QRgb here = image.pixel(x, 1), next = image.pixel(x + 1, 1);
    QVERIFY2(here == Black || here == Selection, qPrintable(Hex(here)));
    QVERIFY2(here != next, qPrintable(QString::number(x)));
    (here == Black ? black : cyan)++;
  }
  QCOMPARE(black, cyan);
  COMPARE_COLOR(image.pixel(120, 19), image.pixel(121, 19) == Black ? Selection : Black, 0);
  COMPARE_COLOR(image.pixel(240, 10), Selection, 0);  // inside the outline
  // The list itself shows no focus glow.
  QVERIFY(!w->list->graphicsEffect());
}

void tst_ListLook::longLabelIsCutOffWithoutEllipsis() {
  const QString label = QStringLiteral("192.0.2.20 [Hadrel-Parlino ") + QString(60, u'M') + u']';
  w->Add(label);
  w->clock.Advance(1000);
  const QImage image = Grab(w->list);
  // The label runs on through its right margin up to where the content area ends, at 1 + 248.
  const QRect lastColumns(246, 1, 3, 19);
  QCOMPARE(lastColumns.right(), w->list->viewport()->geometry().right());
  QVERIFY2(qGray(Darkest(image, lastColumns)) < 200, qPrintable(Hex(Darkest(image, lastColumns))));
  // The same label shortened so that it fits shows no ink there.
  w->model.item(0)->setText(QStringLiteral("192.0.2.20 [Hadrel-Parlino]"));
  COMPARE_COLOR(Darkest(Grab(w->list), lastColumns), Field, 0);
}

void tst_ListLook::labelColorRuns_data() {
  QTest::addColumn<bool>("select");
  QTest::addColumn<int>("ms");
  QTest::addColumn<QRgb>("expected");
  QTest::newRow("a new entry starts white") << false << 0 << QRgb(0xFFFFFFFF);
  QTest::newRow("and turns grey in 0.2 s") << false << 200 << Grey;
  QTest::newRow("selected: grey at once") << true << 0 << Grey;
  QTest::newRow("selected: between at 0.1 s") << true << 100 << QRgb(0xFFC1C1C1);
  QTest::newRow("selected: white at 0.2 s") << true << 200 << QRgb(0xFFFFFFFF);
}

void tst_ListLook::labelColorRuns() {
  QFETCH(bool, select);
  QFETCH(int, ms);
  QFETCH(QRgb, expected);
  w->Add(Label);
  if (select) {
    w->clock.Advance(1000);
    w->list->selectionModel()->select(w->model.index(0, 0), QItemSelectionModel::Select);
  }
  w->clock.Advance(ms);
  QCOMPARE(Hex(w->delegate->LabelColor(w->model.index(0, 0))), Hex(expected));
  // On screen: the deepest ink of the label on its field.
  const QImage image = Grab(w->list);
  const QRect label(4, 2, 200, 17);  // the first entry's label area
  const QRgb ink = Farthest(image, label, select ? Selection : Field);
  COMPARE_COLOR(ink, expected, 3);
}

void tst_ListLook::highlightComposesTheLabel_data() {
  QTest::addColumn<int>("highlightAt");  // ms after a selection
  QTest::addColumn<QRgb>("expected");    // at 1 s after the selection
  QTest::newRow("highlight after the run: its dark blue stays") << 500 << QRgb(0xFF00008B);
  QTest::newRow("highlight during the run: the run overwrites it") << 100 << QRgb(0xFFFFFFFF);
}

void tst_ListLook::highlightComposesTheLabel() {
  QFETCH(int, highlightAt);
  QFETCH(QRgb, expected);
  w->Add(Label);
  w->clock.Advance(1000);
  w->list->selectionModel()->select(w->model.index(0, 0), QItemSelectionModel::Select);
  w->clock.Advance(highlightAt);
  QStandardItem* item = w->model.item(0);
  item->setData(QColor::fromRgba(0xFF00008B), EntryRoles::OwnFontColor);
  item->setData(int(TFontStyle::Underline), EntryRoles::OwnFontStyle);
  item->setData(int(TStyledSetting::Family | TStyledSetting::Size | TStyledSetting::Other),
                EntryRoles::StyledSettings);
  w->clock.Advance(1000 - highlightAt);
  QCOMPARE(Hex(w->delegate->LabelColor(item->index())), Hex(expected));
  QVERIFY(w->delegate->LabelSettings(item->index()).underline);
  // Leaving the entry gives it the plain look: black, not underlined.
  item->setData(QColor(Qt::black), EntryRoles::OwnFontColor);
  item->setData(0, EntryRoles::OwnFontStyle);
  QCOMPARE(Hex(w->delegate->LabelColor(item->index())), Hex(Black));
  QVERIFY(!w->delegate->LabelSettings(item->index()).underline);
}

void tst_ListLook::labelFontIsASegoeLikeSans12Pixels() {
  const QFontInfo info(FontOf(w->delegate->ItemLook().label));
  QCOMPARE(info.pixelSize(), 12);
  QVERIFY2(QStringList({"Segoe UI", "Selawik", "Open Sans", "Noto Sans"}).contains(info.family()),
           qPrintable(info.family() + " stands in for Segoe UI (install fonts-open-sans)"));
}

void tst_ListLook::labelsFollowTheirEntriesWhenOthersGo() {
  for (int i = 0; i < 3; ++i) w->Add(Label);
  w->clock.Advance(1000);
  w->list->selectionModel()->select(w->model.index(2, 0), QItemSelectionModel::Select);
  w->clock.Advance(1000);
  w->model.removeRow(0);
  QCOMPARE(Hex(w->delegate->LabelColor(w->model.index(1, 0))), Hex(0xFFFFFFFF));
  QCOMPARE(Hex(w->delegate->LabelColor(w->model.index(0, 0))), Hex(Grey));
  w->model.insertRow(0, new QStandardItem(Label));
  QCOMPARE(Hex(w->delegate->LabelColor(w->model.index(0, 0))), Hex(0xFFFFFFFF));  // new: white
  QCOMPARE(Hex(w->delegate->LabelColor(w->model.index(2, 0))), Hex(0xFFFFFFFF));  // selected
  QCOMPARE(Hex(w->delegate->LabelColor(w->model.index(1, 0))), Hex(Grey));
}

void tst_ListLook::entriesAddedAfterEmptyingStartAfresh() {
  w->Add(Label);
  w->clock.Advance(1000);
  w->model.item(0)->setData(QColor(Qt::black), EntryRoles::OwnFontColor);
  w->model.item(0)->setData(int(TStyledSetting::Family | TStyledSetting::Size),
                            EntryRoles::StyledSettings);
  QCOMPARE(Hex(w->delegate->LabelColor(w->model.index(0, 0))), Hex(Black));
  w->model.clear();
  w->Add(Label);
  QCOMPARE(Hex(w->delegate->LabelColor(w->model.index(0, 0))), Hex(0xFFFFFFFF));
  w->clock.Advance(200);
  QCOMPARE(Hex(w->delegate->LabelColor(w->model.index(0, 0))), Hex(Grey));  // the styled look
}

QTEST_MAIN(tst_ListLook)
#include "tst_listlook.moc"
