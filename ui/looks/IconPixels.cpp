// Build step: turns one of the program icon's PNGs into its pixels as the window takes them, so
// that the program does not decode PNGs (and load the toolkit's image format plugins) before its
// first frame. The output is the image in QImage::Format_ARGB32_Premultiplied, row after row with
// no padding, in the build machine's byte order; ProgramIcon reads it back at the size given.
//
//   seekwell_icon_pixels INPUT.png SIZE OUTPUT
#include <QFile>
#include <QImage>
#include <QString>

#include <cstdio>

int main(int argc, char* argv[]) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: seekwell_icon_pixels INPUT.png SIZE OUTPUT\n");
    return 2;
  }
  const QString input = QString::fromLocal8Bit(argv[1]);
  const int size = QByteArray(argv[2]).toInt();
  QImage image(input, "PNG");
  if (image.isNull()) {
    std::fprintf(stderr, "seekwell_icon_pixels: cannot read %s\n", argv[1]);
    return 1;
  }
  if (image.size() != QSize(size, size)) {
    std::fprintf(stderr, "seekwell_icon_pixels: %s is %d x %d, not %d x %d\n", argv[1],
                 image.width(), image.height(), size, size);
    return 1;
  }
  image = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
  QFile output(QString::fromLocal8Bit(argv[3]));
  if (!output.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
    std::fprintf(stderr, "seekwell_icon_pixels: cannot write %s\n", argv[3]);
    return 1;
  }
  const qsizetype rowBytes = qsizetype(size) * 4;
  for (int y = 0; y < size; ++y) {
    if (output.write(reinterpret_cast<const char*>(image.constScanLine(y)), rowBytes) != rowBytes) {
      std::fprintf(stderr, "seekwell_icon_pixels: cannot write %s\n", argv[3]);
      return 1;
    }
  }
  return output.flush() ? 0 : 1;
}
