// Guard for tests and benchmarks that bind sockets or send datagrams: they must run inside a
// private network namespace (tools/lan/netns-run), never in the machine's own.
#pragma once

#include "tools/lan/PrivateNetworkNamespace.h"  // InPrivateNetworkNamespace()

// Aborts the process with a message and the status 77 (a skip for CTest) unless
// InPrivateNetworkNamespace().
void RequirePrivateNetworkNamespace();
