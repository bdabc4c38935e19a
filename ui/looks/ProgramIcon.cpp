#include "ui/looks/ProgramIcon.h"

#include <QImage>
#include <QPixmap>
#include <QResource>
#include <QString>

#include <cstring>

#include "SeekwellConfig.h"

// The images are stored as the pixels the window takes (seekwell_icon_pixels turns the PNGs in
// data/icons into them while building): decoding the PNGs here would cost more than a tenth of the
// program's start-up, and reading them would make the toolkit load its image format plugins. The
// pixmaps share the pixels with the resource data, which lies in the program file for the whole
// run, so that the 350 KiB are neither copied nor given fresh pages: on virtual machines, whose
// page faults are dear, fresh pages cost more than the copying itself.
QIcon ProgramIcon() {
  QIcon icon;
  for (int size : SeekwellConfig::IconSizes) {
    const QResource pixels(QStringLiteral(":/icons/hadrel-seekwell-%1.argb").arg(size));
    const qsizetype rowBytes = qsizetype(size) * 4;
    if (!pixels.isValid() || pixels.compressionAlgorithm() != QResource::NoCompression ||
        pixels.size() != rowBytes * size)
      continue;
    const uchar* data = pixels.data();
    QImage image;
    if (reinterpret_cast<quintptr>(data) % alignof(quint32) == 0) {
      // Read-only over the resource: the pixmap never paints into it.
      image = QImage(data, size, size, rowBytes, QImage::Format_ARGB32_Premultiplied);
    } else {
      image = QImage(size, size, QImage::Format_ARGB32_Premultiplied);
      for (int y = 0; y < size; ++y)
        std::memcpy(image.scanLine(y), data + y * rowBytes, std::size_t(rowBytes));
    }
    icon.addPixmap(QPixmap::fromImage(std::move(image)));
  }
  return icon;
}
