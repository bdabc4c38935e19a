// Stands in for Windows' netsh.exe in the MSI test's Wine prefix: appends its command line, as
// Windows hands it to the program, to C:\netsh-calls.txt (UTF-16, one line a call) and exits with
// 0. The test reads back what the package's custom actions asked of netsh.
// clang-format off
#include <windows.h>
// clang-format on

int main() {
  const wchar_t* line = GetCommandLineW();
  HANDLE file = CreateFileW(L"C:\\netsh-calls.txt", FILE_APPEND_DATA, FILE_SHARE_READ, nullptr,
                            OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return 1;
  DWORD written = 0;
  const DWORD size = static_cast<DWORD>(lstrlenW(line) * sizeof(wchar_t));
  const bool ok = WriteFile(file, line, size, &written, nullptr) && written == size &&
                  WriteFile(file, L"\r\n", 2 * sizeof(wchar_t), &written, nullptr);
  CloseHandle(file);
  return ok ? 0 : 1;
}
