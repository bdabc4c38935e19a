#include "platform/LookFonts.h"

// Windows has Arial throughout and "Segoe UI" from Vista on; before that, and under Wine, the
// desktop's own sans-serif faces stand in ("Tahoma" is what the window framework takes there).
std::vector<std::pair<QString, QStringList>> LookFontSubstitutes() {
  return {{QStringLiteral("Arial"),
           {QStringLiteral("Liberation Sans"), QStringLiteral("Arimo"), QStringLiteral("Tahoma"),
            QStringLiteral("Microsoft Sans Serif")}},
          {QStringLiteral("Segoe UI"),
           {QStringLiteral("Tahoma"), QStringLiteral("Microsoft Sans Serif"),
            QStringLiteral("Selawik"), QStringLiteral("Arial")}}};
}
