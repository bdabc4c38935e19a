// The one desktop-shell operation of the program.
#pragma once

#include <QString>

class TMisc {
 public:
  TMisc() = delete;

  // Asks the desktop to open `sCommand` (a URL) with the user's default handler. Whether that
  // works is not watched: failures are silent.
  static void Open(const QString& sCommand);
};
