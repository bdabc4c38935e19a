// The network interfaces that a limited broadcast is sent out of.
#pragma once

#include <string>
#include <vector>

struct TBroadcastInterface {
  unsigned index = 0;  // the kernel's interface index
  std::string name;
};

// Every IPv4 interface that is up, can broadcast, holds an IPv4 address and is not the loopback,
// once each, in the order the system lists them. Read afresh at every call, so an interface that
// came up since the last call is in the list. Empty when the system cannot list its interfaces.
std::vector<TBroadcastInterface> BroadcastInterfaces();
