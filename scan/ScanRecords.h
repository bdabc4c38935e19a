// What hadrel-seekwell-scan prints: one record per device event, in text, json, json-pretty or csv,
// and the bookkeeping that turns accepted replies (and, when watching, the ends of search rounds)
// into those events. Pure: no socket, no clock; times come in with the replies.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "discovery/DiscoveryMessages.h"
#include "scan/ScanOptions.h"

namespace scan {

enum class Event {
  Found,    // a device answered for the first time (or again, after it was lost)
  Changed,  // a device answered with another product or version than before
  Lost,     // watch: a device missed --lost-after rounds in a row
  Reply,    // --all-replies: any further accepted reply of a device already reported
};
std::string_view EventName(Event event);  // "found", "changed", "lost", "reply"

// One line (json-pretty: one object) of output.
struct Record {
  Event event = Event::Found;
  DiscoveryReply reply;  // for Lost: the device's last reply
  // The interface whose IPv4 subnet holds the sender; none where no such interface is known (IPv6,
  // a routed device).
  std::optional<std::string> interfaceName;
  // The device's hardware address ("00:11:22:33:44:55", lower case), where the LAN shows it.
  std::optional<std::string> mac;
  std::int64_t elapsedMs = 0;                    // since the program started
  std::chrono::system_clock::time_point time{};  // when the reply arrived (Lost: when noticed)
};

// The product's name as the window shows it: "Hadrel-Pandeck", "Hadrel-Parlino".
std::u16string_view ProductName(ProductLine product);
// The window's label: "192.0.2.20 [Hadrel-Parlino 1.0.4]" ("... [Hadrel-Parlino]" without version).
std::u16string WindowLabel(const DiscoveryReply& reply);
// The sender's address in its standard form: IPv4 as it stands; IPv6 in the short form of RFC 5952
// (lower case, longest run of zero groups as "::"). `windowForm` is the endpoint's address text.
std::string StandardAddress(std::u16string_view windowForm);
// The device's web page: "http://192.0.2.20/", "http://[fd00::20]/" (standard form).
std::string DeviceUrl(std::u16string_view windowForm);
// RFC 3339 in UTC with milliseconds: "2026-12-17T01:02:03.456Z".
std::string Rfc3339(std::chrono::system_clock::time_point time);

// Formats records. Every format carries the same fields: event, address, product, version, url,
// interface, mac, elapsed_ms, time (json keys and csv columns in that order; a field that does not
// apply is null in json and empty in csv).
//   text         the window's label, with control characters and backslashes escaped (\\, \n, \r,
//                \t, \xHH); watching, the event word and a blank go first ("lost 192.0.2.20 [...]")
//   json         one object per line, escaped as RFC 8259 requires, UTF-8
//   json-pretty  the same object indented over several lines
//   csv          RFC 4180, readable by any reader and run by no terminal or spreadsheet: control
//                characters escaped as text escapes them (backslashes doubled), so a field holds
//                none; fields quoted where they hold a comma, a semicolon, a tab, a quote, CR or
//                LF; a formula guard (an apostrophe) before = + - @ tab or CR where a field
//                starts or where a spreadsheet splitting on ';' or tab would start a cell; lines
//                end with CR LF
//   prometheus   no records: the devices are written whole once a search has ended
//                (scan/Prometheus.h); Format gives nothing
class RecordFormat {
 public:
  RecordFormat(OutputFormat format, bool watching);
  // The lines that go before the first record (csv's header), or empty.
  std::string Header() const;
  // One record, ending with its line end.
  std::string Format(const Record& record) const;

 private:
  OutputFormat format_;
  bool watching_;
};

// The escapes of the formats, each on its own.
std::string EscapeText(std::u16string_view text);
std::string JsonString(std::u16string_view text);  // with its quotes
// A csv field: escaped, guarded and quoted as the csv format above has it.
std::string CsvField(std::string_view utf8);

// Which devices have been reported, and what each last said. A device is its sender address.
class DeviceBook {
 public:
  // `allReplies`: every accepted reply is reported (Reply after the first); otherwise one record
  // per device, and again only when its reply changes.
  explicit DeviceBook(bool allReplies) : allReplies_(allReplies) {}

  // An accepted reply in the current round: the event it makes, or none.
  std::optional<Event> Answer(const DiscoveryReply& reply);
  // Watch: the current round ended; devices that now have missed `lostAfter` rounds in a row are
  // forgotten and returned (each with its last reply), in the order they were first found.
  std::vector<DiscoveryReply> EndRound(unsigned lostAfter);

  std::size_t Devices() const { return devices_.size(); }
  bool Knows(std::u16string_view address) const;

 private:
  struct Device {
    DiscoveryReply last;
    std::uint64_t order = 0;      // when first found
    std::uint64_t lastRound = 0;  // the round of its latest reply
  };
  bool allReplies_;
  std::uint64_t round_ = 0;
  std::uint64_t found_ = 0;
  std::map<std::u16string, Device, std::less<>> devices_;
};

// Orders records for --sort: by address, IPv4 before IPv6, numerically.
bool AddressLess(std::u16string_view a, std::u16string_view b);

}  // namespace scan
