#include "BroadcastInterfaces.h"

#include <algorithm>
#include <ifaddrs.h>
#include <net/if.h>
#include <sys/socket.h>

std::vector<TBroadcastInterface> BroadcastInterfaces() {
  std::vector<TBroadcastInterface> found;
  ifaddrs* all = nullptr;
  if (::getifaddrs(&all) != 0) return found;
  for (const ifaddrs* a = all; a != nullptr; a = a->ifa_next) {
    if (a->ifa_addr == nullptr || a->ifa_addr->sa_family != AF_INET) continue;
    const unsigned flags = a->ifa_flags;
    if ((flags & IFF_UP) == 0 || (flags & IFF_BROADCAST) == 0 || (flags & IFF_LOOPBACK) != 0)
      continue;
    // An address with a label ("eth0:1") belongs to the interface named before the colon.
    std::string name = a->ifa_name;
    if (const auto colon = name.find(':'); colon != std::string::npos) name.resize(colon);
    const unsigned index = ::if_nametoindex(name.c_str());
    if (index == 0) continue;
    const bool listed = std::any_of(found.begin(), found.end(), [&](const TBroadcastInterface& i) {
      return i.index == index;
    });
    if (!listed) found.push_back({index, std::move(name)});
  }
  ::freeifaddrs(all);
  return found;
}
