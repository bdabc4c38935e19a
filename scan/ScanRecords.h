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
#include <unordered_map>
#include <vector>

#include "discovery/Address.h"
#include "discovery/DiscoveryMessages.h"
#include "discovery/EntryLabel.h"
#include "scan/ScanOptions.h"

namespace scan {

enum class Event {
  Found,        // a device answered for the first time (or again, after it was lost)
  Changed,      // a device answered with another product or version than before
  Lost,         // watch: a device missed --lost-after rounds in a row
  Reply,        // --all-replies: any further accepted reply of a device already reported
  Unrequested,  // --all-replies with targets: a reply from a device the search did not ask
};
// "found", "changed", "lost", "reply", "unrequested"
std::string_view EventName(Event event);

// One line (json-pretty: one object) of output.
struct Record {
  Event event = Event::Found;
  DiscoveryReply reply;  // for Lost: the device's last reply
  // The interface whose IPv4 subnet holds the sender, or for an IPv6 link-local sender the one its
  // reply came in through; none where no such interface is known (other IPv6 senders, a routed
  // device).
  std::optional<std::string> interfaceName;
  // An IPv6 link-local sender's zone as the system writes it, for its url: the interface's name
  // on Linux ("eth0"), its index on Windows ("12"); empty for any other sender.
  std::string zone;
  // The device's hardware address ("00:11:22:33:44:55", lower case), where the LAN shows it.
  std::optional<std::string> mac;
  // Every address the device has answered from in this search, in the order first heard (filled
  // by the DeviceBook): one device's IPv4 and IPv6 addresses where its mac ties them together.
  std::vector<std::u16string> addresses;
  std::int64_t elapsedMs = 0;                    // since the program started
  std::chrono::system_clock::time_point time{};  // when the reply arrived (Lost: when noticed)
};

// (The window's label, the product names and the address forms the records print are
// discovery/EntryLabel.h's and discovery/Address.h's.)

// The device's web page: "http://192.0.2.20/", "http://[fd00::20]/" (standard form). An IPv6
// link-local address (fe80::/10) takes `zone`, the interface it is reached through, as RFC 6874
// writes it: "http://[fe80::1%25eth0]/" (characters other than RFC 3986's unreserved ones
// percent-encoded); without a zone it has none.
std::string DeviceUrl(std::u16string_view windowForm, std::string_view zone = {});
// A count with its thousands set apart by blanks, as messages write it: "1 937", "12 345 678".
std::string GroupedNumber(std::uint64_t count);
// RFC 3339 in UTC with milliseconds: "2026-12-17T01:02:03.456Z".
std::string Rfc3339(std::chrono::system_clock::time_point time);

// Formats records. Every format carries the same fields: event, address, product, version, url,
// interface, mac, elapsed_ms, time, addresses (json keys and csv columns in that order; a field
// that does not apply is null in json and empty in csv; addresses is an array in json and the
// addresses separated by blanks in csv).
//   text         the window's label, with control characters and backslashes escaped (\\, \n, \r,
//                \t, \xHH); watching, the event word and a blank go first ("lost 192.0.2.20
//                [...]"), and in one search too for the events changed and unrequested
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

// Which devices have been reported, and what each last said. A device is its hardware address
// where its replies bring one (its IPv4 and IPv6 replies are then one device), else its sender
// address. A device counts once the search asked for it: a reply from an address the search
// targeted, or from the hardware address of such a device (with the broadcast, every reply).
class DeviceBook {
 public:
  // `allReplies`: every accepted reply is reported (Reply after the first, Unrequested for a
  // device that does not count); otherwise one record per counted device, and again only when its
  // reply changes.
  explicit DeviceBook(bool allReplies) : allReplies_(allReplies) {}

  // An accepted reply in the current round, as the record it would make (`record.event` and
  // `record.addresses` are set here; `record.mac` names the device where known): the record to
  // report, or none. `requested`: the search targeted the reply's address (or searched by
  // broadcast).
  std::optional<Record> Answer(Record record, bool requested);
  // The same for a reply alone, requested, without a hardware address: the event it makes.
  std::optional<Event> Answer(const DiscoveryReply& reply);
  // Watch: the current round ended; counted devices that now have missed `lostAfter` rounds in a
  // row are forgotten and returned (each its latest record, as Lost), in the order they were
  // first found. Devices that do not count are forgotten alike, silently.
  std::vector<Record> EndRound(unsigned lostAfter);

  // Counted devices.
  std::size_t Devices() const { return counted_; }
  // Whether `address` belongs to a counted device.
  bool Knows(std::u16string_view address) const;
  // Whether `address` has been heard from in this search at all (counted or not).
  bool Heard(std::u16string_view address) const {
    return byAddress_.find(address) != byAddress_.end();
  }
  // Every counted device once, for --sort: its address and interface as first found, the content
  // and times of its latest reply, Changed once it has changed (else Found); ordered by address.
  std::vector<Record> Inventory() const;

 private:
  struct Device {
    Record record;  // as first found, with the latest reply's content and times (no addresses)
    std::vector<std::u16string> others;  // its addresses besides record.reply.peerIP
    bool counted = false;
    bool changed = false;
    std::uint64_t order = 0;      // when first found
    std::uint64_t lastRound = 0;  // the round of its latest reply
  };
  void Forget(std::uint64_t id);
  static std::vector<std::u16string> AddressesOf(const Device& device);

  bool allReplies_;
  std::uint64_t round_ = 0;
  std::uint64_t found_ = 0;
  std::uint64_t nextId_ = 0;
  std::size_t counted_ = 0;
  // Hashes text and text views alike, so that a lookup makes no string.
  struct TextHash {
    using is_transparent = void;
    std::size_t operator()(std::u16string_view text) const noexcept {
      return std::hash<std::u16string_view>{}(text);
    }
    std::size_t operator()(std::string_view text) const noexcept {
      return std::hash<std::string_view>{}(text);
    }
  };
  std::unordered_map<std::uint64_t, Device> devices_;
  std::unordered_map<std::u16string, std::uint64_t, TextHash, std::equal_to<>> byAddress_;
  std::unordered_map<std::string, std::uint64_t, TextHash, std::equal_to<>> byMac_;
};

// Warnings that a flood could repeat without end (changed replies, failed receives): the first of
// each kind from each sender is told, the others only counted, and told in one line at the end.
class WarningLimiter {
 public:
  enum class Kind { Changed, ReceiveFailed };
  // True when this is the first warning of `kind` about `sender` (tell it); false when it is only
  // counted.
  bool First(Kind kind, std::string_view sender);
  // The closing lines, one per kind that had more: "... and 1 937 more changed replies",
  // "... and 860 more failed receives".
  std::vector<std::string> Summary() const;

 private:
  std::map<std::pair<Kind, std::string>, bool, std::less<>> told_;
  std::uint64_t more_[2] = {0, 0};
};

// Orders records for --sort: by address, IPv4 before IPv6, numerically.
bool AddressLess(std::u16string_view a, std::u16string_view b);

}  // namespace scan
