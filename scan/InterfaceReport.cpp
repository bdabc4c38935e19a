#include "scan/InterfaceReport.h"

#include <algorithm>
#include <cstdio>

#include "discovery/TextConversion.h"
#include "scan/ScanRecords.h"

namespace scan {

namespace {

unsigned PrefixLength(std::uint32_t netmask) {
  unsigned length = 0;
  while (length < 32 && (netmask & (std::uint32_t{1} << (31 - length))) != 0) ++length;
  return length;
}

std::string Joined(const std::vector<std::string>& parts, const char* separator) {
  std::string out;
  for (const std::string& part : parts) {
    if (!out.empty()) out += separator;
    out += part;
  }
  return out;
}

}  // namespace

std::string DottedAddress(std::uint32_t address) {
  char text[16];
  std::snprintf(text, sizeof text, "%u.%u.%u.%u", address >> 24, (address >> 16) & 0xFF,
                (address >> 8) & 0xFF, address & 0xFF);
  return text;
}

std::string AddressWithPrefix(std::uint32_t address, std::uint32_t netmask) {
  return DottedAddress(address) + "/" + std::to_string(PrefixLength(netmask));
}

std::optional<std::string> WhyNotCarrying(const TInterfaceState& state) {
  if (state.loopback) return "the loopback (reaches only this machine)";
  if (!state.up) return "down";
  if (!state.running) return "no carrier (cable out, or not connected)";
  if (!state.broadcast) return "cannot broadcast (a point-to-point link or a tunnel)";
  if (state.addresses.empty()) return "no IPv4 address";
  return std::nullopt;
}

std::vector<InterfaceVerdict> ExplainInterfaces(const std::vector<TInterfaceState>& states,
                                                const std::vector<TBroadcastInterface>& chosen) {
  const auto isChosen = [&](unsigned index) {
    return std::any_of(chosen.begin(), chosen.end(),
                       [&](const TBroadcastInterface& i) { return i.index == index; });
  };
  const auto nameOf = [&](unsigned index) {
    for (const TInterfaceState& s : states)
      if (s.index == index) return s.name;
    return std::to_string(index);
  };
  std::vector<InterfaceVerdict> verdicts;
  for (const TInterfaceState& state : states) {
    InterfaceVerdict verdict;
    verdict.name = state.name;
    verdict.index = state.index;
    for (const TInterfaceAddress& a : state.addresses)
      verdict.addresses.push_back(AddressWithPrefix(a.address, a.netmask));
    if (const auto why = WhyNotCarrying(state)) {
      verdict.reason = *why;
    } else if (isChosen(state.index)) {
      verdict.used = true;
    } else {
      // Every subnet it is on is reached through another interface the search uses.
      std::vector<std::string> through;
      for (const TInterfaceAddress& mine : state.addresses) {
        for (const TInterfaceState& other : states) {
          if (other.index == state.index || !isChosen(other.index)) continue;
          const bool sameSubnet =
              std::any_of(other.addresses.begin(), other.addresses.end(),
                          [&](const TInterfaceAddress& a) { return ShareSubnet(a, mine); });
          if (sameSubnet) {
            through.push_back(AddressWithPrefix(mine.address & mine.netmask, mine.netmask) +
                              " through " + nameOf(other.index));
            break;
          }
        }
      }
      verdict.reason = through.empty() ? "not chosen"
                                       : "its subnet is reached through another interface (" +
                                             Joined(through, ", ") + ")";
    }
    verdicts.push_back(std::move(verdict));
  }
  return verdicts;
}

std::string FormatInterfaceReport(const std::vector<InterfaceVerdict>& verdicts,
                                  OutputFormat format, bool header) {
  std::string out;
  switch (format) {
    case OutputFormat::Text: {
      std::size_t width = 0;
      for (const InterfaceVerdict& v : verdicts) width = std::max(width, v.name.size());
      for (const InterfaceVerdict& v : verdicts) {
        std::string line = EscapeText(FromUtf8(v.name));
        line.append(width + 2 - std::min(width, v.name.size()), ' ');
        line += v.used ? "used     " : "skipped  ";
        line += v.used ? Joined(v.addresses, " ") : v.reason;
        out += line + "\n";
      }
      break;
    }
    case OutputFormat::Json:
    case OutputFormat::JsonPretty: {
      const bool pretty = format == OutputFormat::JsonPretty;
      const char* open = pretty ? "{\n  " : "{";
      const char* between = pretty ? ",\n  " : ",";
      const char* close = pretty ? "\n}\n" : "}\n";
      const char* colon = pretty ? ": " : ":";
      for (const InterfaceVerdict& v : verdicts) {
        std::vector<std::string> quoted;
        for (const std::string& a : v.addresses) quoted.push_back(JsonString(FromUtf8(a)));
        out += open;
        out += std::string("\"interface\"") + colon + JsonString(FromUtf8(v.name)) + between;
        out += std::string("\"used\"") + colon + (v.used ? "true" : "false") + between;
        out += std::string("\"addresses\"") + colon + "[" + Joined(quoted, ",") + "]" + between;
        out += std::string("\"reason\"") + colon +
               (v.used ? std::string("null") : JsonString(FromUtf8(v.reason)));
        out += close;
      }
      break;
    }
    case OutputFormat::Csv:
      if (header) out += "interface,used,addresses,reason\r\n";
      for (const InterfaceVerdict& v : verdicts) {
        out += CsvField(v.name) + "," + (v.used ? "true" : "false") + "," +
               CsvField(Joined(v.addresses, " ")) + "," + CsvField(v.reason) + "\r\n";
      }
      break;
    case OutputFormat::Prometheus:  // a format of devices, which the options refuse here
      break;
  }
  return out;
}

}  // namespace scan
