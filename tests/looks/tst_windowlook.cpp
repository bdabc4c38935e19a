// The window as a whole: its backdrop, its scaling on a high-density display, and its icon.
#include "tests/looks/StandIn.h"
#include "ui/looks/ProgramIcon.h"

#include <QFontInfo>
#include <QScrollBar>
#include <QtTest>

class tst_WindowLook : public QObject {
  Q_OBJECT
 private slots:
  void backdropBehindTheControls();
  void scalesAsAWhole_data();
  void scalesAsAWhole();
  void programIconHasSixSizes_data();
  void programIconHasSixSizes();
  void programIconShowsItsPngs_data();
  void programIconShowsItsPngs();
};

void tst_WindowLook::backdropBehindTheControls() {
  TStandInWindow w;
  w.list->hide();  // the controls cover the whole client area; without the list the backdrop shows
  const QImage image = Grab(&w.window);
  QCOMPARE(image.size(), QSize(250, 289));
  COMPARE_COLOR(image.pixel(125, 150), 0xFFF0F0F0, 0);
  COMPARE_COLOR(image.pixel(125, 0), 0xFF2F4863, 2);  // the search button above it
}

void tst_WindowLook::scalesAsAWhole_data() {
  QTest::addColumn<qreal>("ratio");
  QTest::newRow("plain display") << 1.0;
  QTest::newRow("twice the density") << 2.0;
  QTest::newRow("one and a half") << 1.5;
}

void tst_WindowLook::scalesAsAWhole() {
  QFETCH(qreal, ratio);
  TStandInWindow w;
  for (int i = 0; i < 12; ++i) w.Add(QStringLiteral("192.0.2.%1 [Hadrel-Pandeck]").arg(i));
  w.window.show();
  QTRY_VERIFY(w.list->verticalScrollBar()->isVisible());
  QPixmap pixmap(QSize(250, 289) * ratio);
  pixmap.setDevicePixelRatio(ratio);
  pixmap.fill(Qt::magenta);
  w.window.render(&pixmap);
  const QImage image = pixmap.toImage();
  // Samples the device pixel at the middle of the device-independent pixel (x, y).
  auto at = [&](int x, int y) {
    return image.pixel(int((x + 0.5) * ratio), int((y + 0.5) * ratio));
  };
  // Every look keeps its size in device-independent pixels: the list's outline at 33, the scroll
  // bar 16 wide at the right, the entries ending just before it, the exit button from 256.
  COMPARE_COLOR(at(125, 33), 0xFFD2D2D2, 0);
  COMPARE_COLOR(at(233, 100), 0xFFD9D9D9, 0);  // the bar's left outline
  COMPARE_COLOR(at(234, 100), 0xFFFFFFFF, 0);  // its white fill, beside the track
  COMPARE_COLOR(at(232, 100), 0xFFFFFFFF, 0);  // the entries' field
  COMPARE_COLOR(at(125, 255), 0xFFD2D2D2, 0);  // the list's bottom outline
  COMPARE_COLOR(at(125, 256), 0xFF2F4863, 2);  // the exit button's face
  QCOMPARE(QFontInfo(FontOf(TListBoxItemLook{}.label)).pixelSize(), 12);  // pixel sizes
}

void tst_WindowLook::programIconHasSixSizes_data() {
  QTest::addColumn<int>("size");
  for (int size : {16, 32, 48, 64, 128, 256})
    QTest::newRow(qPrintable(QString::number(size))) << size;
}

void tst_WindowLook::programIconHasSixSizes() {
  QFETCH(int, size);
  const QIcon icon = ProgramIcon();
  QVERIFY(icon.availableSizes().contains(QSize(size, size)));
  const QImage image = icon.pixmap(QSize(size, size)).toImage();
  QCOMPARE(image.size(), QSize(size, size));
  QVERIFY(image.hasAlphaChannel());
  QCOMPARE(qAlpha(image.pixel(0, 0)), 0);                  // rounded corners are transparent
  QCOMPARE(qAlpha(image.pixel(size / 2, size / 2)), 255);  // the face is opaque
}

void tst_WindowLook::programIconShowsItsPngs_data() { programIconHasSixSizes_data(); }

// The icon is built from pixels made from data/icons while building; each image is exactly its
// PNG, as the window would show it.
void tst_WindowLook::programIconShowsItsPngs() {
  QFETCH(int, size);
  const QString png = QStringLiteral(SEEKWELL_ICON_DIR "/hadrel-seekwell-%1.png").arg(size);
  const QImage expected = QPixmap::fromImage(QImage(png, "PNG")).toImage();
  QCOMPARE(expected.size(), QSize(size, size));
  const QImage shown = ProgramIcon().pixmap(QSize(size, size)).toImage();
  QCOMPARE(shown.format(), expected.format());
  QCOMPARE(shown, expected);
}

QTEST_MAIN(tst_WindowLook)
#include "tst_windowlook.moc"
