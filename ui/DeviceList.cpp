#include "DeviceList.h"

QString EntryLabel(const DiscoveryReply& reply) {
  const QString product = reply.productLine == ProductLine::VoiceController
                              ? QStringLiteral("Hadrel-Parlino")
                              : QStringLiteral("Hadrel-Pandeck");
  QString label = QString::fromStdU16String(reply.peerIP) + QStringLiteral(" [") + product;
  if (!reply.version.empty()) label += u' ' + QString::fromStdU16String(reply.version);
  return label + u']';
}

QString DeviceUrl(const QString& label) {
  const qsizetype end = label.indexOf(QStringLiteral(" ["));
  const QString address = end < 0 ? QString() : label.left(end);
  const QString host = address.contains(u':') ? u'[' + address + u']' : address;
  return QStringLiteral("http://") + host + u'/';
}
