// The scan program's text output is the window's label: the same replies, handed to the real
// window's reply handler and to the scan's text records, give the same line, with only the scan's
// escapes of control characters and backslashes between them; and both pages name the same device.
// Runs in a private network namespace: the window binds the discovery port and broadcasts as it is
// created.
#include <QTest>
#include <QUrl>
#include <memory>
#include <optional>

#include "discovery/DiscoveryMessages.h"
#include "scan/ScanRecords.h"
#include "tests/support/PrivateNetns.h"
#include "tests/ui/UiTestSupport.h"

namespace {

// The label as the scan's text output documents it: backslash, line feed, carriage return and tab
// as \\ \n \r \t, any other C0 control character and DEL as \xHH (upper-case digits), the rest as
// it is.
QString Escaped(const QString& label) {
  QString text;
  for (const QChar c : label) {
    switch (c.unicode()) {
      case u'\\': text += QStringLiteral("\\\\"); break;
      case u'\n': text += QStringLiteral("\\n"); break;
      case u'\r': text += QStringLiteral("\\r"); break;
      case u'\t': text += QStringLiteral("\\t"); break;
      default:
        if (c.unicode() < 0x20 || c.unicode() == 0x7F)
          text += QStringLiteral("\\x") +
                  QStringLiteral("%1").arg(c.unicode(), 2, 16, QChar(u'0')).toUpper();
        else
          text += c;
    }
  }
  return text;
}

}  // namespace

class tst_ScanLabels : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase();
  void cleanupTestCase();
  void init();

  void scanLineIsTheWindowsLabel_data();
  void scanLineIsTheWindowsLabel();

 private:
  std::unique_ptr<THadrelPandeckSeekwell> window;
};

void tst_ScanLabels::initTestCase() {
  RequirePrivateNetworkNamespace();
  window = std::make_unique<THadrelPandeckSeekwell>(TApplication::Instance()->PostedCalls());
  window->show();
  QVERIFY(QTest::qWaitForWindowExposed(window.get()));
}

void tst_ScanLabels::cleanupTestCase() { window.reset(); }

void tst_ScanLabels::init() { window->ListBox1->Items().Clear(); }

void tst_ScanLabels::scanLineIsTheWindowsLabel_data() {
  QTest::addColumn<QByteArray>("datagram");
  QTest::addColumn<QString>("peer");
  QTest::addColumn<bool>("plain");  // holds no character the scan escapes: the line is the label
  // clang-format off
  QTest::newRow("voice controller with version")
      << QByteArray("Here I am\nPN 1.0.4\n") << "192.0.2.20" << true;
  QTest::newRow("touch panel without version") << QByteArray("Here I am") << "192.0.2.21" << true;
  QTest::newRow("touch panel with its number and a version")
      << QByteArray("Here I am # 12\nXY 2.0") << "192.0.2.22" << true;
  QTest::newRow("voice controller without version")
      << QByteArray("Here I am\nPN ") << "192.0.2.23" << true;
  QTest::newRow("version with brackets") << QByteArray("Here I am\nPN 2.0 [beta]") << "192.0.2.24"
                                         << true;
  QTest::newRow("markup and mnemonics") << QByteArray("Here I am\nPN <b>&x</b>") << "192.0.2.25"
                                        << true;
  QTest::newRow("bytes above 0x7F, one replacement character each")
      << QByteArray("Here I am\nPN 1.0\xC3\xA9") << "192.0.2.26" << true;
  QTest::newRow("carriage return, NUL and bytes above 0x7F")
      << QByteArray("Here I am\r\nPN 1.0\r\0\xC3\xA9\n", 21) << "192.0.2.27" << false;
  QTest::newRow("tab, terminal escape, backslash and DEL")
      << QByteArray("Here I am\nPN 1.0\t\x1b[31m\\x\x7f") << "192.0.2.28" << false;
  QTest::newRow("sender over IPv6") << QByteArray("Here I am\nPN 3.1") << "FD00:0:0:0:0:0:0:20"
                                    << true;
  QTest::newRow("link-local sender") << QByteArray("Here I am") << "FE80:0:0:0:0:0:0:1" << true;
  QTest::newRow("IPv4-mapped sender") << QByteArray("Here I am\nPN 1.0")
                                      << "0:0:0:0:0:FFFF:C000:214" << true;
  // clang-format on
}

void tst_ScanLabels::scanLineIsTheWindowsLabel() {
  QFETCH(QByteArray, datagram);
  QFETCH(QString, peer);
  QFETCH(bool, plain);
  const TIdBytes data(datagram.begin(), datagram.end());

  HandReply(*window, data, peer.toStdU16String());
  TListBox& list = *window->ListBox1;
  QCOMPARE(list.Count(), 1);
  const QString label = list.Items().Item(0)->Text();

  const std::optional<DiscoveryReply> reply = ParseDiscoveryReply(data, peer.toStdU16String());
  QVERIFY(reply);
  scan::Record record;
  record.reply = *reply;
  const std::string line = scan::RecordFormat(scan::OutputFormat::Text, false).Format(record);
  const QString scanned = QString::fromUtf8(line.data(), qsizetype(line.size()));

  QCOMPARE(scanned, Escaped(label) + u'\n');
  if (plain) QCOMPARE(scanned, label + u'\n');
  // The window opens the page in its own form of the address, the scan prints the standard form:
  // both name the same host.
  const QUrl windowPage(DeviceUrl(label));
  const QUrl scanPage(QString::fromStdString(scan::DeviceUrl(reply->peerIP)));
  QVERIFY2(windowPage.isValid(), qPrintable(windowPage.errorString()));
  QCOMPARE(windowPage.host(), scanPage.host());
}

SEEKWELL_UI_TEST_MAIN(tst_ScanLabels)
#include "tst_scanlabels.moc"
