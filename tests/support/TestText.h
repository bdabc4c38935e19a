// Text and bytes in the tests: QByteArray and QString on the tests' side, the program's TIdBytes
// and UTF-16 strings on the other. UTF-16 text needs no helper: QString::fromStdU16String and
// QString::toStdU16String convert it.
#pragma once

#include <QByteArray>
#include <QByteArrayView>

#include "discovery/TextConversion.h"

// The bytes of `data` as the program holds a datagram (a copy; stops at a literal's first NUL).
inline TIdBytes Bytes(QByteArrayView data) {
  const auto* first = reinterpret_cast<const std::uint8_t*>(data.data());
  return TIdBytes(first, first + data.size());
}

// A datagram the program holds, as a QByteArray (a copy).
inline QByteArray ToQByteArray(const TIdBytes& bytes) {
  return QByteArray(reinterpret_cast<const char*>(bytes.data()),
                    static_cast<qsizetype>(bytes.size()));
}
