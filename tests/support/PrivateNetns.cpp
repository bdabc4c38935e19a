/*
 * Returns only inside a private network namespace and otherwise ends the process, so it must run
 * before any socket is bound.
 */
#include "tests/support/PrivateNetns.h"

#include <cstdio>
#include <cstdlib>

void RequirePrivateNetworkNamespace() {
  if (InPrivateNetworkNamespace()) return;
  std::fprintf(stderr,
               "refusing to run: this program binds the discovery port and broadcasts; run it "
               "through tools/lan/netns-run so that it stays inside a private network namespace\n");
  std::exit(77);
}
