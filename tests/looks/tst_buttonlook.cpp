// The buttons' look, rendered offscreen: the square-cornered dark face, the focus frame and the
// caption colour on a driven clock, the press shade, the focus glow, and no change on hover.
#include "tests/looks/StandIn.h"

#include <QFontInfo>
#include <QtTest>

namespace {
constexpr QRgb FaceTop = 0xFF2F4863;
constexpr QRgb FaceBottom = 0xFF1C2839;
constexpr QRgb FocusFill = 0x2201BAE9;
constexpr QRgb FocusOutline = 0xFF01BAE9;
constexpr QRgb Grey = 0xFF828282;
constexpr QRgb White = 0xFFFFFFFF;
// Covers x 5 to 244 and y 2 to 30 of a 250 x 33 button, which keeps the focus outline out of the
// search. The outline's channels sum to 420 and the grey caption's to 390, so Brightest could
// otherwise return the outline.
const QRect CaptionArea(5, 2, 240, 29);  // the button less the caption's margins
}  // namespace

class tst_ButtonLook : public QObject {
  Q_OBJECT
 private slots:
  // Runs before each data row as well as each plain test, so no row inherits focus, clock time or
  // a half-run fade from the one before.
  void init();
  void cleanup();
  void faceIsASquareCorneredGradient_data();
  void faceIsASquareCorneredGradient();
  void atStartNoFocusFrameAndWhiteCaption();
  void focusFrameFadesIn_data();
  void focusFrameFadesIn();
  void captionFollowsTheFocus_data();
  void captionFollowsTheFocus();
  void tabMovesTheLookToTheNextButton();
  void pressShadeWhileHeld();
  void focusGlowOnlyWhileFocused();
  void hoverChangesNothing();
  void captionFontIsArial14Pixels();

 private:
  void Activate();
  std::unique_ptr<TStandInWindow> w;
};

void tst_ButtonLook::init() { w = std::make_unique<TStandInWindow>(); }
void tst_ButtonLook::cleanup() { w.reset(); }

void tst_ButtonLook::Activate() {
  w->window.show();
  w->window.activateWindow();
  // Focus events reach the controls only in an active window. The check after this one makes sure
  // no button has the focus yet, so a later setFocus is a real change that starts the fade.
  QVERIFY(QTest::qWaitForWindowActive(&w->window));
  QCOMPARE(QApplication::focusWidget(), &w->window);
}

void tst_ButtonLook::faceIsASquareCorneredGradient_data() {
  QTest::addColumn<QPoint>("at");
  QTest::addColumn<QRgb>("expected");
  QTest::newRow("top row") << QPoint(125, 0) << FaceTop;
  QTest::newRow("bottom row") << QPoint(125, 32) << FaceBottom;
  QTest::newRow("top left corner is square") << QPoint(0, 0) << FaceTop;
  QTest::newRow("top right corner is square") << QPoint(249, 0) << FaceTop;
  QTest::newRow("bottom left corner is square") << QPoint(0, 32) << FaceBottom;
  // Row 16 has its centre at 16.5 of 33 rows, exactly halfway: blue runs from 0x63 (99) to 0x39
  // (57) and is 78 here. Column 2 stays clear of the caption.
  QTest::newRow("halfway down, halfway between")
      << QPoint(2, 16) << Interpolate(FaceTop, FaceBottom, 16.5 / 33);
}

void tst_ButtonLook::faceIsASquareCorneredGradient() {
  QFETCH(QPoint, at);
  QFETCH(QRgb, expected);
  const QImage image = Grab(w->button2);
  COMPARE_COLOR(image.pixel(at), expected, 2);
}

void tst_ButtonLook::atStartNoFocusFrameAndWhiteCaption() {
  for (QPushButton* button : {w->button1, w->button2}) {
    const QImage image = Grab(button);
    COMPARE_COLOR(image.pixel(125, 0), FaceTop, 2);  // no outline along the top
    COMPARE_COLOR(image.pixel(1, 16), Interpolate(FaceTop, FaceBottom, 16.5 / 33), 2);  // no tint
    // The caption is white although the button has never had the focus; grey comes only once a
    // focus change has started a run.
    COMPARE_COLOR(Brightest(image, CaptionArea), White, 3);
    QVERIFY(!TControlLook::Of(button)->FocusGlow()->isEnabled());
  }
}

void tst_ButtonLook::focusFrameFadesIn_data() {
  QTest::addColumn<int>("ms");
  QTest::addColumn<qreal>("opacity");
  // At 0.001 even the outline's largest channel difference, 233 - 99 = 134 in blue, adds only
  // about 0.13 and rounds away, so the expected colour is the bare face.
  QTest::newRow("invisible when the focus arrives") << 0 << 0.001;
  // The fade is linear from 0.001 to 1, so halfway it is 0.001 + 0.999 / 2 = 0.5005.
  QTest::newRow("half there at 0.1 s") << 100 << 0.5005;
  QTest::newRow("fully there at 0.2 s") << 200 << 1.0;
}

void tst_ButtonLook::focusFrameFadesIn() {
  QFETCH(int, ms);
  QFETCH(qreal, opacity);
  Activate();
  w->button1->setFocus(Qt::MouseFocusReason);
  w->clock.Advance(ms);
  const QImage image = Grab(w->button1);
  const QRgb middle = Interpolate(FaceTop, FaceBottom, 16.5 / 33);
  // The outline lies on the edge; inside it the faint tint.
  COMPARE_COLOR(image.pixel(125, 0), Over(Over(FaceTop, FocusFill, opacity), FocusOutline, opacity),
                3);
  COMPARE_COLOR(image.pixel(0, 16), Over(Over(middle, FocusFill, opacity), FocusOutline, opacity),
                3);
  // Two pixels in there is only the tint. Its alpha 0x22 is 34 / 255, about 0.13, so at full
  // opacity it lifts blue from 78 to 99.
  COMPARE_COLOR(image.pixel(2, 16), Over(middle, FocusFill, opacity), 3);
}

void tst_ButtonLook::captionFollowsTheFocus_data() {
  QTest::addColumn<bool>("leave");  // lose the focus again after the fade-in
  QTest::addColumn<int>("ms");
  QTest::addColumn<QRgb>("expected");
  QTest::newRow("focus: grey at once") << false << 0 << Grey;
  // Halfway from 0x82 (130) to 0xFF (255) is 192.5, rounded to 193, which is 0xC1.
  QTest::newRow("focus: between at 0.1 s") << false << 100 << QRgb(0xFFC1C1C1);
  QTest::newRow("focus: white at 0.2 s") << false << 200 << White;
  QTest::newRow("focus lost: white at once") << true << 0 << White;
  QTest::newRow("focus lost: grey at 0.2 s") << true << 200 << Grey;
  QTest::newRow("focus lost: still grey long after") << true << 5000 << Grey;
}

void tst_ButtonLook::captionFollowsTheFocus() {
  QFETCH(bool, leave);
  QFETCH(int, ms);
  QFETCH(QRgb, expected);
  Activate();
  w->button1->setFocus(Qt::MouseFocusReason);
  if (leave) {
    // Longer than the 200 ms fade, so the focus leaves a button whose frame and caption have
    // finished their runs.
    w->clock.Advance(300);
    w->list->setFocus(Qt::MouseFocusReason);
  }
  w->clock.Advance(ms);
  COMPARE_COLOR(Brightest(Grab(w->button1), CaptionArea), expected, 3);
  if (leave) {  // and the frame is gone with it
    // The rows that lose the focus use 0, 200 and 5000 ms, so the frame is either still full or
    // gone. A row between 0 and 200 would need the fade's own value here.
    const qreal opacity = ms >= 200 ? 0.001 : 1.0;
    COMPARE_COLOR(Grab(w->button1).pixel(125, 0),
                  Over(Over(FaceTop, FocusFill, opacity), FocusOutline, opacity), 3);
  }
}

void tst_ButtonLook::tabMovesTheLookToTheNextButton() {
  Activate();
  w->button1->setFocus(Qt::MouseFocusReason);
  w->clock.Advance(300);
  QTest::keyClick(w->button1, Qt::Key_Tab);
  QCOMPARE(QApplication::focusWidget(), w->button2);
  // One step finishes both runs, the fade-out on button1 and the fade-in on button2, as both
  // started at the same clock time.
  w->clock.Advance(200);
  COMPARE_COLOR(Brightest(Grab(w->button1), CaptionArea), Grey, 3);
  COMPARE_COLOR(Grab(w->button1).pixel(125, 0), FaceTop, 2);
  COMPARE_COLOR(Brightest(Grab(w->button2), CaptionArea), White, 3);
  COMPARE_COLOR(Grab(w->button2).pixel(125, 0), FocusOutline, 2);
}

void tst_ButtonLook::pressShadeWhileHeld() {
  Activate();
  w->clock.Advance(1000);
  const QImage before = Grab(w->button2);
  // The press also gives the button the focus, so an image from before it differs by the frame as
  // well as the shade and cannot serve as the reference.
  QTest::mousePress(w->button2, Qt::LeftButton, {}, QPoint(125, 16));
  w->clock.Advance(1000);  // the focus frame has faded in meanwhile
  // With the mouse button still held, moving to x = 300, past the 250 wide button, lifts the
  // pressed state but keeps the focus. This image therefore differs from the pressed one by the
  // shade alone.
  const QImage focused = [&] {
    QTest::mouseMove(w->button2, QPoint(300, 16));  // off the button: not pressed any more
    return Grab(w->button2);
  }();
  // Moving back while the mouse button is held presses the button again.
  QTest::mouseMove(w->button2, QPoint(125, 16));
  const QImage pressed = Grab(w->button2);
  QTest::mouseRelease(w->button2, Qt::LeftButton, {}, QPoint(125, 16));
  const QImage released = Grab(w->button2);

  QVERIFY(before != focused);
  // Along the inside of the edges the warm grey shade tints the blue face; well inside, nothing
  // changes.
  const QPoint edge(125, 1), inside(30, 16);
  const QRgb p = pressed.pixel(edge), f = focused.pixel(edge);
  // Asks for a shift of more than 3 levels, red up and blue down, so that rounding alone cannot
  // pass for the shade.
  QVERIFY2(qRed(p) > qRed(f) + 3 && qBlue(p) < qBlue(f) - 3, qPrintable(Hex(p) + " vs " + Hex(f)));
  COMPARE_COLOR(pressed.pixel(inside), focused.pixel(inside), 1);
  COMPARE_COLOR(released.pixel(edge), focused.pixel(edge), 1);
}

void tst_ButtonLook::focusGlowOnlyWhileFocused() {
  Activate();
  QGraphicsDropShadowEffect* glow = TControlLook::Of(w->button1)->FocusGlow();
  QVERIFY(glow);
  QCOMPARE(glow->color().rgba(), QRgb(0x2201BAE9));
  QCOMPARE(glow->offset(), QPointF(0, 0));
  w->button1->setFocus(Qt::TabFocusReason);
  // The clock is not advanced here: the glow switches on and off with the focus change itself,
  // unlike the frame, which fades.
  QVERIFY(glow->isEnabled());
  w->button2->setFocus(Qt::TabFocusReason);
  QVERIFY(!glow->isEnabled());
  QVERIFY(TControlLook::Of(w->button2)->FocusGlow()->isEnabled());
  // The list's focus effect is disabled: it gets no glow at all.
  w->list->setFocus(Qt::TabFocusReason);
  QVERIFY(!TControlLook::Of(w->list)->FocusGlow());
  QVERIFY(!w->list->graphicsEffect());
}

void tst_ButtonLook::hoverChangesNothing() {
  Activate();
  const QImage before = Grab(w->button1);
  QTest::mouseMove(w->button1, QPoint(125, 16));
  // Waits until the button has registered the pointer; a grab taken earlier would match without
  // any hover having happened.
  QTRY_VERIFY(w->button1->underMouse());
  QCOMPARE(Grab(w->button1), before);
}

void tst_ButtonLook::captionFontIsArial14Pixels() {
  // QFontInfo tells which font was really matched, while QFont only repeats the request, so a
  // substituted family shows up here.
  const QFontInfo info(w->button1->font());
  QCOMPARE(info.pixelSize(), 14);
  QVERIFY2(QStringList({"Arial", "Liberation Sans", "Arimo"}).contains(info.family()),
           qPrintable(info.family() + " stands in for Arial (install fonts-liberation)"));
}

QTEST_MAIN(tst_ButtonLook)
#include "tst_buttonlook.moc"
