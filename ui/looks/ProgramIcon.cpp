#include "ProgramIcon.h"

#include <QString>

#include "SeekwellConfig.h"

QIcon ProgramIcon() {
  QIcon icon;
  for (int size : SeekwellConfig::IconSizes)
    icon.addFile(QStringLiteral(":/icons/hadrel-seekwell-%1.png").arg(size), QSize(size, size));
  return icon;
}
