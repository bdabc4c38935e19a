// Where hadrel-seekwell-scan's records go: a stream whose failures are caught (a full disk, a pipe
// nobody reads), and a file replaced whole. No socket.
#include <QtTest>

#include <cerrno>
#include <csignal>
#include <cstdio>

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "scan/Output.h"
#include "scan/ScanSystem.h"

using scan::CheckedStream;

namespace {

QStringList FilesIn(const QString& folder) {
  return QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
}

}  // namespace

class tst_ScanOutput : public QObject {
  Q_OBJECT

 private slots:
  void writesThrough();
  void fullDisk();
  void readerGone();
  void closeOnce();
  void replaceFile();
  void replaceFileFails();
};

void tst_ScanOutput::writesThrough() {
  QTemporaryDir folder;
  const QByteArray path = folder.filePath("out").toLocal8Bit();
  std::FILE* file = std::fopen(path.constData(), "wb");
  QVERIFY(file);
  CheckedStream stream(file, "the file");
  QVERIFY(stream.Write("one\n"));
  // Written through at once: another reader sees it before the stream is closed.
  QFile reader(QString::fromLocal8Bit(path));
  QVERIFY(reader.open(QIODevice::ReadOnly));
  QCOMPARE(reader.readAll(), QByteArray("one\n"));
  QVERIFY(stream.Write(""));
  QVERIFY(stream.Write("two\n"));
  QVERIFY(stream.Close());
  QVERIFY(!stream.Failed());
  QCOMPARE(QString::fromStdString(stream.Failure()), QString());
  reader.seek(0);
  QCOMPARE(reader.readAll(), QByteArray("one\ntwo\n"));
}

void tst_ScanOutput::fullDisk() {
#ifdef _WIN32
  QSKIP("/dev/full is a Linux device");
#else
  std::FILE* full = std::fopen("/dev/full", "wb");
  if (full == nullptr) QSKIP("no /dev/full here");
  CheckedStream stream(full, "standard output");
  QVERIFY(!stream.Write("192.0.2.20 [Hadrel-Parlino 1.0.4]\n"));
  QVERIFY(stream.Failed());
  QVERIFY(!stream.ReaderGone());
  QCOMPARE(QString::fromStdString(stream.Failure()),
           QString("cannot write to standard output: ") + std::strerror(ENOSPC));
  // One failure, kept: nothing more is taken, and the message stays the first one.
  QVERIFY(!stream.Write("more\n"));
  QVERIFY(!stream.Close());
  QCOMPARE(QString::fromStdString(stream.Failure()),
           QString("cannot write to standard output: ") + std::strerror(ENOSPC));
#endif
}

void tst_ScanOutput::readerGone() {
#ifdef _WIN32
  QSKIP("POSIX pipes");
#else
  int ends[2];
  QCOMPARE(::pipe(ends), 0);
  ::close(ends[0]);
  // As when the program was started with SIGPIPE ignored: the write fails with EPIPE.
  const auto previous = std::signal(SIGPIPE, SIG_IGN);
  std::FILE* writer = ::fdopen(ends[1], "wb");
  QVERIFY(writer);
  CheckedStream stream(writer, "standard output");
  QVERIFY(!stream.Write("x\n"));
  std::signal(SIGPIPE, previous);
  QVERIFY(stream.Failed());
  QVERIFY(stream.ReaderGone());
  stream.Close();
#endif
}

void tst_ScanOutput::closeOnce() {
  QTemporaryDir folder;
  std::FILE* file = std::fopen(folder.filePath("out").toLocal8Bit().constData(), "wb");
  QVERIFY(file);
  CheckedStream stream(file, "the file");
  QVERIFY(stream.Write("a"));
  QVERIFY(stream.Close());
  QVERIFY(stream.Close());         // closed already: nothing to do, nothing failed
  QVERIFY(!stream.Write("more"));  // a closed stream takes nothing
}

void tst_ScanOutput::replaceFile() {
  QTemporaryDir folder;
  const QString path = folder.filePath("devices.prom");
  const std::string name = path.toLocal8Bit().toStdString();
  QCOMPARE(ScanSystem::ReplaceWhole(name, "first\n"), std::optional<std::string>());
  QFile file(path);
  QVERIFY(file.open(QIODevice::ReadOnly));
  QCOMPARE(file.readAll(), QByteArray("first\n"));
#ifndef _WIN32
  // A reader of the old file keeps reading the old file whole: the new one comes under the name,
  // it is not written into the old. (Windows refuses to replace a file that a reader holds open
  // without FILE_SHARE_DELETE, as Qt opens it: there the reader closes it first.)
  QVERIFY(file.seek(0));
  QCOMPARE(ScanSystem::ReplaceWhole(name, std::string(100000, 'x')), std::optional<std::string>());
  QCOMPARE(file.readAll(), QByteArray("first\n"));
  file.close();
#else
  file.close();
  QCOMPARE(ScanSystem::ReplaceWhole(name, std::string(100000, 'x')), std::optional<std::string>());
#endif
  QVERIFY(file.open(QIODevice::ReadOnly));
  QCOMPARE(file.readAll(), QByteArray(100000, 'x'));
  file.close();
  QCOMPARE(ScanSystem::ReplaceWhole(name, ""), std::optional<std::string>());
  QCOMPARE(QFileInfo(path).size(), 0);
  // Nothing else is left in the folder.
  QCOMPARE(FilesIn(folder.path()), QStringList{"devices.prom"});
#ifndef _WIN32
  // The permissions a new file gets (0666 less the umask), not the temporary file's 0600.
  const mode_t mask = ::umask(022);
  QCOMPARE(ScanSystem::ReplaceWhole(name, "x"), std::optional<std::string>());
  ::umask(mask);
  struct stat info {};
  QCOMPARE(::stat(name.c_str(), &info), 0);
  QCOMPARE(info.st_mode & 0777, static_cast<mode_t>(0666 & ~mask));
#endif
}

void tst_ScanOutput::replaceFileFails() {
  QTemporaryDir folder;
  const std::string missing = folder.filePath("no-such-folder/devices.prom").toStdString();
  const std::optional<std::string> why = ScanSystem::ReplaceWhole(missing, "x");
  QVERIFY(why);
  QVERIFY2(!why->empty(), "no reason given");
#ifndef _WIN32
  QCOMPARE(QString::fromStdString(*why), QString(std::strerror(ENOENT)));
#endif
  // A folder in the file's place: the rename fails, and the temporary file is gone again.
  QVERIFY(QDir(folder.path()).mkdir("taken"));
  QVERIFY(QFile(folder.filePath("taken/inside")).open(QIODevice::WriteOnly));
  QVERIFY(ScanSystem::ReplaceWhole(folder.filePath("taken").toStdString(), "x"));
  QCOMPARE(FilesIn(folder.path()), QStringList());
}

QTEST_GUILESS_MAIN(tst_ScanOutput)
#include "tst_scanoutput.moc"
