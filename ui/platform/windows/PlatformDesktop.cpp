// The desktop on Windows: the mark of a running program, the shell, the user's locale, COM,
// display scaling and the window's frame, through the Win32 calls themselves.
#include <windows.h>

#include <objbase.h>
#include <shellapi.h>

#include <QWidget>
#include <QtGlobal>
#include <vector>

#include "discovery/platform/windows/RunningMark.h"
#include "ui/platform/Platform.h"

namespace {

const wchar_t* Wide(const QString& text) { return reinterpret_cast<const wchar_t*>(text.utf16()); }

}  // namespace

namespace Platform {

void PrepareProcess() {
  // The installer of the program's folder refuses to touch it while this mark is held.
  RunningMark::HoldForThisProgram();
  // The main thread is a single-threaded apartment before any window exists, and stays one for the
  // life of the process: OLE's drag and drop and the shell's URL handlers expect it. A second call
  // (a second application object, or Qt's own OleInitialize) only counts up.
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  // Qt 6 declares the process aware of display scaling unless its windows plugin is told not to.
  // The program declares nothing (its manifest neither), so that a scaled desktop enlarges the
  // whole window. A platform chosen from outside (QT_QPA_PLATFORM, as tests set it) is left alone.
  if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
    qputenv("QT_QPA_PLATFORM", "windows:dpiawareness=0");
}

QByteArray WindowSystems() { return {}; }

void WindowSystemStarted() {}

bool OwnCaption(QStringView, const QByteArrayList&) { return false; }

void DecorateMainWindow(QWidget&) {}

void OpenUrl(const QString& url) {
  ShellExecuteW(nullptr, L"OPEN", Wide(url), L"", L"", SW_SHOWNORMAL);
}

// The ISO 639 name of the user's default locale: GetLocaleInfoW once for the length, once to read.
QString UserLanguageCode() {
  const LCID locale = GetUserDefaultLCID();
  const int length = GetLocaleInfoW(locale, LOCALE_SISO639LANGNAME, nullptr, 0);
  std::vector<wchar_t> name(std::size_t(length > 0 ? length : 1), L'\0');
  const int read =
      length > 0 ? GetLocaleInfoW(locale, LOCALE_SISO639LANGNAME, name.data(), length) : 0;
  if (read <= 0) return QStringLiteral("en");
  return QString::fromWCharArray(name.data(), read - 1);  // less the terminating null
}

// The windows plugin turns these into WS_CAPTION with the thin dialog frame (the fixed-size hint
// keeps WS_THICKFRAME off), and without the window-menu and button hints into no WS_SYSMENU,
// WS_MINIMIZEBOX or WS_MAXIMIZEBOX. The desktop's close request (WM_CLOSE, from Alt+F4 or the
// task bar) reaches closeEvent regardless.
Qt::WindowFlags MainWindowFlags() {
  return Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
         Qt::MSWindowsFixedSizeDialogHint;
}

void MainWindowShown(QWidget&) {}

}  // namespace Platform
