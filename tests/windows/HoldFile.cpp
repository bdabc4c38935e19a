// Holds a file open as a reader that shares it with readers alone (neither FILE_SHARE_WRITE nor
// FILE_SHARE_DELETE), as an antivirus scan or a viewer may: while it holds the file, Windows
// refuses to overwrite, replace or delete it. Prints "held" once it holds it and keeps it until
// ended.
//   hold-file.exe PATH
#include <windows.h>

#include <cstdio>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: hold-file PATH\n", stderr);
    return 2;
  }
  const HANDLE file =
      CreateFileA(argv[1], GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    std::fprintf(stderr, "hold-file: %s: error %lu\n", argv[1], GetLastError());
    return 1;
  }
  std::puts("held");
  std::fflush(stdout);
  Sleep(INFINITE);
  return 0;
}
