#include "ui/looks/platform/LookFonts.h"

// Windows has Arial throughout and "Segoe UI" from Vista on; before that, and under Wine, the
// desktop's own sans-serif faces ("Tahoma", "Microsoft Sans Serif") stand in.
std::vector<std::pair<QString, QStringList>> LookFontSubstitutes() {
  return {{QStringLiteral("Arial"),
           {QStringLiteral("Liberation Sans"), QStringLiteral("Arimo"), QStringLiteral("Tahoma"),
            QStringLiteral("Microsoft Sans Serif")}},
          {QStringLiteral("Segoe UI"),
           {QStringLiteral("Tahoma"), QStringLiteral("Microsoft Sans Serif"),
            QStringLiteral("Selawik"), QStringLiteral("Arial")}}};
}
