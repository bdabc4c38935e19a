// The network interfaces that a limited broadcast is sent out of.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

struct TBroadcastInterface {
  unsigned index = 0;  // the kernel's interface index
  std::string name;
};

// One IPv4 address of an interface that can carry a limited broadcast onto its LAN.
struct TInterfaceAddress {
  unsigned index = 0;
  std::string name;
  std::uint32_t address = 0;  // host byte order
  std::uint32_t netmask = 0;  // host byte order
};

// One interface as the system lists it, with what decides whether it can carry a limited broadcast.
struct TInterfaceState {
  unsigned index = 0;
  std::string name;
  bool up = false;         // switched on
  bool running = false;    // operational: it has a carrier, or a driver that does not report one
  bool broadcast = false;  // a link that broadcasts (not a point-to-point link or a tunnel)
  bool loopback = false;
  std::vector<TInterfaceAddress> addresses;  // its IPv4 addresses, in the order listed
};

// Whether `address` (host byte order) is an IPv4 link-local address, in 169.254.0.0/16: the address
// a link without DHCP gives itself. Each such address belongs to its own link, whatever its netmask
// says: two interfaces with link-local addresses are on two LANs.
bool IsLinkLocal(std::uint32_t address);
// Whether `a` and `b` lie in one subnet, and so reach one LAN: the same network under the same
// netmask and, for link-local addresses, the same interface as well.
bool ShareSubnet(const TInterfaceAddress& a, const TInterfaceAddress& b);

// Whether `state` can carry a limited broadcast onto its LAN: up, running, able to broadcast, not
// the loopback, with an IPv4 address. (A link that is up without a carrier, a cable pulled out or a
// bridge without ports, accepts a datagram and drops it.)
bool CanCarryBroadcast(const TInterfaceState& state);
// The IPv4 addresses of the interfaces that can, in the order listed.
std::vector<TInterfaceAddress> CarryingAddresses(const std::vector<TInterfaceState>& states);

// A route of the main routing table straight to a subnet through one interface, as the kernel adds
// one for every address it is given.
struct TSubnetRoute {
  std::uint32_t network = 0;  // host byte order
  unsigned prefixLength = 0;
  unsigned index = 0;  // the interface the route leaves through
  std::uint32_t metric = 0;
};

// The interfaces a limited broadcast must leave through so that every LAN this machine is on hears
// it exactly once, in the order the system lists them. Read afresh at every call, so an interface
// that came up or got its carrier since the last call is in the list. Empty when there is none, or
// when the system cannot list its interfaces. Only interfaces that CanCarryBroadcast count.
// Interfaces whose addresses lie in one subnet (address masked by its netmask) are taken to reach
// one LAN, for instance a docked laptop's cable and Wi-Fi: only one of them carries the probes,
// since the devices there would otherwise answer each probe once per interface. Link-local
// addresses (IsLinkLocal) are the exception: every interface with one is on a link of its own (a
// cable to a device LAN without DHCP, a Wi-Fi without DHCP, a virtual switch), and carries them.
std::vector<TBroadcastInterface> BroadcastInterfaces();

// The choice behind BroadcastInterfaces(), on given addresses and routes: every subnet gets one
// interface, and a link-local address is a subnet of its interface alone. An interface that is the
// only one in some subnet is taken anyway, and so covers every other subnet it is in; a subnet
// still uncovered takes the interface its route of the lowest metric leaves through (the one the
// routing table uses to reach it), else the lowest index. `readRoutes` is called at most once, and
// only where some subnet still has a choice. Interfaces come out in the order of their first
// address in `addresses`.
std::vector<TBroadcastInterface> ChooseBroadcastInterfaces(
    const std::vector<TInterfaceAddress>& addresses,
    const std::function<std::vector<TSubnetRoute>()>& readRoutes);
