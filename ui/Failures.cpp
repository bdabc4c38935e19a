#include "ui/Failures.h"

#include "discovery/FailureInspection.h"

TDisplayedFailure DescribeFailure(std::exception_ptr failure) {
  TDisplayedFailure result;
  if (!failure) return result;
  TFailureLink link = InspectFailure(failure);
  result.kind = QString::fromStdString(link.kind);
  result.message = QString::fromStdU16String(link.message);
  result.address = link.address;
  result.innermostMessage = result.message;
  for (std::exception_ptr inner = link.inner; inner; inner = link.inner) {
    link = InspectFailure(inner);
    if (!link.message.empty()) result.innermostMessage = QString::fromStdU16String(link.message);
  }
  return result;
}

QString ErrorBoxText(const QString& message) {
  if (!message.isEmpty() && message.back().unicode() > u'.') return message + u'.';
  return message;
}

QString ApplicationErrorText(const TDisplayedFailure& failure, const QString& moduleName) {
  QString message = failure.message;
  if (!message.isEmpty() && !message.endsWith(u'.')) message += u'.';
  const QString address =
      QStringLiteral("%1").arg(quint64(failure.address), 8, 16, QLatin1Char('0')).toUpper();
  return QStringLiteral("Exception ") + failure.kind + QStringLiteral(" in module ") + moduleName +
         QStringLiteral(" at ") + address + QStringLiteral(".\r\n") + message +
         QStringLiteral("\r\n");
}
