#include "PrivateNetns.h"

#include <cstdio>
#include <cstdlib>
#include <sys/stat.h>

bool InPrivateNetworkNamespace() {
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
