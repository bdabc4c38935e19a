// The language code of the user's locale, and the language component that holds it.
#pragma once

#include <QObject>
#include <QString>

// The ISO 639 language part of a POSIX locale name, lower-cased: what precedes the first "_", "."
// or "@" ("de_AT.UTF-8" gives "de", "no_NO" gives "no", "nb_NO" gives "nb"). The names "C" and
// "POSIX", and the empty name, give "en".
QString LangIDFromLocaleName(const QString& localeName);

// The locale name that governs messages: the first non-empty one of LC_ALL, LC_MESSAGES and LANG.
QString MessagesLocaleName();

// The current language code. Linux: LangIDFromLocaleName(MessagesLocaleName()). Windows: the
// ISO 639 language name of the user's default locale (GetUserDefaultLCID, GetLocaleInfoW with
// LOCALE_SISO639LANGNAME), "en" when it cannot be read.
QString CurrentLangID();

// The language component: its only job is to supply the code. Created with "nl"; its loaded step,
// run once all of the window's components are made, replaces it with the locale's code.
class TLang : public QObject {
  Q_OBJECT

 public:
  explicit TLang(QObject* owner);

  QString Lang = QStringLiteral("nl");
  bool AutoSelect = true;

  void Loaded();
};
