// What the program asks of Windows itself, outside its window: the locale's language, COM for the
// main thread, no declared awareness of display scaling, and a URL handed to the shell. Windows
// builds only; under Wine the language follows the Unix locale the test is started with.
#include <windows.h>

#include <objbase.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QTest>
#include <QUrl>

#include "tests/ui/UiTestSupport.h"
#include "ui/Lang.h"
#include "ui/Misc.h"

namespace {

// The language part of the user's default locale name ("de-AT" gives "de"), read another way than
// the program reads it.
QString LanguageOfLocaleName() {
  wchar_t name[LOCALE_NAME_MAX_LENGTH] = {};
  const int length = GetUserDefaultLocaleName(name, LOCALE_NAME_MAX_LENGTH);
  if (length <= 1) return QString();
  return QString::fromWCharArray(name, length - 1).section(u'-', 0, 0);
}

using DpiContextOfThread = void*(WINAPI*)();
using AwarenessOfContext = int(WINAPI*)(void*);

}  // namespace

class tst_WinDesktop : public QObject {
  Q_OBJECT

 private slots:
  void languageOfTheUserLocale();
  void mainThreadIsASingleThreadedApartment();
  void processIsNotAwareOfDisplayScaling();
  void openHandsTheUrlToTheShell();
};

// SEEKWELL_EXPECTED_LANG names the code the locale the test was started with must give.
void tst_WinDesktop::languageOfTheUserLocale() {
  const QString expected = qEnvironmentVariable("SEEKWELL_EXPECTED_LANG");
  if (expected.isEmpty()) QSKIP("started without SEEKWELL_EXPECTED_LANG");
  QCOMPARE(CurrentLangID(), expected);
  QCOMPARE(LanguageOfLocaleName(), expected);
  TLang lang1(nullptr);
  QCOMPARE(lang1.Lang, QStringLiteral("nl"));
  lang1.Loaded();
  QCOMPARE(lang1.Lang, expected);
}

// The application object made the main thread a single-threaded apartment, also where the
// platform plugin (offscreen) would not have.
void tst_WinDesktop::mainThreadIsASingleThreadedApartment() {
  APTTYPE type = APTTYPE_CURRENT;
  APTTYPEQUALIFIER qualifier = APTTYPEQUALIFIER_NONE;
  QCOMPARE(CoGetApartmentType(&type, &qualifier), S_OK);
  QVERIFY2(type == APTTYPE_STA || type == APTTYPE_MAINSTA, qPrintable(QString::number(type)));
  // Initialising it again for a multi-threaded apartment is refused: it is taken.
  const HRESULT again = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  if (SUCCEEDED(again)) CoUninitialize();
  QCOMPARE(again, RPC_E_CHANGED_MODE);
}

// Run on the windows platform plugin (no QT_QPA_PLATFORM): Qt would declare per-monitor awareness
// unless told not to, and the application object told it so. Wine (8) makes every process
// per-monitor aware before its first instruction, manifest or not, and refuses a change
// (E_ACCESSDENIED): there only the request can be checked.
void tst_WinDesktop::processIsNotAwareOfDisplayScaling() {
  if (QGuiApplication::platformName() != QLatin1String("windows"))
    QSKIP("needs the windows platform plugin");
  QCOMPARE(qgetenv("QT_QPA_PLATFORM"), QByteArray("windows:dpiawareness=0"));
  if (GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version"))
    QSKIP("Wine makes every process aware of display scaling from its start");
  const HMODULE user32 = GetModuleHandleW(L"user32.dll");
  const auto contextOfThread = reinterpret_cast<DpiContextOfThread>(
      reinterpret_cast<void*>(GetProcAddress(user32, "GetThreadDpiAwarenessContext")));
  const auto awarenessOf = reinterpret_cast<AwarenessOfContext>(
      reinterpret_cast<void*>(GetProcAddress(user32, "GetAwarenessFromDpiAwarenessContext")));
  if (!contextOfThread || !awarenessOf) QSKIP("this Windows has no awareness contexts");
  QCOMPARE(awarenessOf(contextOfThread()), 0);  // DPI_AWARENESS_UNAWARE
  QCOMPARE(IsProcessDPIAware(), FALSE);
}

// Under Wine: the shell hands an http URL to winebrowser, which starts the Unix programs that the
// registry's WineBrowser "Browsers" names. SEEKWELL_BROWSER names a Unix script that appends each
// URL it is started with to the file SEEKWELL_BROWSER_RECORD (a Unix path; Wine's drive Z: is /).
void tst_WinDesktop::openHandsTheUrlToTheShell() {
  const QString browser = qEnvironmentVariable("SEEKWELL_BROWSER");
  const QString unixRecord = qEnvironmentVariable("SEEKWELL_BROWSER_RECORD");
  if (browser.isEmpty() || unixRecord.isEmpty())
    QSKIP("started without SEEKWELL_BROWSER and SEEKWELL_BROWSER_RECORD");
  if (!GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version"))
    QSKIP("the recording browser is given through Wine's registry");
  const std::wstring browsers = browser.toStdWString();
  QCOMPARE(RegSetKeyValueW(HKEY_CURRENT_USER, L"Software\\Wine\\WineBrowser", L"Browsers", REG_SZ,
                           browsers.c_str(), DWORD((browsers.size() + 1) * sizeof(wchar_t))),
           LONG(ERROR_SUCCESS));
  const QString record = QStringLiteral("Z:") + unixRecord;
  QFile::remove(record);
  TMisc::Open(QStringLiteral("http://192.0.2.20/"));
  TMisc::Open(QStringLiteral("http://[FD00:0:0:0:0:0:0:20]/"));
  // The shell starts the browser in a process of its own: wait for it, generously.
  QElapsedTimer waited;
  waited.start();
  QByteArray seen;
  while (waited.elapsed() < 60000) {
    QFile file(record);
    if (file.open(QIODevice::ReadOnly)) seen = file.readAll();
    if (seen.count('\n') >= 2) break;
    QTest::qWait(50);
  }
  QVERIFY2(seen.count('\n') >= 2,
           qPrintable(QStringLiteral("after 60 s (a busy machine would only delay this) the "
                                     "browser was started with: ") +
                      QString::fromUtf8(seen)));
  // Wine's browser launcher writes the address in its canonical form ("[fd00::20]"): the same
  // address, so the URLs are compared as URLs.
  QList<QUrl> urls;
  for (const QString& line : QString::fromUtf8(seen).split(u'\n', Qt::SkipEmptyParts))
    urls << QUrl(line, QUrl::StrictMode);
  const QList<QUrl> expected = {QUrl(QStringLiteral("http://192.0.2.20/")),
                                QUrl(QStringLiteral("http://[FD00:0:0:0:0:0:0:20]/"))};
  QCOMPARE(urls.size(), 2);
  // Two shells started at once may finish in either order.
  QVERIFY2((urls == expected) || (urls == QList<QUrl>{expected[1], expected[0]}),
           qPrintable(QString::fromUtf8(seen)));
}

SEEKWELL_UI_TEST_MAIN(tst_WinDesktop)
#include "tst_windesktop.moc"
