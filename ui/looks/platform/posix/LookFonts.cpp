#include "ui/looks/platform/LookFonts.h"

// Metric-compatible or similar faces that Linux desktops carry.
std::vector<std::pair<QString, QStringList>> LookFontSubstitutes() {
  return {{QStringLiteral("Arial"),
           {QStringLiteral("Liberation Sans"), QStringLiteral("Arimo"), QStringLiteral("Helvetica"),
            QStringLiteral("DejaVu Sans")}},
          {QStringLiteral("Segoe UI"),
           {QStringLiteral("Selawik"), QStringLiteral("Open Sans"), QStringLiteral("Noto Sans"),
            QStringLiteral("Liberation Sans"), QStringLiteral("DejaVu Sans")}}};
}
