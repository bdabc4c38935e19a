#include "ui/PlainText.h"

#include <algorithm>

QString PlainText(const QString& text) {
  const auto isControl = [](QChar c) { return IsControlCharacter(c.unicode()); };
  if (std::none_of(text.cbegin(), text.cend(), isControl)) return text;
  QString plain = text;
  std::replace_if(plain.begin(), plain.end(), isControl, QChar(QChar::ReplacementCharacter));
  return plain;
}
