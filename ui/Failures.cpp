#include "Failures.h"

#include <utility>

#include "IdExceptions.h"

namespace {

// One link of a chain of nested failures: its kind, message, address and what it wraps.
struct Link {
  QString kind;
  QString message;
  std::uintptr_t address = 0;
  std::exception_ptr inner;
};

Link Inspect(const std::exception_ptr& failure) {
  TFailureFacts facts = InspectFailure(failure);
  return Link{QString::fromStdString(facts.kind), QString::fromStdU16String(facts.message),
              facts.address, std::move(facts.inner)};
}

}  // namespace

TFailure DescribeFailure(std::exception_ptr failure) {
  TFailure result;
  if (!failure) return result;
  const Link outer = Inspect(failure);
  result.kind = outer.kind;
  result.message = outer.message;
  result.address = outer.address;
  result.innermostMessage = outer.message;
  for (std::exception_ptr inner = outer.inner; inner;) {
    const Link link = Inspect(inner);
    if (!link.message.isEmpty()) result.innermostMessage = link.message;
    inner = link.inner;
  }
  return result;
}

QString ErrorBoxText(const QString& message) {
  if (!message.isEmpty() && message.back().unicode() > u'.') return message + u'.';
  return message;
}

QString ApplicationErrorText(const TFailure& failure, const QString& moduleName) {
  QString message = failure.message;
  if (!message.isEmpty() && !message.endsWith(u'.')) message += u'.';
  const QString address =
      QStringLiteral("%1").arg(quint64(failure.address), 8, 16, QLatin1Char('0')).toUpper();
  return QStringLiteral("Exception ") + failure.kind + QStringLiteral(" in module ") + moduleName +
         QStringLiteral(" at ") + address + QStringLiteral(".\r\n") + message +
         QStringLiteral("\r\n");
}
