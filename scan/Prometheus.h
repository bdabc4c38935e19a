// -o prometheus: the devices known at the end of a search in the text format that Prometheus
// scrapes and node_exporter's textfile collector reads (a file of its own, replaced whole).
// Pure: the records and the search's times come in.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "scan/ScanRecords.h"

namespace scan {

// How the search that the devices answered went.
struct SearchTimes {
  std::chrono::milliseconds duration{0};        // from its first probe to its end
  std::chrono::system_clock::time_point end{};  // when it ended
};

// The exposition: HELP and TYPE lines, then for each device (in the order given)
//   hadrel_seekwell_device_info{address="192.0.2.20",mac="",product="Hadrel-Parlino",
//                               version="1.0.4",interface="eth0"} 1
// then hadrel_seekwell_devices, hadrel_seekwell_search_duration_seconds and
// hadrel_seekwell_last_search_timestamp_seconds. A label that does not apply is empty.
std::string PrometheusText(const std::vector<Record>& devices, const SearchTimes& search);

// A label value with its quotes: the text format's escapes (backslash, quote, line feed) over
// the text output's (so control characters show as \xHH, as in text and csv).
std::string PrometheusLabel(std::string_view utf8);

}  // namespace scan
