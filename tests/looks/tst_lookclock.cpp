// Animated values on a driven clock: linear animations, colour animations, and the rule that an
// entry's label shows whatever set its colour last, a selection animation or its text settings
// composed anew.
#include "tests/looks/TestColors.h"
#include "ui/looks/EntryLook.h"
#include "ui/looks/LookClock.h"

#include <QSignalSpy>
#include <QString>
#include <QtTest>

class tst_LookClock : public QObject {
  Q_OBJECT
 private slots:
  void opacityRun_data();
  void opacityRun();
  void colorRunIsLinearPerChannel_data();
  void colorRunIsLinearPerChannel();
  void rerunStartsFromItsStartValue();
  void entryLabel_data();
  void entryLabel();
  void manualClockTicksOnAdvance();
  void systemClockTicksWhenAsked();
};

void tst_LookClock::opacityRun_data() {
  QTest::addColumn<qint64>("at");
  QTest::addColumn<qreal>("expected");
  QTest::newRow("at the start the run holds its start value") << qint64(0) << 0.001;
  QTest::newRow("halfway, halfway") << qint64(100) << 0.5005;
  QTest::newRow("at 0.2 s it has arrived") << qint64(200) << 1.0;
  QTest::newRow("afterwards it stays") << qint64(5000) << 1.0;
}

void tst_LookClock::opacityRun() {
  QFETCH(qint64, at);
  QFETCH(qreal, expected);
  TLookRun<qreal> run;
  run.Run(0.001, 1.0, 200, 1000);
  QCOMPARE(run.ValueAt(1000 + at), expected);
  QCOMPARE(run.RunningAt(1000 + at), at < 200);
}

void tst_LookClock::colorRunIsLinearPerChannel_data() {
  QTest::addColumn<qint64>("at");
  QTest::addColumn<QRgb>("expected");
  QTest::newRow("grey at 0") << qint64(0) << QRgb(0xFF828282);
  QTest::newRow("between at 0.1 s") << qint64(100) << QRgb(0xFFC1C1C1);
  QTest::newRow("white at 0.2 s") << qint64(200) << QRgb(0xFFFFFFFF);
}

void tst_LookClock::colorRunIsLinearPerChannel() {
  QFETCH(qint64, at);
  QFETCH(QRgb, expected);
  TLookRun<QRgb> run;
  run.Run(0xFF828282, 0xFFFFFFFF, 200, 0);
  QCOMPARE(run.ValueAt(at), expected);
  QCOMPARE(Hex(Interpolate(QRgb(0x00000000), QRgb(0xFF4080C0), 0.5)), Hex(0x80204060));
}

void tst_LookClock::rerunStartsFromItsStartValue() {
  // Losing the focus halfway through the fade-in starts the fade-out at full opacity.
  TLookRun<qreal> run;
  run.Run(0.001, 1.0, 200, 0);
  QCOMPARE(run.ValueAt(100), 0.5005);
  run.Run(1.0, 0.001, 200, 100);
  QCOMPARE(run.ValueAt(100), 1.0);
  QCOMPARE(run.ValueAt(300), 0.001);
}

// A script of events, separated by blanks: "applied@T", "select@T", "deselect@T",
// "compose=AARRGGBB@T".
void Play(TEntryLabelColor& label, const QString& script) {
  const TListBoxItemLook look;
  for (const QString& step : script.split(u' ', Qt::SkipEmptyParts)) {
    const QStringList parts = step.split(u'@');
    const qint64 at = parts.value(1).toLongLong();
    if (parts[0] == "applied")
      label.LookApplied(look, false, at);
    else if (parts[0] == "select")
      label.SelectionChanged(look, true, at);
    else if (parts[0] == "deselect")
      label.SelectionChanged(look, false, at);
    else if (parts[0].startsWith("compose="))
      label.Composed(parts[0].mid(8).toUInt(nullptr, 16), at);
    else
      QFAIL(qPrintable("unknown step " + step));
  }
}

void tst_LookClock::entryLabel_data() {
  QTest::addColumn<QString>("script");
  QTest::addColumn<qint64>("at");
  QTest::addColumn<QRgb>("expected");
  QTest::newRow("a new entry starts white") << "applied@0" << qint64(0) << QRgb(0xFFFFFFFF);
  QTest::newRow("a new entry is between white and grey at 0.1 s")
      << "applied@0" << qint64(100) << QRgb(0xFFC1C1C1);
  QTest::newRow("a new entry is the style's grey at 0.2 s")
      << "applied@0" << qint64(200) << QRgb(0xFF828282);
  QTest::newRow("selecting runs grey to white")
      << "applied@0 select@1000" << qint64(1100) << QRgb(0xFFC1C1C1);
  QTest::newRow("a selected entry ends white")
      << "applied@0 select@1000" << qint64(1200) << QRgb(0xFFFFFFFF);
  QTest::newRow("deselecting runs white back to grey")
      << "applied@0 select@1000 deselect@2000" << qint64(2200) << QRgb(0xFF828282);
  QTest::newRow("a composition after the run shows at once")
      << "applied@0 compose=FF00008B@500" << qint64(500) << QRgb(0xFF00008B);
  QTest::newRow("a composition after the run stays")
      << "applied@0 select@1000 compose=FF000000@1300" << qint64(9000) << QRgb(0xFF000000);
  QTest::newRow("a run still going on overwrites a composition")
      << "applied@0 select@1000 compose=FF000000@1100" << qint64(1150) << QRgb(0xFFE0E0E0);
  QTest::newRow("and ends with its own colour")
      << "applied@0 select@1000 compose=FF000000@1100" << qint64(1500) << QRgb(0xFFFFFFFF);
  QTest::newRow("a run after a composition wins")
      << "applied@0 compose=FF00008B@500 select@1000" << qint64(1200) << QRgb(0xFFFFFFFF);
  QTest::newRow("a composition at the very end of a run is the last word")
      << "applied@0 compose=FF00008B@200" << qint64(200) << QRgb(0xFF00008B);
}

void tst_LookClock::entryLabel() {
  QFETCH(QString, script);
  QFETCH(qint64, at);
  QFETCH(QRgb, expected);
  TEntryLabelColor label;
  Play(label, script);
  QCOMPARE(Hex(label.ShownAt(at)), Hex(expected));
}

void tst_LookClock::manualClockTicksOnAdvance() {
  TManualLookClock clock;
  QSignalSpy ticks(&clock, &TLookClock::Ticked);
  clock.RequestFrame();
  QVERIFY(clock.FrameRequested());
  clock.Advance(100);
  QCOMPARE(clock.NowMs(), 100);
  QCOMPARE(ticks.count(), 1);
  QVERIFY(!clock.FrameRequested());
}

void tst_LookClock::systemClockTicksWhenAsked() {
  TSystemLookClock clock;
  QSignalSpy ticks(&clock, &TLookClock::Ticked);
  const qint64 before = clock.NowMs();
  clock.RequestFrame();
  clock.RequestFrame();  // one frame for both requests
  QTRY_COMPARE(ticks.count(), 1);
  QVERIFY(clock.NowMs() > before);
}

QTEST_GUILESS_MAIN(tst_LookClock)
#include "tst_lookclock.moc"
