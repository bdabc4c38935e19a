#include "tools/lan/PrivateNetworkNamespace.h"

#include <cstdlib>
#include <cstring>

#ifdef _WIN32

#include <windows.h>

// A Windows program cannot see network namespaces. The project's Windows tests run under Wine,
// started by tools/windows/wine-run inside a namespace that netns-run made: that script checks the
// namespace and passes the mark on. A Windows program counts as inside one only with the mark and
// under Wine; on Windows itself it never does, and refuses to touch a socket.
bool InPrivateNetworkNamespace() {
  const char* marked = std::getenv(PrivateNetnsVariable);
  if (marked == nullptr || std::strncmp(marked, "net:[", 5) != 0) return false;
  const HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr && ::GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

#else

#include <sys/stat.h>
#include <unistd.h>

bool InPrivateNetworkNamespace() {
  // The mark also works where PID 1's namespace cannot be read (a container whose PID 1 is not
  // dumpable); it counts only for the namespace it names, not for one a child makes later.
  if (const char* marked = std::getenv(PrivateNetnsVariable)) {
    char own[64] = {};
    const ssize_t n = ::readlink("/proc/self/ns/net", own, sizeof own - 1);
    if (n > 0 && std::strcmp(own, marked) == 0) return true;
  }
  struct stat own = {}, init = {};
  if (::stat("/proc/self/ns/net", &own) != 0) return false;
  if (::stat("/proc/1/ns/net", &init) != 0) return false;
  return own.st_ino != init.st_ino || own.st_dev != init.st_dev;
}

#endif
