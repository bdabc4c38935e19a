#include "scan/Prometheus.h"

#include "discovery/Address.h"
#include "discovery/EntryLabel.h"
#include "discovery/TextConversion.h"

namespace scan {

namespace {

// Milliseconds as seconds with three decimals: 16 -> "0.016", -1500 -> "-1.500".
std::string Seconds(std::int64_t ms) {
  const bool negative = ms < 0;
  const std::uint64_t magnitude =
      negative ? std::uint64_t(0) - static_cast<std::uint64_t>(ms) : static_cast<std::uint64_t>(ms);
  std::string fraction = std::to_string(1000 + magnitude % 1000).substr(1);
  return (negative ? "-" : "") + std::to_string(magnitude / 1000) + "." + fraction;
}

void Family(std::string& text, std::string_view name, std::string_view help) {
  text += "# HELP ";
  text += name;
  text += ' ';
  text += help;
  text += "\n# TYPE ";
  text += name;
  text += " gauge\n";
}

}  // namespace

std::string PrometheusLabel(std::string_view utf8) {
  const std::string shown = EscapeText(FromUtf8(utf8));  // no control character is left
  std::string label = "\"";
  for (const char c : shown) {
    if (c == '\\' || c == '"') label += '\\';
    label += c;
  }
  return label + '"';
}

std::string PrometheusText(const std::vector<Record>& devices, const SearchTimes& search) {
  std::string text;
  Family(text, "hadrel_seekwell_device_info",
         "A Hadrel device that answered the search (always 1): its address, hardware address, "
         "product, version and the interface it was found through.");
  for (const Record& device : devices) {
    const DiscoveryReply& reply = device.reply;
    text +=
        "hadrel_seekwell_device_info{address=" + PrometheusLabel(StandardAddress(reply.peerIP)) +
        ",mac=" + PrometheusLabel(device.mac ? *device.mac : std::string()) +
        ",product=" + PrometheusLabel(ToUtf8(ProductName(reply.productLine))) +
        ",version=" + PrometheusLabel(ToUtf8(reply.version)) + ",interface=" +
        PrometheusLabel(device.interfaceName ? *device.interfaceName : std::string()) + "} 1\n";
  }
  Family(text, "hadrel_seekwell_devices", "Devices known at the end of the last search.");
  text += "hadrel_seekwell_devices " + std::to_string(devices.size()) + "\n";
  Family(text, "hadrel_seekwell_search_duration_seconds",
         "How long the last search took, from its first probe to its end.");
  text += "hadrel_seekwell_search_duration_seconds " + Seconds(search.duration.count()) + "\n";
  Family(text, "hadrel_seekwell_last_search_timestamp_seconds",
         "When the last search ended, in seconds since 1970-01-01 (UTC).");
  const auto end =
      std::chrono::duration_cast<std::chrono::milliseconds>(search.end.time_since_epoch());
  text += "hadrel_seekwell_last_search_timestamp_seconds " + Seconds(end.count()) + "\n";
  return text;
}

}  // namespace scan
