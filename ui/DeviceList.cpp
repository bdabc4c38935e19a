#include "ui/DeviceList.h"

#include "discovery/Address.h"
#include "discovery/EntryLabel.h"

QString DeviceUrl(const QString& label) {
  const QStringView view(label);
  const std::u16string_view text(view.utf16(), std::size_t(view.size()));
  return QString::fromStdU16String(PageUrl(EntryLabelAddress(text)));
}
