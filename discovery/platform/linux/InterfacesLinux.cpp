// The interfaces and routes of a Linux system: getifaddrs() and the main routing table over
// rtnetlink.
#include "discovery/platform/SocketSystem.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <map>
#include <utility>

#include "discovery/platform/linux/Netlink.h"

namespace SocketSystem {

namespace {

std::uint32_t HostOrder(const sockaddr* address) {
  return ntohl(reinterpret_cast<const sockaddr_in*>(address)->sin_addr.s_addr);
}

}  // namespace

// Every interface getifaddrs() lists (an entry of its own per address family, and one per IPv4
// address), by index.
std::vector<TInterfaceState> InterfaceStates() {
  std::map<unsigned, TInterfaceState> byIndex;
  ifaddrs* all = nullptr;
  if (::getifaddrs(&all) != 0) return {};
  for (const ifaddrs* a = all; a != nullptr; a = a->ifa_next) {
    // An address with a label ("eth0:1") belongs to the interface named before the colon.
    std::string name = a->ifa_name;
    if (const auto colon = name.find(':'); colon != std::string::npos) name.resize(colon);
    const unsigned index = ::if_nametoindex(name.c_str());
    if (index == 0) continue;
    TInterfaceState& state = byIndex[index];
    if (state.index == 0) {
      const unsigned flags = a->ifa_flags;
      state.index = index;
      state.name = name;
      state.up = (flags & IFF_UP) != 0;
      state.running = (flags & IFF_RUNNING) != 0;
      state.broadcast = (flags & IFF_BROADCAST) != 0;
      state.loopback = (flags & IFF_LOOPBACK) != 0;
    }
    if (a->ifa_addr == nullptr || a->ifa_addr->sa_family != AF_INET) continue;
    const std::uint32_t netmask = a->ifa_netmask != nullptr && a->ifa_netmask->sa_family == AF_INET
                                      ? HostOrder(a->ifa_netmask)
                                      : ~std::uint32_t{0};
    state.addresses.push_back({index, name, HostOrder(a->ifa_addr), netmask});
  }
  ::freeifaddrs(all);
  std::vector<TInterfaceState> states;
  for (auto& [index, state] : byIndex) states.push_back(std::move(state));
  return states;
}

// The unicast routes of the main IPv4 table that lead through one interface, read over rtnetlink.
// Empty when the table cannot be read: the choice then falls back to the lowest index.
std::vector<TSubnetRoute> SubnetRoutes() {
  std::vector<TSubnetRoute> routes;
  const int fd = Netlink::OpenRoute();
  if (fd < 0) return routes;
  rtmsg request{};
  request.rtm_family = AF_INET;
  if (!Netlink::RequestDump(fd, RTM_GETROUTE, request)) {
    ::close(fd);
    return routes;
  }
  const auto take = [&routes](const nlmsghdr& header) {
    if (header.nlmsg_type != RTM_NEWROUTE) return;
    const auto* message = static_cast<const rtmsg*>(NLMSG_DATA(&header));
    if (message->rtm_family != AF_INET || message->rtm_type != RTN_UNICAST) return;
    unsigned table = message->rtm_table;
    TSubnetRoute route;
    route.prefixLength = message->rtm_dst_len;
    int attributesLeft = static_cast<int>(RTM_PAYLOAD(&header));
    for (const rtattr* attribute = RTM_RTA(message); RTA_OK(attribute, attributesLeft);
         attribute = RTA_NEXT(attribute, attributesLeft)) {
      const void* data = RTA_DATA(attribute);
      const auto payload = RTA_PAYLOAD(attribute);
      if (attribute->rta_type == RTA_TABLE && payload >= sizeof(std::uint32_t)) {
        std::uint32_t value;
        std::memcpy(&value, data, sizeof value);
        table = value;
      } else if (attribute->rta_type == RTA_DST && payload >= sizeof(in_addr)) {
        in_addr value;
        std::memcpy(&value, data, sizeof value);
        route.network = ntohl(value.s_addr);
      } else if (attribute->rta_type == RTA_OIF && payload >= sizeof(int)) {
        int value;
        std::memcpy(&value, data, sizeof value);
        route.index = static_cast<unsigned>(value);
      } else if (attribute->rta_type == RTA_PRIORITY && payload >= sizeof(std::uint32_t)) {
        std::memcpy(&route.metric, data, sizeof route.metric);
      }
    }
    if (table == RT_TABLE_MAIN && route.index != 0) routes.push_back(route);
  };
  // Until the dump ends, fails, or the socket gives out.
  while (Netlink::ReadBatch(fd, 0, take) == Netlink::Batch::Messages) continue;
  ::close(fd);
  return routes;
}

}  // namespace SocketSystem
