// Result rows for bench/run-all, medians, memory figures.
//
// A result row is one line on standard output:
//   result <TAB> area <TAB> measure <TAB> figure <TAB> goal
// bench/run-all gathers the rows of every benchmark into one table. Figures are printed, never
// judged; the goal column only says what they are compared with.
#pragma once

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace bench {

inline void Row(const std::string& area, const std::string& measure, const std::string& figure,
                const std::string& goal = "") {
  std::printf("result\t%s\t%s\t%s\t%s\n", area.c_str(), measure.c_str(), figure.c_str(),
              goal.c_str());
  std::fflush(stdout);
}

inline std::string Fixed(double value, int decimals) {
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  return text;
}

inline double Median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

inline double Max(const std::vector<double>& values) {
  return values.empty() ? 0 : *std::max_element(values.begin(), values.end());
}

// A field of /proc/PID/status in KiB ("VmHWM", "VmRSS"); -1 when it cannot be read.
inline long StatusKiB(const std::string& pid, const std::string& field) {
  std::ifstream status("/proc/" + pid + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(field + ":", 0) == 0) {
      std::istringstream in(line.substr(field.size() + 1));
      long kib = -1;
      in >> kib;
      return kib;
    }
  }
  return -1;
}

inline std::string MiB(long kib) { return Fixed(double(kib) / 1024.0, 1) + " MiB"; }

}  // namespace bench
