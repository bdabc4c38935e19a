// The texts the window derives: the language code from the locale, entry labels and device URLs,
// and the texts of both error boxes.
#include <QTest>
#include <stdexcept>

#include "discovery/EntryLabel.h"
#include "discovery/IdExceptions.h"
#include "discovery/SocketErrors.h"
#include "ui/DeviceList.h"
#include "ui/Failures.h"
#include "ui/Lang.h"

namespace {

DiscoveryReply Reply(std::u16string peer, ProductLine line, std::u16string version) {
  return DiscoveryReply{std::move(peer), line, std::move(version)};
}

QString FromUtf16(std::u16string_view text) {
  return QString::fromUtf16(text.data(), qsizetype(text.size()));
}

// Restores the three locale variables when it goes.
class LocaleEnvironment {
 public:
  LocaleEnvironment() {
    for (int i = 0; i < 3; ++i) {
      saved_[i] = qgetenv(Names[i]);
      had_[i] = qEnvironmentVariableIsSet(Names[i]);
    }
  }
  ~LocaleEnvironment() {
    for (int i = 0; i < 3; ++i) {
      if (had_[i])
        qputenv(Names[i], saved_[i]);
      else
        qunsetenv(Names[i]);
    }
  }
  void Set(int i, const QString& value, bool set) {
    if (set)
      qputenv(Names[i], value.toUtf8());
    else
      qunsetenv(Names[i]);
  }
  static constexpr const char* Names[3] = {"LC_ALL", "LC_MESSAGES", "LANG"};

 private:
  QByteArray saved_[3];
  bool had_[3] = {};
};

}  // namespace

class tst_UiTexts : public QObject {
  Q_OBJECT

 private slots:
  void langFromLocaleName_data();
  void langFromLocaleName();
  void langFromEnvironment_data();
  void langFromEnvironment();
  void entryLabel_data();
  void entryLabel();
  void deviceUrl_data();
  void deviceUrl();
  void errorBoxText_data();
  void errorBoxText();
  void applicationErrorText_data();
  void applicationErrorText();
  void describeIdFailure();
  void describeOtherFailure();
  void describeNestedFailure_data();
  void describeNestedFailure();
};

void tst_UiTexts::langFromLocaleName_data() {
  // clang-format off
  QTest::addColumn<QString>("localeName");
  QTest::addColumn<QString>("lang");
  QTest::newRow("German of Austria with codeset") << "de_AT.UTF-8" << "de";
  QTest::newRow("German of Germany") << "de_DE" << "de";
  QTest::newRow("language alone") << "fr" << "fr";
  QTest::newRow("Norwegian no keeps no") << "no_NO" << "no";
  QTest::newRow("Norwegian Bokmal stays nb") << "nb_NO.UTF-8" << "nb";
  QTest::newRow("Norwegian Nynorsk stays nn") << "nn_NO" << "nn";
  QTest::newRow("Chinese of any region") << "zh_TW.Big5" << "zh";
  QTest::newRow("modifier cut off") << "sr_RS@latin" << "sr";
  QTest::newRow("modifier right after the language") << "ca@valencia" << "ca";
  QTest::newRow("codeset right after the language") << "sv.UTF-8" << "sv";
  QTest::newRow("upper-case language lowered") << "DE_de" << "de";
  QTest::newRow("three-letter language kept") << "fil_PH" << "fil";
  QTest::newRow("C gives en") << "C" << "en";
  QTest::newRow("C with codeset gives en") << "C.UTF-8" << "en";
  QTest::newRow("POSIX gives en") << "POSIX" << "en";
  QTest::newRow("nothing gives en") << "" << "en";
  QTest::newRow("only a region gives en") << "_DE" << "en";
  QTest::newRow("English") << "en_GB.UTF-8" << "en";
  // clang-format on
}

void tst_UiTexts::langFromLocaleName() {
  QFETCH(QString, localeName);
  QFETCH(QString, lang);
  QCOMPARE(LangIDFromLocaleName(localeName), lang);
}

void tst_UiTexts::langFromEnvironment_data() {
  // clang-format off
  QTest::addColumn<QString>("lcAll");
  QTest::addColumn<QString>("lcMessages");
  QTest::addColumn<QString>("lang");
  QTest::addColumn<QString>("expected");
  // A null QString leaves the variable unset; an empty one sets it empty.
  QTest::newRow("LC_ALL wins over the others") << "sv_SE.UTF-8" << "de_DE" << "fr_FR" << "sv";
  QTest::newRow("empty LC_ALL falls through to LC_MESSAGES") << "" << "de_DE" << "fr_FR" << "de";
  QTest::newRow("unset LC_ALL falls through to LC_MESSAGES") << QString() << "pl_PL" << "fr_FR"
                                                             << "pl";
  QTest::newRow("only LANG") << QString() << QString() << "it_IT.UTF-8" << "it";
  QTest::newRow("empty LC_MESSAGES falls through to LANG") << QString() << "" << "fi_FI" << "fi";
  QTest::newRow("LC_ALL=C wins although LANG is German") << "C" << QString() << "de_DE" << "en";
  QTest::newRow("nothing set gives en") << QString() << QString() << QString() << "en";
  QTest::newRow("all empty gives en") << "" << "" << "" << "en";
  // clang-format on
}

void tst_UiTexts::langFromEnvironment() {
  QFETCH(QString, lcAll);
  QFETCH(QString, lcMessages);
  QFETCH(QString, lang);
  QFETCH(QString, expected);
#ifdef Q_OS_WIN
  QSKIP(
      "Windows reads the user's default locale from the system, not the environment "
      "(tst_windesktop)");
#endif
  LocaleEnvironment environment;
  const QString values[3] = {lcAll, lcMessages, lang};
  for (int i = 0; i < 3; ++i) environment.Set(i, values[i], !values[i].isNull());
  QCOMPARE(CurrentLangID(), expected);

  TLang lang1(nullptr);
  QCOMPARE(lang1.Lang, QStringLiteral("nl"));  // the stored code, until the loaded step
  lang1.Loaded();
  QCOMPARE(lang1.Lang, expected);
}

void tst_UiTexts::entryLabel_data() {
  // clang-format off
  QTest::addColumn<QString>("peer");
  QTest::addColumn<int>("line");
  QTest::addColumn<QString>("version");
  QTest::addColumn<QString>("label");
  const int voice = int(ProductLine::VoiceController);
  const int panel = int(ProductLine::TouchPanel);
  QTest::newRow("voice controller with version")
      << "192.0.2.20" << voice << "1.0.4" << "192.0.2.20 [Hadrel-Parlino 1.0.4]";
  QTest::newRow("voice controller without version")
      << "192.0.2.20" << voice << "" << "192.0.2.20 [Hadrel-Parlino]";
  QTest::newRow("touch panel with version")
      << "192.0.2.21" << panel << "2.1" << "192.0.2.21 [Hadrel-Pandeck 2.1]";
  QTest::newRow("touch panel without version, no blank before the bracket")
      << "192.0.2.21" << panel << "" << "192.0.2.21 [Hadrel-Pandeck]";
  QTest::newRow("version with brackets taken unchanged")
      << "192.0.2.20" << voice << "2.0 [beta]" << "192.0.2.20 [Hadrel-Parlino 2.0 [beta]]";
  QTest::newRow("leading blank of the version kept")
      << "192.0.2.20" << voice << " 1.0" << "192.0.2.20 [Hadrel-Parlino  1.0]";
  QTest::newRow("carriage return, NUL and replacement character kept")
      << "192.0.2.20" << voice << QStringLiteral("1.0\r") + QChar(u'\0') + QChar(0xFFFD)
      << QStringLiteral("192.0.2.20 [Hadrel-Parlino 1.0\r") + QChar(u'\0') + QChar(0xFFFD) + u']';
  QTest::newRow("markup and mnemonic characters kept as text")
      << "192.0.2.20" << panel << "<b>&1</b>" << "192.0.2.20 [Hadrel-Pandeck <b>&1</b>]";
  QTest::newRow("IPv6 sender unchanged")
      << "FD00:0:0:0:0:0:0:20" << voice << "1.0.4" << "FD00:0:0:0:0:0:0:20 [Hadrel-Parlino 1.0.4]";
  // clang-format on
}

void tst_UiTexts::entryLabel() {
  QFETCH(QString, peer);
  QFETCH(int, line);
  QFETCH(QString, version);
  QFETCH(QString, label);
  const DiscoveryReply reply =
      Reply(peer.toStdU16String(), ProductLine(line), version.toStdU16String());
  QCOMPARE(QString::fromStdU16String(EntryLabel(reply)), label);
}

void tst_UiTexts::deviceUrl_data() {
  // clang-format off
  QTest::addColumn<QString>("label");
  QTest::addColumn<QString>("url");
  QTest::newRow("IPv4 entry") << "192.0.2.20 [Hadrel-Parlino 1.0.4]" << "http://192.0.2.20/";
  QTest::newRow("entry without version") << "192.0.2.21 [Hadrel-Pandeck]" << "http://192.0.2.21/";
  QTest::newRow("version holding ' [' and ']' cuts at the first ' ['")
      << "192.0.2.20 [Hadrel-Parlino 2.0 [beta]]" << "http://192.0.2.20/";
  QTest::newRow("IPv6 address enclosed in brackets")
      << "FD00:0:0:0:0:0:0:20 [Hadrel-Parlino 1.0.4]" << "http://[FD00:0:0:0:0:0:0:20]/";
  QTest::newRow("link-local IPv6 address enclosed in brackets")
      << "FE80:0:0:0:0:0:0:1 [Hadrel-Pandeck]" << "http://[FE80:0:0:0:0:0:0:1]/";
  QTest::newRow("no ' [' at all gives an empty address") << "192.0.2.20" << "http:///";
  // clang-format on
}

void tst_UiTexts::deviceUrl() {
  QFETCH(QString, label);
  QFETCH(QString, url);
  QCOMPARE(DeviceUrl(label), url);
}

void tst_UiTexts::errorBoxText_data() {
  // clang-format off
  QTest::addColumn<QString>("message");
  QTest::addColumn<QString>("shown");
  QTest::newRow("letter gets a full stop") << "Access denied" << "Access denied.";
  QTest::newRow("full stop stays alone") << "Network is unreachable." << "Network is unreachable.";
  QTest::newRow("exclamation mark (0x21) unchanged") << "Stop!" << "Stop!";
  QTest::newRow("closing parenthesis (0x29) unchanged") << "failed (5)" << "failed (5)";
  QTest::newRow("hyphen (0x2D) unchanged") << "failed -" << "failed -";
  QTest::newRow("slash (0x2F) gets a full stop") << "a/b/" << "a/b/.";
  QTest::newRow("digit gets a full stop") << "error 101" << "error 101.";
  QTest::newRow("blank unchanged") << "trailing " << "trailing ";
  QTest::newRow("line break unchanged") << "line\r\n" << "line\r\n";
  QTest::newRow("non-ASCII letter gets a full stop")
      << QStringLiteral("Zakończ") << QStringLiteral("Zakończ.");
  QTest::newRow("empty stays empty") << "" << "";
  QTest::newRow("socket error message unchanged")
      << "Socket Error # 101\r\nNetwork is unreachable."
      << "Socket Error # 101\r\nNetwork is unreachable.";
  // clang-format on
}

void tst_UiTexts::errorBoxText() {
  QFETCH(QString, message);
  QFETCH(QString, shown);
  QCOMPARE(ErrorBoxText(message), shown);
}

void tst_UiTexts::applicationErrorText_data() {
  // clang-format off
  QTest::addColumn<QString>("kind");
  QTest::addColumn<QString>("message");
  QTest::addColumn<quint64>("address");
  QTest::addColumn<QString>("text");
  QTest::newRow("socket error ending with a full stop")
      << "EIdSocketError" << "Socket Error # 101\r\nNetwork is unreachable." << quint64(0x20E67)
      << "Exception EIdSocketError in module hadrel-seekwell at 00020E67.\r\n"
         "Socket Error # 101\r\nNetwork is unreachable.\r\n";
  QTest::newRow("letter at the end gets a full stop")
      << "EIdException" << "Broken" << quint64(0xABCDEF12)
      << "Exception EIdException in module hadrel-seekwell at ABCDEF12.\r\nBroken.\r\n";
  QTest::newRow("exclamation mark gets a full stop here too")
      << "EIdException" << "Stop!" << quint64(1)
      << "Exception EIdException in module hadrel-seekwell at 00000001.\r\nStop!.\r\n";
  QTest::newRow("empty message gets nothing")
      << "EIdSocketError" << "" << quint64(0)
      << "Exception EIdSocketError in module hadrel-seekwell at 00000000.\r\n\r\n";
  // clang-format on
}

void tst_UiTexts::applicationErrorText() {
  QFETCH(QString, kind);
  QFETCH(QString, message);
  QFETCH(quint64, address);
  QFETCH(QString, text);
  TDisplayedFailure failure;
  failure.kind = kind;
  failure.message = message;
  failure.innermostMessage = message;
  failure.address = std::uintptr_t(address);
  QCOMPARE(ApplicationErrorText(failure, QStringLiteral("hadrel-seekwell")), text);
}

void tst_UiTexts::describeIdFailure() {
  std::exception_ptr caught;
  try {
    throw EIdSocketError(101);
  } catch (...) {
    caught = std::current_exception();
  }
  const TDisplayedFailure failure = DescribeFailure(caught);
  QCOMPARE(failure.kind, QStringLiteral("EIdSocketError"));
  QCOMPARE(failure.message, FromUtf16(SocketErrorMessage(101)));
  QCOMPARE(failure.innermostMessage, failure.message);
  QVERIFY(failure.address != 0);

  try {
    throw EIdCouldNotBindSocket(CouldNotBindSocketMessage);
  } catch (...) {
    caught = std::current_exception();
  }
  QCOMPARE(DescribeFailure(caught).kind, QStringLiteral("EIdCouldNotBindSocket"));
}

void tst_UiTexts::describeOtherFailure() {
  std::exception_ptr caught;
  try {
    throw std::runtime_error("disk on fire");
  } catch (...) {
    caught = std::current_exception();
  }
  const TDisplayedFailure failure = DescribeFailure(caught);
  QCOMPARE(failure.kind, QStringLiteral("std::runtime_error"));
  QCOMPARE(failure.message, QStringLiteral("disk on fire"));
  QCOMPARE(failure.address, std::uintptr_t(0));
}

void tst_UiTexts::describeNestedFailure_data() {
  // clang-format off
  QTest::addColumn<QString>("outer");
  QTest::addColumn<QString>("middle");
  QTest::addColumn<QString>("inner");
  QTest::addColumn<QString>("innermost");
  QTest::newRow("innermost message wins") << "outer" << "middle" << "inner" << "inner";
  QTest::newRow("empty innermost skipped") << "outer" << "middle" << "" << "middle";
  QTest::newRow("only the outer has a message") << "outer" << "" << "" << "outer";
  QTest::newRow("no message anywhere") << "" << "" << "" << "";
  // clang-format on
}

void tst_UiTexts::describeNestedFailure() {
  QFETCH(QString, outer);
  QFETCH(QString, middle);
  QFETCH(QString, inner);
  QFETCH(QString, innermost);
  std::exception_ptr caught;
  try {
    try {
      try {
        throw EIdSocketError(101, inner.toStdU16String());
      } catch (...) {
        std::throw_with_nested(std::runtime_error(middle.toStdString()));
      }
    } catch (...) {
      std::throw_with_nested(EIdException(outer.toStdU16String()));
    }
  } catch (...) {
    caught = std::current_exception();
  }
  const TDisplayedFailure failure = DescribeFailure(caught);
  QCOMPARE(failure.kind, QStringLiteral("EIdException"));
  QCOMPARE(failure.message, outer);
  QCOMPARE(failure.innermostMessage, innermost);
}

QTEST_GUILESS_MAIN(tst_UiTexts)
#include "tst_uitexts.moc"
