/*
 * Turns accepted discovery replies into per-device events and renders records as text.
 * DeviceBook::Answer matches a reply to a device, sets the record's event and addresses, and
 * decides whether there is anything to report; RecordFormat turns a record into output with the
 * escape, time and URL functions here. The book's address and hardware address indexes hold ids
 * into a single device map, so code that adds or drops a device has to keep all three in step.
 * When watching, EndRound belongs after the replies of each round, because it advances the round
 * counter by which lost devices are told.
 */
#include "scan/ScanRecords.h"

#include <algorithm>
#include <cstdio>
#include <tuple>

#include "discovery/TextConversion.h"
#include "scan/Targets.h"

namespace scan {

namespace {

constexpr char HexUpper[] = "0123456789ABCDEF";
constexpr char HexLower[] = "0123456789abcdef";

// Writes exactly `digits` hex digits, highest first, by shifting each group of four bits down.
// With c = 0x1B, two digits take shifts 4 and 0 and give 1B after the prefix; four digits with the
// lower-case table give 001b.
void AppendHexEscape(std::u16string& out, std::u16string_view prefix, char16_t c, const char* hex,
                     int digits) {
  out += prefix;
  for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4)
    out += static_cast<char16_t>(hex[(c >> shift) & 0xF]);
}

std::string JsonText(std::string_view utf8) { return JsonString(FromUtf8(utf8)); }

std::string JsonAddresses(const std::vector<std::string>& addresses) {
  std::string array = "[";
  // A size above 1 means an element already follows the opening bracket, so a comma is due. An
  // empty list gives [].
  for (const std::string& a : addresses) array += (array.size() > 1 ? "," : "") + JsonText(a);
  return array + "]";
}

}  // namespace

std::string_view EventName(Event event) {
  // There is no default case, so a compiler that checks switches over enums can point out an
  // enumerator added without a word. The return after the switch is reached only by a value
  // outside the enumerators.
  switch (event) {
    case Event::Found: return "found";
    case Event::Changed: return "changed";
    case Event::Lost: return "lost";
    case Event::Reply: return "reply";
    case Event::Unrequested: return "unrequested";
  }
  return "found";
}

std::string DeviceUrl(std::u16string_view windowForm, std::string_view zone) {
  bool linkLocal = false;
  const std::string address = StandardAddress(windowForm, linkLocal);
  // The zone is dropped for an address that is not link-local, so a caller may pass it without
  // checking the kind of address first.
  return PageUrl(address, linkLocal ? zone : std::string_view());
}

std::string GroupedNumber(std::uint64_t count) {
  std::string digits = std::to_string(count);
  // Works from the right, so an inserted blank never shifts a position still to be used: 12345678
  // becomes "12345 678" at 5, then "12 345 678" at 2. Stopping at 3 keeps a blank from leading a
  // number such as 123.
  for (std::size_t at = digits.size(); at > 3; at -= 3) digits.insert(at - 3, " ");
  return digits;
}

std::string Rfc3339(std::chrono::system_clock::time_point time) {
  using namespace std::chrono;
  // Both steps use floor, not a truncating cast, so a time before 1970 still falls on the right
  // day and the time of day is never negative.
  const auto ms = floor<milliseconds>(time);
  const auto day = floor<days>(ms);
  const year_month_day date(day);
  const hh_mm_ss clock(ms - day);
  char text[40];
  std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02d.%03dZ", int(date.year()),
                unsigned(date.month()), unsigned(date.day()), int(clock.hours().count()),
                int(clock.minutes().count()), int(clock.seconds().count()),
                int(clock.subseconds().count()));
  return text;
}

// The backslash is itself doubled, so an escape made here can be told from the same characters in
// the input: a real line feed gives \n, while a backslash followed by n gives \\n.
std::string EscapeText(std::u16string_view text) {
  std::u16string escaped;
  escaped.reserve(text.size());
  for (const char16_t c : text) {
    switch (c) {
      case u'\\': escaped += u"\\\\"; break;
      case u'\n': escaped += u"\\n"; break;
      case u'\r': escaped += u"\\r"; break;
      case u'\t': escaped += u"\\t"; break;
      default:
        if (c < 0x20 || c == 0x7F) {
          AppendHexEscape(escaped, u"\\x", c, HexUpper, 2);
        } else {
          escaped += c;
        }
    }
  }
  return ToUtf8(escaped);  // a lone surrogate becomes U+FFFD
}

std::string JsonString(std::u16string_view text) {
  std::u16string escaped = u"\"";
  escaped.reserve(text.size() + 2);
  for (const char16_t c : text) {
    switch (c) {
      case u'"': escaped += u"\\\""; break;
      case u'\\': escaped += u"\\\\"; break;
      case u'\b': escaped += u"\\b"; break;
      case u'\f': escaped += u"\\f"; break;
      case u'\n': escaped += u"\\n"; break;
      case u'\r': escaped += u"\\r"; break;
      case u'\t': escaped += u"\\t"; break;
      default:
        // 0x7F is escaped along with the control characters below 0x20, although JSON itself does
        // not ask for that.
        if (c < 0x20 || c == 0x7F) {
          AppendHexEscape(escaped, u"\\u", c, HexLower, 4);
        } else {
          escaped += c;
        }
    }
  }
  escaped += u'"';
  return ToUtf8(escaped);  // a lone surrogate becomes U+FFFD
}

// Works in three passes whose order matters: escape, guard, then quote. The guard must see the
// characters the cell will really start with, and the quoting must see the finished text. An empty
// field stays empty and unquoted.
std::string CsvField(std::string_view utf8) {
  // The text format's escapes first: what is left holds no control character.
  std::string escaped;
  escaped.reserve(utf8.size());
  for (const char c : utf8) {
    // Where char is signed, a byte of a multi-byte UTF-8 character is negative and would pass the
    // test for values below 0x20; as unsigned it is 0x80 or more and is copied unchanged.
    const auto b = static_cast<unsigned char>(c);
    switch (c) {
      case '\\': escaped += "\\\\"; break;
      case '\n': escaped += "\\n"; break;
      case '\r': escaped += "\\r"; break;
      case '\t': escaped += "\\t"; break;
      default:
        if (b < 0x20 || b == 0x7F) {
          escaped += "\\x";
          escaped += HexUpper[b >> 4];
          escaped += HexUpper[b & 0xF];
        } else {
          escaped += c;
        }
    }
  }
  // A spreadsheet takes a cell for a formula by its first character; one that splits the line on
  // ';' or tab (as in German and French locales) starts a cell after each of them.
  const auto formulaAt = [&](std::size_t at) {
    return at < escaped.size() &&
           std::string_view("=+-@\t\r").find(escaped[at]) != std::string_view::npos;
  };
  std::string guarded;
  bool guard = false;
  for (std::size_t k = 0; k <= escaped.size(); ++k) {
    // Positions refer to `escaped`, so apostrophes already added to `guarded` do not shift them.
    // For a;=b the match comes at k = 2, after the semicolon, and the result is a;'=b.
    if ((k == 0 || escaped[k - 1] == ';' || escaped[k - 1] == '\t') && formulaAt(k)) {
      guarded += '\'';
      guard = true;
    }
    if (k < escaped.size()) guarded += escaped[k];
  }
  // A guarded field is quoted even without a separator in it: -5 comes out as "'-5".
  if (!guard && guarded.find_first_of(",;\t\"\r\n") == std::string::npos) return guarded;
  std::string field = "\"";
  for (const char c : guarded) {
    // A quote inside a quoted field is written twice, as RFC 4180 has it.
    if (c == '"') field += '"';
    field += c;
  }
  return field + '"';
}

RecordFormat::RecordFormat(OutputFormat format, bool watching)
    : format_(format), watching_(watching) {}

// The column names must stay in the order of the csv `fields` array in Format. Whether the user
// wants a header is not considered here, only the format.
std::string RecordFormat::Header() const {
  if (format_ != OutputFormat::Csv) return {};
  return "event,address,product,version,url,interface,mac,elapsed_ms,time,addresses\r\n";
}

std::string RecordFormat::Format(const Record& record) const {
  const DiscoveryReply& reply = record.reply;
  const std::string_view event = EventName(record.event);
  if (format_ == OutputFormat::Prometheus) return {};
  if (format_ == OutputFormat::Text) {
    // In a single search, Found and Reply lines carry the label alone, so the two look alike in
    // text output.
    const bool worded =
        watching_ || record.event == Event::Changed || record.event == Event::Unrequested;
    std::string line = worded ? std::string(event) + " " : std::string();
    return line + EscapeText(EntryLabel(reply)) + "\n";
  }

  bool linkLocal = false;
  const std::string address = StandardAddress(reply.peerIP, linkLocal);
  const std::string product = ToUtf8(ProductName(reply.productLine));
  const std::string version = ToUtf8(reply.version);
  const std::string url = PageUrl(address, linkLocal ? record.zone : std::string_view());
  std::vector<std::string> standard;
  standard.reserve(record.addresses.size());
  // The sender's own address was already converted above and is reused; the others are converted
  // here. The order of record.addresses is kept.
  for (const std::u16string& a : record.addresses)
    standard.push_back(a == reply.peerIP ? address : StandardAddress(a));
  std::string addresses;
  for (const std::string& a : standard) addresses += (addresses.empty() ? "" : " ") + a;
  const std::string elapsed = std::to_string(record.elapsedMs);
  const std::string time = Rfc3339(record.time);

  if (format_ == OutputFormat::Csv) {
    // An interface or mac that is not known becomes an empty field here, where json writes null.
    const std::string_view interfaceName =
        record.interfaceName ? std::string_view(*record.interfaceName) : std::string_view();
    const std::string_view mac = record.mac ? std::string_view(*record.mac) : std::string_view();
    const std::string_view fields[] = {event,         address, product, version, url,
                                       interfaceName, mac,     elapsed, time,    addresses};
    std::string line;
    for (std::size_t k = 0; k < std::size(fields); ++k) {
      if (k > 0) line += ',';
      line += CsvField(fields[k]);
    }
    return line + "\r\n";
  }

  // Each value is already a finished JSON token, and the loop below copies it without escaping. A
  // field added here must therefore be encoded first; elapsed_ms stays bare because it is a
  // number.
  const std::pair<std::string_view, std::string> fields[] = {
      {"event", JsonText(event)},
      {"address", JsonText(address)},
      {"product", JsonText(product)},
      {"version", JsonString(reply.version)},
      {"url", JsonText(url)},
      {"interface", record.interfaceName ? JsonText(*record.interfaceName) : "null"},
      {"mac", record.mac ? JsonText(*record.mac) : "null"},
      {"elapsed_ms", elapsed},
      {"time", JsonText(time)},
      {"addresses", JsonAddresses(standard)},
  };
  const bool pretty = format_ == OutputFormat::JsonPretty;
  std::string object = pretty ? "{\n" : "{";
  for (std::size_t k = 0; k < std::size(fields); ++k) {
    if (pretty) object += "  ";
    object += '"';
    object += fields[k].first;
    object += pretty ? "\": " : "\":";
    object += fields[k].second;
    // JSON allows no comma after the last field.
    if (k + 1 < std::size(fields)) object += ',';
    if (pretty) object += '\n';
  }
  return object + "}\n";
}

std::optional<Record> DeviceBook::Answer(Record record, bool requested) {
  const std::u16string& address = record.reply.peerIP;
  // The device: by its address where that is known, else by its hardware address.
  auto known = devices_.end();
  if (const auto at = byAddress_.find(address); at != byAddress_.end()) {
    known = devices_.find(at->second);
  } else if (record.mac) {
    if (const auto at = byMac_.find(*record.mac); at != byMac_.end())
      known = devices_.find(at->second);
  }

  if (known == devices_.end()) {
    const std::uint64_t id = nextId_++;
    Device device;
    device.record = record;
    // The stored record keeps no address list; AddressesOf builds it from the first address and
    // `others` whenever a record goes out, so there is no second copy to keep current.
    device.record.addresses.clear();
    record.addresses = {address};
    device.counted = requested;
    device.order = found_++;
    device.lastRound = round_;
    byAddress_.emplace(address, id);
    if (record.mac) byMac_.emplace(*record.mac, id);
    devices_.emplace(id, std::move(device));
    if (requested) {
      ++counted_;
      record.event = Event::Found;
      return record;
    }
    // The device is stored although nothing is reported, so a later requested reply can count it
    // and bring along the addresses already heard.
    if (!allReplies_) return std::nullopt;
    record.event = Event::Unrequested;
    return record;
  }

  const std::uint64_t id = known->first;
  Device& device = known->second;
  // Set for every reply, requested or not, since any answer shows that the device is still there.
  device.lastRound = round_;
  std::vector<std::u16string>& others = device.others;
  // Reached with a new address only when the mac made the match. It is indexed as well, so the
  // next reply from it is matched even without a mac.
  if (address != device.record.reply.peerIP &&
      std::find(others.begin(), others.end(), address) == others.end()) {
    others.push_back(address);
    byAddress_.emplace(address, id);
  }
  if (record.mac && !device.record.mac) {
    device.record.mac = record.mac;
    byMac_.emplace(*record.mac, id);
  }
  // A reply that brings no mac takes the device's known one, for the printed record and for the
  // assignment further down that replaces the stored record.
  if (!record.mac) record.mac = device.record.mac;

  // Only a device never asked for takes this path. Once a device counts, an unrequested reply from
  // it is handled like any other of its replies.
  if (!device.counted && !requested) {
    device.record.reply =
        DiscoveryReply{device.record.reply.peerIP, record.reply.productLine, record.reply.version};
    if (!allReplies_) return std::nullopt;
    record.addresses = AddressesOf(device);
    record.event = Event::Unrequested;
    return record;
  }
  if (!device.counted) {
    // Asked for now: found at this address, with the addresses heard from it before.
    device.counted = true;
    ++counted_;
    // The requested address becomes the first one and the old first address moves to the front of
    // the others. With first A and others B, C, a requested reply from C leaves others A, B, and
    // the record lists C, A, B. The erase is sure to find the address, because it was added above
    // if it was missing.
    if (address != device.record.reply.peerIP) {
      others.erase(std::find(others.begin(), others.end(), address));
      others.insert(others.begin(), device.record.reply.peerIP);
    }
    device.record = record;
    device.record.addresses.clear();
    // The device gets a new place, so EndRound orders it by when it was found as a counted device,
    // not by when it was first overheard.
    device.order = found_++;
    record.addresses = AddressesOf(device);
    record.event = Event::Found;
    return record;
  }

  const DiscoveryReply& last = device.record.reply;
  // Has to be worked out before the stored reply is overwritten, because `last` refers to that
  // same object.
  const bool changed =
      last.productLine != record.reply.productLine || last.version != record.reply.version;
  // The latest reply's content and times, the first address's place.
  device.record.reply = DiscoveryReply{last.peerIP, record.reply.productLine, record.reply.version};
  device.record.elapsedMs = record.elapsedMs;
  device.record.time = record.time;
  if (changed) {
    // Stays set until the device is forgotten, so Inventory shows Changed even if the device goes
    // back to its earlier version.
    device.changed = true;
    record.event = Event::Changed;
    record.addresses = AddressesOf(device);
    return record;
  }
  if (!allReplies_) return std::nullopt;
  record.event = Event::Reply;
  record.addresses = AddressesOf(device);
  return record;
}

std::vector<std::u16string> DeviceBook::AddressesOf(const Device& device) {
  std::vector<std::u16string> addresses;
  addresses.reserve(1 + device.others.size());
  addresses.push_back(device.record.reply.peerIP);
  addresses.insert(addresses.end(), device.others.begin(), device.others.end());
  return addresses;
}

// With no mac in the record, a device is matched here by address alone.
std::optional<Event> DeviceBook::Answer(const DiscoveryReply& reply) {
  Record record;
  record.reply = reply;
  const std::optional<Record> made = Answer(std::move(record), true);
  if (!made) return std::nullopt;
  return made->event;
}

void DeviceBook::Forget(std::uint64_t id) {
  const auto device = devices_.find(id);
  if (device == devices_.end()) return;
  byAddress_.erase(device->second.record.reply.peerIP);
  for (const std::u16string& a : device->second.others) byAddress_.erase(a);
  if (device->second.record.mac) byMac_.erase(*device->second.record.mac);
  if (device->second.counted) --counted_;
  devices_.erase(device);
}

// Example with lostAfter = 3: a device last heard in round 0 gives differences 0, 1 and 2 at the
// ends of rounds 0 to 2 and stays; at the end of round 3 it has missed rounds 1, 2 and 3 and goes.
// The record returned keeps the times of its latest reply, as no clock is read here.
std::vector<Record> DeviceBook::EndRound(unsigned lostAfter) {
  std::vector<std::pair<std::uint64_t, Record>> lost;
  std::vector<std::uint64_t> gone;
  for (auto& [id, device] : devices_) {
    if (round_ - device.lastRound < lostAfter) continue;
    // Ids are only collected here, because Forget erases from devices_ and would invalidate the
    // iterator of this loop.
    gone.push_back(id);
    if (!device.counted) continue;
    Record record = device.record;
    record.addresses = AddressesOf(device);
    record.event = Event::Lost;
    lost.emplace_back(device.order, std::move(record));
  }
  for (const std::uint64_t id : gone) Forget(id);
  ++round_;
  // devices_ is a hash map without a useful order, so the order in which devices were found is
  // restored from the numbers saved with the records.
  std::sort(lost.begin(), lost.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<Record> records;
  records.reserve(lost.size());
  for (auto& [order, record] : lost) records.push_back(std::move(record));
  return records;
}

bool DeviceBook::Knows(std::u16string_view address) const {
  const auto at = byAddress_.find(address);
  if (at == byAddress_.end()) return false;
  const auto device = devices_.find(at->second);
  return device != devices_.end() && device->second.counted;
}

std::vector<Record> DeviceBook::Inventory() const {
  std::vector<Record> records;
  for (const auto& [id, device] : devices_) {
    if (!device.counted) continue;
    Record record = device.record;
    record.addresses = AddressesOf(device);
    record.event = device.changed ? Event::Changed : Event::Found;
    records.push_back(std::move(record));
  }
  // Compares the first address of each device only; its other addresses have no influence on its
  // place.
  std::stable_sort(records.begin(), records.end(), [](const Record& a, const Record& b) {
    return AddressLess(a.reply.peerIP, b.reply.peerIP);
  });
  return records;
}

bool WarningLimiter::First(Kind kind, std::string_view sender) {
  const auto key = std::pair(kind, std::string(sender));
  // emplace inserts only when this kind and sender are new, so its result tells the first warning
  // from a repeat.
  if (told_.emplace(key, true).second) return true;
  ++more_[static_cast<int>(kind)];
  return false;
}

std::vector<std::string> WarningLimiter::Summary() const {
  std::vector<std::string> lines;
  // Both word lists are indexed by the numeric value of Kind, as is more_; a new kind needs an
  // entry in each, a larger more_ and a higher loop bound.
  static constexpr std::string_view Things[] = {"changed replies", "failed receives"};
  static constexpr std::string_view Thing[] = {"changed reply", "failed receive"};
  for (int k = 0; k < 2; ++k) {
    if (more_[k] == 0) continue;
    lines.push_back("... and " + GroupedNumber(more_[k]) + " more " +
                    std::string(more_[k] == 1 ? Thing[k] : Things[k]) +
                    " (one warning per sender)");
  }
  return lines;
}

bool AddressLess(std::u16string_view a, std::u16string_view b) {
  // (family: 0 IPv4, 1 IPv6, 2 neither; the address's bytes), then the text itself.
  const auto key = [](std::u16string_view text) {
    const AddressBytes address = ParseAddress(text);
    const int family = address.size == 4 ? 0 : address.size == 16 ? 1 : 2;
    return std::pair(family, address.bytes);
  };
  const auto ka = key(a);
  const auto kb = key(b);
  if (ka != kb) return ka < kb;
  return a < b;
}

}  // namespace scan
