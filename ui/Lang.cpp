#include "ui/Lang.h"

#include "ui/platform/Platform.h"

QString LangIDFromLocaleName(const QString& localeName) {
  qsizetype end = 0;
  while (end < localeName.size() && localeName[end] != u'_' && localeName[end] != u'.' &&
         localeName[end] != u'@')
    ++end;
  const QString language = localeName.left(end);
  if (language.isEmpty() || language == u"C" || language == u"POSIX") return QStringLiteral("en");
  return language.toLower();
}

QString MessagesLocaleName() {
  for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const QString value = qEnvironmentVariable(variable);
    if (!value.isEmpty()) return value;
  }
  return QString();
}

QString CurrentLangID() { return Platform::UserLanguageCode(); }

TLang::TLang(QObject* owner) : QObject(owner) {}

void TLang::Loaded() {
  if (AutoSelect) Lang = CurrentLangID();
}
