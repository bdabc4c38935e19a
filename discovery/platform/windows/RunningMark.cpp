#include "discovery/platform/windows/RunningMark.h"

#include <windows.h>

#include <algorithm>

namespace RunningMark {

namespace {

std::wstring LongPath(const std::wstring& path) {
  const DWORD needed = ::GetLongPathNameW(path.c_str(), nullptr, 0);
  if (needed == 0) return path;  // the folder does not exist (yet): as given
  std::wstring long_path(needed, L'\0');
  const DWORD written = ::GetLongPathNameW(path.c_str(), long_path.data(), needed);
  if (written == 0 || written >= needed) return path;
  long_path.resize(written);
  return long_path;
}

}  // namespace

std::wstring NameForFolder(std::wstring_view folder) {
  std::wstring path = LongPath(std::wstring(folder));
  if (path.starts_with(L"\\\\?\\UNC\\"))
    path = L"\\\\" + path.substr(8);
  else if (path.starts_with(L"\\\\?\\"))
    path.erase(0, 4);
  while (path.size() > 3 && path.back() == L'\\') path.pop_back();
  std::wstring lower(path.size(), L'\0');
  if (!path.empty()) {
    const int length =
        ::LCMapStringW(LOCALE_INVARIANT, LCMAP_LOWERCASE, path.c_str(),
                       static_cast<int>(path.size()), lower.data(), static_cast<int>(lower.size()));
    lower.resize(length > 0 ? static_cast<std::size_t>(length) : 0);
    if (length <= 0) lower = path;
  }
  std::replace(lower.begin(), lower.end(), L'\\', L'/');
  return L"Global\\Hadrel-Seekwell:" + lower;
}

void HoldForThisProgram() noexcept {
  try {
    std::wstring file(MAX_PATH, L'\0');
    for (;;) {
      const DWORD written =
          ::GetModuleFileNameW(nullptr, file.data(), static_cast<DWORD>(file.size()));
      if (written == 0) return;
      if (written < file.size()) {
        file.resize(written);
        break;
      }
      file.resize(file.size() * 2);
    }
    const std::size_t slash = file.find_last_of(L"\\/");
    if (slash == std::wstring::npos) return;
    // Held, never closed: the system closes it with the process.
    ::CreateMutexW(nullptr, FALSE, NameForFolder(std::wstring_view(file).substr(0, slash)).c_str());
  } catch (...) {
    // Out of memory for a path: the program runs without its mark.
  }
}

}  // namespace RunningMark
