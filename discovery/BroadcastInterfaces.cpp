#include "discovery/BroadcastInterfaces.h"

#include <algorithm>
#include <compare>
#include <functional>
#include <map>
#include <optional>

#include "discovery/platform/SocketSystem.h"

namespace {

std::uint32_t PrefixMask(unsigned length) {
  return length == 0 ? 0 : ~std::uint32_t{0} << (32 - std::min(length, 32u));
}

unsigned PrefixLength(std::uint32_t netmask) {
  unsigned length = 0;
  while (length < 32 && (netmask & (std::uint32_t{1} << (31 - length))) != 0) ++length;
  return length;
}

// What tells one LAN from another: the network and its netmask, and for a link-local address its
// interface too, since every link numbers itself from the same 169.254.0.0/16.
struct SubnetKey {
  std::uint32_t network = 0;
  std::uint32_t netmask = 0;
  unsigned link = 0;  // the interface's index for a link-local address; 0 for any other

  auto operator<=>(const SubnetKey&) const = default;
};

SubnetKey KeyOf(const TInterfaceAddress& a) {
  return {a.address & a.netmask, a.netmask, IsLinkLocal(a.address) ? a.index : 0};
}

}  // namespace

bool IsLinkLocal(std::uint32_t address) { return (address & 0xFFFF0000u) == 0xA9FE0000u; }

bool ShareSubnet(const TInterfaceAddress& a, const TInterfaceAddress& b) {
  return KeyOf(a) == KeyOf(b);
}

std::vector<TBroadcastInterface> ChooseBroadcastInterfaces(
    const std::vector<TInterfaceAddress>& addresses,
    const std::function<std::vector<TSubnetRoute>()>& readRoutes) {
  // Read once, and only where a subnet has a choice.
  std::optional<std::vector<TSubnetRoute>> routes;
  // Each subnet with the interfaces that have an address in it, ordered by subnet so that the
  // choice does not depend on the order in which the system lists its interfaces. A link-local
  // subnet has one member: its own interface.
  std::map<SubnetKey, std::vector<unsigned>> subnets;
  for (const TInterfaceAddress& a : addresses) {
    std::vector<unsigned>& members = subnets[KeyOf(a)];
    if (std::find(members.begin(), members.end(), a.index) == members.end())
      members.push_back(a.index);
  }

  std::vector<unsigned> chosen;
  const auto isChosen = [&](unsigned index) {
    return std::find(chosen.begin(), chosen.end(), index) != chosen.end();
  };
  for (const auto& [subnet, members] : subnets) {
    if (members.size() == 1 && !isChosen(members.front())) chosen.push_back(members.front());
  }
  for (const auto& [subnet, members] : subnets) {
    if (std::any_of(members.begin(), members.end(), isChosen)) continue;
    const std::uint32_t network = subnet.network;
    const std::uint32_t netmask = subnet.netmask;
    if (!routes) routes = readRoutes();
    // The metric of the interface's own route to this subnet; none ranks after every metric.
    const auto metric = [&](unsigned index) {
      std::optional<std::uint32_t> best;
      for (const TSubnetRoute& r : *routes) {
        if (r.index == index && r.prefixLength == PrefixLength(netmask) &&
            (r.network & PrefixMask(r.prefixLength)) == network && (!best || r.metric < *best))
          best = r.metric;
      }
      return best;
    };
    unsigned pick = 0;
    std::optional<std::uint32_t> pickMetric;
    for (const unsigned index : members) {
      const std::optional<std::uint32_t> m = metric(index);
      const bool better = pick == 0 || (m && (!pickMetric || *m < *pickMetric)) ||
                          (m == pickMetric && index < pick);
      if (better) {
        pick = index;
        pickMetric = m;
      }
    }
    chosen.push_back(pick);
  }

  std::vector<TBroadcastInterface> result;
  for (const TInterfaceAddress& a : addresses) {
    const bool listed =
        std::any_of(result.begin(), result.end(),
                    [&](const TBroadcastInterface& i) { return i.index == a.index; });
    if (!listed && isChosen(a.index)) result.push_back({a.index, a.name});
  }
  return result;
}

bool CanCarryBroadcast(const TInterfaceState& state) {
  return state.up && state.running && state.broadcast && !state.loopback &&
         !state.addresses.empty();
}

std::vector<TInterfaceAddress> CarryingAddresses(const std::vector<TInterfaceState>& states) {
  std::vector<TInterfaceAddress> addresses;
  for (const TInterfaceState& state : states) {
    if (CanCarryBroadcast(state))
      addresses.insert(addresses.end(), state.addresses.begin(), state.addresses.end());
  }
  return addresses;
}

std::vector<TBroadcastInterface> BroadcastInterfaces() {
  return ChooseBroadcastInterfaces(CarryingAddresses(SocketSystem::InterfaceStates()),
                                   SocketSystem::SubnetRoutes);
}
