// The interfaces and routes of a Linux system: getifaddrs() and the main routing table over
// rtnetlink.
#include "discovery/platform/SocketSystem.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <utility>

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
  const int fd = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
  if (fd < 0) return routes;
  struct {
    nlmsghdr header;
    rtmsg message;
  } request{};
  request.header.nlmsg_len = sizeof request;
  request.header.nlmsg_type = RTM_GETROUTE;
  request.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
  request.header.nlmsg_seq = 1;
  request.message.rtm_family = AF_INET;
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  if (::sendto(fd, &request, sizeof request, 0, reinterpret_cast<const sockaddr*>(&kernel),
               sizeof kernel) < 0) {
    ::close(fd);
    return routes;
  }
  alignas(nlmsghdr) char buffer[16384];
  for (bool done = false; !done;) {
    const ssize_t length = ::recv(fd, buffer, sizeof buffer, 0);
    if (length < 0 && errno == EINTR) continue;
    if (length <= 0) break;
    int left = static_cast<int>(length);
    for (auto* header = reinterpret_cast<nlmsghdr*>(buffer); NLMSG_OK(header, left);
         header = NLMSG_NEXT(header, left)) {
      if (header->nlmsg_type == NLMSG_DONE || header->nlmsg_type == NLMSG_ERROR) {
        done = true;
        break;
      }
      if (header->nlmsg_type != RTM_NEWROUTE) continue;
      const auto* message = static_cast<const rtmsg*>(NLMSG_DATA(header));
      if (message->rtm_family != AF_INET || message->rtm_type != RTN_UNICAST) continue;
      unsigned table = message->rtm_table;
      TSubnetRoute route;
      route.prefixLength = message->rtm_dst_len;
      int attributesLeft = static_cast<int>(RTM_PAYLOAD(header));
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
    }
  }
  ::close(fd);
  return routes;
}

}  // namespace SocketSystem
