#include "PrivateNetns.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

bool InPrivateNetworkNamespace() {
  // tools/lan/netns-run and tools/lan/lan mark the namespaces they make with its identity; this
  // also works where PID 1's namespace cannot be read (a container whose PID 1 is not dumpable).
  if (const char* marked = std::getenv("SEEKWELL_PRIVATE_NETNS")) {
    char own[64] = {};
    const ssize_t n = ::readlink("/proc/self/ns/net", own, sizeof own - 1);
    if (n > 0 && std::strcmp(own, marked) == 0) return true;
  }
  struct stat own {}, init {};
  if (::stat("/proc/self/ns/net", &own) != 0) return false;
  // PID 1's namespace is the machine's own; when it cannot be read, assume we share it.
  if (::stat("/proc/1/ns/net", &init) != 0) return false;
  return own.st_ino != init.st_ino || own.st_dev != init.st_dev;
}

void RequirePrivateNetworkNamespace() {
  if (InPrivateNetworkNamespace()) return;
  std::fprintf(stderr,
               "refusing to run: this program binds the discovery port and broadcasts; run it "
               "through tools/lan/netns-run so that it stays inside a private network namespace\n");
  std::exit(77);
}
