// The interfaces and routes of a Windows system: GetAdaptersAddresses and GetIpForwardTable2.
#include "discovery/platform/SocketSystem.h"

// clang-format off
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <iphlpapi.h>
#include <netioapi.h>
// clang-format on

#include <map>
#include <memory>
#include <string>

#include "discovery/platform/windows/WideText.h"

namespace SocketSystem {

namespace {

std::uint32_t PrefixMask(unsigned length) {
  return length == 0 ? 0 : ~std::uint32_t{0} << (32 - (length > 32 ? 32 : length));
}

// The system's adapters with their IPv4 addresses; empty when they cannot be read.
std::unique_ptr<std::uint8_t[]> Adapters() {
  const ULONG flags = GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST | GAA_FLAG_SKIP_DNS_SERVER;
  ULONG size = 16 * 1024;
  std::unique_ptr<std::uint8_t[]> buffer;
  ULONG result = ERROR_BUFFER_OVERFLOW;
  for (int attempt = 0; attempt < 4 && result == ERROR_BUFFER_OVERFLOW; ++attempt) {
    buffer.reset(new std::uint8_t[size]);
    result = ::GetAdaptersAddresses(AF_INET, flags, nullptr,
                                    reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.get()), &size);
  }
  if (result != NO_ERROR) buffer.reset();
  return buffer;
}

}  // namespace

std::vector<TInterfaceState> InterfaceStates() {
  std::map<unsigned, TInterfaceState> byIndex;
  const std::unique_ptr<std::uint8_t[]> buffer = Adapters();
  if (!buffer) return {};
  for (auto* a = reinterpret_cast<const IP_ADAPTER_ADDRESSES*>(buffer.get()); a != nullptr;
       a = a->Next) {
    if (a->IfIndex == 0) continue;  // no IPv4 on this adapter
    TInterfaceState& state = byIndex[a->IfIndex];
    state.index = a->IfIndex;
    state.name = Utf8(a->FriendlyName);
    if (state.name.empty()) state.name = a->AdapterName != nullptr ? a->AdapterName : "";
    // Windows reports one operational state: "down" is both switched off and without a cable.
    state.running = a->OperStatus == IfOperStatusUp;
    state.up = a->OperStatus != IfOperStatusDown && a->OperStatus != IfOperStatusNotPresent;
    state.loopback = a->IfType == IF_TYPE_SOFTWARE_LOOPBACK;
    // A tunnel or a point-to-point dial-up link does not broadcast.
    state.broadcast = a->IfType != IF_TYPE_TUNNEL && a->IfType != IF_TYPE_PPP && !state.loopback;
    for (auto* u = a->FirstUnicastAddress; u != nullptr; u = u->Next) {
      const sockaddr* address = u->Address.lpSockaddr;
      if (address == nullptr || address->sa_family != AF_INET) continue;
      const auto& v4 = *reinterpret_cast<const sockaddr_in*>(address);
      state.addresses.push_back(
          {a->IfIndex, state.name, ntohl(v4.sin_addr.s_addr), PrefixMask(u->OnLinkPrefixLength)});
    }
  }
  std::vector<TInterfaceState> states;
  for (auto& [index, state] : byIndex) states.push_back(std::move(state));
  return states;
}

std::vector<TSubnetRoute> SubnetRoutes() {
  std::vector<TSubnetRoute> routes;
  MIB_IPFORWARD_TABLE2* table = nullptr;
  if (::GetIpForwardTable2(AF_INET, &table) != NO_ERROR || table == nullptr) return routes;
  // Windows ranks a route by its own metric plus its interface's (read from the adapter list).
  std::map<NET_IFINDEX, ULONG> interfaceMetrics;
  if (const std::unique_ptr<std::uint8_t[]> buffer = Adapters()) {
    for (auto* a = reinterpret_cast<const IP_ADAPTER_ADDRESSES*>(buffer.get()); a != nullptr;
         a = a->Next)
      interfaceMetrics[a->IfIndex] = a->Ipv4Metric;
  }
  const auto interfaceMetric = [&](NET_IFINDEX index) -> ULONG {
    const auto known = interfaceMetrics.find(index);
    return known != interfaceMetrics.end() ? known->second : 0;
  };
  for (ULONG i = 0; i < table->NumEntries; ++i) {
    const MIB_IPFORWARD_ROW2& row = table->Table[i];
    if (row.DestinationPrefix.Prefix.si_family != AF_INET || row.InterfaceIndex == 0) continue;
    TSubnetRoute route;
    route.network = ntohl(row.DestinationPrefix.Prefix.Ipv4.sin_addr.s_addr);
    route.prefixLength = row.DestinationPrefix.PrefixLength;
    route.index = row.InterfaceIndex;
    route.metric = row.Metric + interfaceMetric(row.InterfaceIndex);
    routes.push_back(route);
  }
  ::FreeMibTable(table);
  return routes;
}

}  // namespace SocketSystem
