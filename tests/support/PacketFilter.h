// A table of the network namespace's own packet filter (nftables, through nft(8)) with one output
// chain, for tests that make the system drop or refuse datagrams they send. Tests run inside a
// private network namespace (tools/lan/netns-run): the table exists only there and goes with it.
#pragma once

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QString>
#include <QStringList>

// The table `name` of the inet family: named counters, and an output chain "out" (filter hook,
// priority 0, everything accepted that no rule stops) holding `rules`, one rule each. Made when
// constructed, deleted when destroyed.
class PacketFilter {
 public:
  PacketFilter(const QString& name, const QStringList& counters, const QStringList& rules)
      : name_(name) {
    QString script = QStringLiteral("table inet %1 {\n").arg(name);
    for (const QString& counter : counters)
      script += QStringLiteral("  counter %1 { }\n").arg(counter);
    script += QStringLiteral(
        "  chain out {\n"
        "    type filter hook output priority filter; policy accept;\n");
    for (const QString& rule : rules) script += QStringLiteral("    ") + rule + QLatin1Char('\n');
    script += QStringLiteral("  }\n}\n");
    made_ = Nft({QStringLiteral("-f"), QStringLiteral("-")}, script.toLatin1());
  }
  ~PacketFilter() {
    if (made_)
      Nft({QStringLiteral("delete"), QStringLiteral("table"), QStringLiteral("inet"), name_});
  }
  PacketFilter(const PacketFilter&) = delete;
  PacketFilter& operator=(const PacketFilter&) = delete;

  bool Made() const noexcept { return made_; }
  // Why the table or a reading of it failed: nft's own message.
  const QString& Error() const noexcept { return error_; }

  // The packets that counter `counter` counted; -1 when unknown.
  qint64 Packets(const QString& counter) {
    QByteArray out;
    if (!Nft({QStringLiteral("-j"), QStringLiteral("list"), QStringLiteral("counter"),
              QStringLiteral("inet"), name_, counter},
             {}, &out))
      return -1;
    for (const QJsonValue& item :
         QJsonDocument::fromJson(out).object().value(u"nftables").toArray()) {
      const QJsonObject found = item.toObject().value(u"counter").toObject();
      if (!found.isEmpty()) return found.value(u"packets").toInteger(-1);
    }
    return -1;
  }

 private:
  bool Nft(const QStringList& arguments, const QByteArray& input = {}, QByteArray* out = nullptr) {
    QProcess nft;
    nft.start(QStringLiteral("nft"), arguments);
    if (!nft.waitForStarted(10000)) {
      error_ = QStringLiteral("nft did not start (tools/setup-deps installs nftables): ") +
               nft.errorString();
      return false;
    }
    nft.write(input);
    nft.closeWriteChannel();
    if (!nft.waitForFinished(10000) || nft.exitStatus() != QProcess::NormalExit ||
        nft.exitCode() != 0) {
      error_ = QStringLiteral("nft %1 failed: %2")
                   .arg(arguments.join(QLatin1Char(' ')),
                        QString::fromLocal8Bit(nft.readAllStandardError()));
      return false;
    }
    if (out) *out = nft.readAllStandardOutput();
    return true;
  }

  QString name_;
  bool made_ = false;
  QString error_;
};
