// Which interfaces a broadcast search uses, and why each other one is left out: the listing of
// --list-interfaces, and the check of the interfaces named with --interface. Pure: the interfaces'
// states and the search's choice come in.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "discovery/BroadcastInterfaces.h"
#include "scan/ScanOptions.h"

namespace scan {

struct InterfaceVerdict {
  std::string name;
  unsigned index = 0;
  bool used = false;
  std::vector<std::string> addresses;  // "192.0.2.1/24"
  std::string reason;                  // why it is left out; empty when used
};

// Why `state` cannot carry a broadcast ("down", "no carrier", ...), or none when it can.
std::optional<std::string> WhyNotCarrying(const TInterfaceState& state);

// Every interface in `states`, used when it is in `chosen` (the search's choice), else with the
// reason it is left out.
std::vector<InterfaceVerdict> ExplainInterfaces(const std::vector<TInterfaceState>& states,
                                                const std::vector<TBroadcastInterface>& chosen);

// The listing: text in aligned columns (name, "used"/"skipped", addresses or reason), or one json
// object per interface (json, json-pretty), or csv with a header (name,used,addresses,reason).
std::string FormatInterfaceReport(const std::vector<InterfaceVerdict>& verdicts,
                                  OutputFormat format, bool header);

// "192.0.2.1" for an address in host byte order.
std::string DottedAddress(std::uint32_t address);
// "192.0.2.1/24" for an address and its netmask (host byte order).
std::string AddressWithPrefix(std::uint32_t address, std::uint32_t netmask);

}  // namespace scan
