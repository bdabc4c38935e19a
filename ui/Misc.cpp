#include "Misc.h"

#include <QDesktopServices>
#include <QUrl>

void TMisc::Open(const QString& sCommand) {
  QDesktopServices::openUrl(QUrl(sCommand, QUrl::TolerantMode));
}
