#include "ui/DeviceList.h"

QString EntryLabel(const DiscoveryReply& reply) {
  const QStringView product = reply.productLine == ProductLine::VoiceController
                                  ? QStringView(u"Hadrel-Parlino")
                                  : QStringView(u"Hadrel-Pandeck");
  const QStringView address(reply.peerIP);
  const QStringView version(reply.version);
  // One allocation: a site's worth of replies is labelled in a row.
  QString label;
  label.reserve(address.size() + 2 + product.size() + 1 + version.size() + 1);
  label.append(address).append(u" [").append(product);
  if (!version.isEmpty()) label.append(u' ').append(version);
  return label.append(u']');
}

QString DeviceUrl(const QString& label) {
  const qsizetype end = label.indexOf(QStringLiteral(" ["));
  const QString address = end < 0 ? QString() : label.left(end);
  const QString host = address.contains(u':') ? u'[' + address + u']' : address;
  return QStringLiteral("http://") + host + u'/';
}
