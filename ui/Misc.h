// The one desktop-shell operation of the program.
#pragma once

#include <QString>
#include <functional>

class TMisc {
 public:
  TMisc() = delete;

  // Asks the desktop to open `sCommand` (a URL) with the user's default handler (Windows:
  // ShellExecuteW). Whether that works is not watched: failures are silent.
  static void Open(const QString& sCommand);

  // Where Qt's URL handlers cannot see the request (Windows hands it to the shell directly), tests
  // install a hook that takes it instead of the shell; an empty function removes it. The program
  // installs none.
  using OpenHook = std::function<void(const QString& url)>;
  static void SetOpenHook(OpenHook hook);
};
