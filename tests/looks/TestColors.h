// Colour comparisons for the looks' tests.
#pragma once

#include <QRgb>
#include <QString>
#include <QTest>

#include <cstdlib>

// Checks colours channel by channel, alpha included, and on a mismatch reports both as hex text,
// whose prefix also becomes upper case, as in 0XFF2F4863.
inline QString Hex(QRgb c) {
  return QStringLiteral("0x%1").arg(c, 8, 16, QLatin1Char('0')).toUpper();
}

// Whether two colours differ by at most `tolerance` in each channel.
inline bool Near(QRgb a, QRgb b, int tolerance = 2) {
  return std::abs(qRed(a) - qRed(b)) <= tolerance && std::abs(qGreen(a) - qGreen(b)) <= tolerance &&
         std::abs(qBlue(a) - qBlue(b)) <= tolerance && std::abs(qAlpha(a) - qAlpha(b)) <= tolerance;
}

// Each argument is evaluated once, so a grab passed in runs once. QVERIFY2 returns on failure, so
// use this in functions returning void.
#define COMPARE_COLOR(actual, expected, tolerance)                                                \
  do {                                                                                            \
    const QRgb a_ = (actual), e_ = (expected);                                                    \
    QVERIFY2(Near(a_, e_, tolerance),                                                             \
             qPrintable(QStringLiteral("%1 is %2, expected %3").arg(#actual, Hex(a_), Hex(e_)))); \
  } while (false)
