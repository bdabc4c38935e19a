#include "scan/CheckPlugin.h"

#include <cmath>
#include <cstdio>

namespace scan {

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// A decimal number: an optional '-', digits, and a fraction after '.' ("10", "-2", "0.5"). No
// exponent, sign '+' or blank.
std::optional<double> Number(std::string_view text) {
  std::string_view digits = text;
  if (digits.starts_with('-')) digits.remove_prefix(1);
  const std::size_t point = digits.find('.');
  const std::string_view whole = digits.substr(0, point);
  const std::string_view fraction =
      point == std::string_view::npos ? std::string_view() : digits.substr(point + 1);
  const auto allDigits = [](std::string_view s) {
    for (const char c : s)
      if (!IsDigit(c)) return false;
    return true;
  };
  if (whole.empty() || !allDigits(whole) || !allDigits(fraction) ||
      (point != std::string_view::npos && fraction.empty()))
    return std::nullopt;
  double value = 0;
  for (const char c : whole) value = value * 10 + (c - '0');
  double place = 0.1;
  for (const char c : fraction) {
    value += (c - '0') * place;
    place /= 10;
  }
  return text.starts_with('-') ? -value : value;
}

// A count or a time in the plugins' numbers: "12", "0.016".
std::string Decimal(double value, int places) {
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", places, value);
  return text;
}

// `text` fit for the plugin's output: one line, and no '|', which would start performance data.
std::string PluginText(std::string_view text) {
  std::string line;
  for (const char c : text) {
    if (c == '\n' || c == '\r') {
      line += ' ';
    } else if (c == '|') {
      line += '/';
    } else {
      line += c;
    }
  }
  return line;
}

}  // namespace

bool Range::Alerts(double value) const {
  const bool within = (fromMinusInfinity || value >= start) && (toInfinity || value <= end);
  return inside ? within : !within;
}

std::optional<Range> ParseRange(std::string_view text) {
  Range range;
  range.text = std::string(text);
  std::string_view rest = text;
  if (rest.starts_with('@')) {
    range.inside = true;
    rest.remove_prefix(1);
  }
  const std::size_t colon = rest.find(':');
  if (colon == std::string_view::npos) {
    // "10": 0 to 10.
    const auto end = Number(rest);
    if (!end) return std::nullopt;
    range.end = *end;
  } else {
    const std::string_view start = rest.substr(0, colon);
    const std::string_view end = rest.substr(colon + 1);
    if (start == "~") {
      range.fromMinusInfinity = true;
    } else if (const auto value = Number(start)) {
      range.start = *value;
    } else {
      return std::nullopt;
    }
    if (end.empty()) {
      range.toInfinity = true;
    } else if (const auto value = Number(end)) {
      range.end = *value;
    } else {
      return std::nullopt;
    }
  }
  if (!range.fromMinusInfinity && !range.toInfinity && range.start > range.end) return std::nullopt;
  return range;
}

std::string_view CheckStateName(CheckState state) {
  switch (state) {
    case CheckState::Ok: return "OK";
    case CheckState::Warning: return "WARNING";
    case CheckState::Critical: return "CRITICAL";
    case CheckState::Unknown: return "UNKNOWN";
  }
  return "UNKNOWN";
}

Range CriticalRange(const CheckFacts& facts) {
  if (facts.critical) return *facts.critical;
  return *ParseRange(std::to_string(facts.expect ? *facts.expect : 1u) + ":");
}

CheckState CheckStateOf(const CheckFacts& facts) {
  const auto devices = static_cast<double>(facts.devices);
  if (CriticalRange(facts).Alerts(devices)) return CheckState::Critical;
  if (facts.warning && facts.warning->Alerts(devices)) return CheckState::Warning;
  return CheckState::Ok;
}

std::string CheckReport(const CheckFacts& facts) {
  const std::string count = std::to_string(facts.devices);
  std::string summary;
  if (facts.expect) {
    summary = count + " of " + std::to_string(*facts.expect) + " devices answered";
  } else {
    summary = count + (facts.devices == 1 ? " device answered" : " devices answered");
  }
  std::string report = "SEEKWELL " + std::string(CheckStateName(CheckStateOf(facts))) + " - " +
                       summary + " | devices=" + count + ";" +
                       (facts.warning ? PluginText(facts.warning->text) : std::string()) + ";" +
                       PluginText(CriticalRange(facts).text) +
                       ";0; time=" + Decimal(facts.seconds, 3) + "s;;;0;\n";
  for (const std::string& target : facts.silentTargets)
    report += "no answer from " + PluginText(target) + "\n";
  if (!facts.nobodyAnswered.empty()) report += PluginText(facts.nobodyAnswered) + "\n";
  return report;
}

std::string UnknownReport(std::string_view reason) {
  return "SEEKWELL UNKNOWN - " + PluginText(reason) + "\n";
}

}  // namespace scan
