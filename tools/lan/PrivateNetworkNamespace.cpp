#include "PrivateNetworkNamespace.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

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
