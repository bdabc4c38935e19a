// The mark a program holds while it runs on Windows (discovery/platform/windows/RunningMark.h): its
// name, the same whatever form a folder's path takes (the installer builds it from the folder it
// was given: data/windows/installer.nsi), and the hold this process takes on it. Windows builds
// only, under Wine; no network.
#include <windows.h>

#include <QTemporaryDir>
#include <QtTest>
#include <string>

#include "discovery/platform/windows/RunningMark.h"

namespace {

std::wstring Wide(const QString& text) { return text.toStdWString(); }

// Whether a mutex of that name exists (held by anyone).
bool MutexExists(const std::wstring& name) {
  const HANDLE mutex = OpenMutexW(SYNCHRONIZE, FALSE, name.c_str());
  if (mutex == nullptr) return GetLastError() == ERROR_ACCESS_DENIED;
  CloseHandle(mutex);
  return true;
}

}  // namespace

class tst_RunningMark : public QObject {
  Q_OBJECT

 private slots:
  void nameOfAFolder_data();
  void nameOfAFolder();
  void shortAndLongPathsNameTheSameMark();
  void thisProgramHoldsTheMarkOfItsFolder();
};

void tst_RunningMark::nameOfAFolder_data() {
  // clang-format off
  QTest::addColumn<QString>("folder");
  QTest::addColumn<QString>("name");
  QTest::newRow("lower case, / for \\")
      << R"(C:\Users\Ana\AppData\Local\Programs\Hadrel-Seekwell)"
      << "Global\\Hadrel-Seekwell:c:/users/ana/appdata/local/programs/hadrel-seekwell";
  QTest::newRow("a trailing backslash goes")
      << R"(C:\Tools\Seekwell\)" << "Global\\Hadrel-Seekwell:c:/tools/seekwell";
  QTest::newRow("a drive's root keeps its backslash")
      << R"(D:\)" << "Global\\Hadrel-Seekwell:d:/";
  QTest::newRow("the long-path prefix goes")
      << R"(\\?\C:\Tools\Seekwell)" << "Global\\Hadrel-Seekwell:c:/tools/seekwell";
  QTest::newRow("a share through the long-path prefix is the share")
      << R"(\\?\UNC\Server\Apps\Seekwell)" << "Global\\Hadrel-Seekwell://server/apps/seekwell";
  QTest::newRow("a share")
      << R"(\\Server\Apps\Seekwell)" << "Global\\Hadrel-Seekwell://server/apps/seekwell";
  // clang-format on
}

void tst_RunningMark::nameOfAFolder() {
  QFETCH(QString, folder);
  QFETCH(QString, name);
  QCOMPARE(QString::fromStdWString(RunningMark::NameForFolder(Wide(folder))), name);
}

// A folder that exists, named by its 8.3 short path, an upper-case spelling or its long path:
// one mark.
void tst_RunningMark::shortAndLongPathsNameTheSameMark() {
  QTemporaryDir base;
  QVERIFY(base.isValid());
  const QString folder = QDir::toNativeSeparators(base.filePath("A folder with a long name"));
  QVERIFY(QDir().mkpath(folder));
  wchar_t shortPath[MAX_PATH] = {};
  const DWORD length = GetShortPathNameW(Wide(folder).c_str(), shortPath, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) QSKIP("the file system gives no short names");
  const QString shortFolder = QString::fromWCharArray(shortPath, int(length));
  QVERIFY2(shortFolder != folder, qPrintable(shortFolder));
  const std::wstring mark = RunningMark::NameForFolder(Wide(folder));
  QCOMPARE(RunningMark::NameForFolder(Wide(shortFolder)), mark);
  QCOMPARE(RunningMark::NameForFolder(Wide(folder.toUpper())), mark);
}

void tst_RunningMark::thisProgramHoldsTheMarkOfItsFolder() {
  const QString folder = QDir::toNativeSeparators(QCoreApplication::applicationDirPath());
  const std::wstring mark = RunningMark::NameForFolder(Wide(folder));
  const std::wstring otherMark = RunningMark::NameForFolder(Wide(folder + "-elsewhere"));
  QVERIFY(!MutexExists(mark));
  RunningMark::HoldForThisProgram();
  QVERIFY(MutexExists(mark));
  QVERIFY(!MutexExists(otherMark));
}

QTEST_GUILESS_MAIN(tst_RunningMark)
#include "tst_runningmark.moc"
