// Fuzzes ParseDiscoveryReply with arbitrary datagrams and checks what must hold for every input:
// it returns (no crash, no sanitizer report), its result depends on the bytes and the address
// alone, and an accepted reply agrees with the reply grammar worked out here independently. An
// accepted reply then goes through everything hadrel-seekwell-scan prints of it: the window's
// label, the escapes, the standard address and the device's URL, each record format, the device
// book; each result is read back here and compared with what it must say. The same bytes are also
// a target file and (split at NULs) a command line for the scan program's parsers, which must
// return or refuse with a UsageError, and whose results must be within their limits.
#include <arpa/inet.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "discovery/Address.h"
#include "discovery/DiscoveryMessages.h"
#include "discovery/EntryLabel.h"
#include "scan/ScanOptions.h"
#include "scan/ScanRecords.h"
#include "scan/Targets.h"

namespace {

void Require(bool holds, const char* what) {
  if (holds) return;
  std::fprintf(stderr, "fuzz_parse: violated: %s\n", what);
  std::abort();
}

// The non-empty pieces between line feeds, in order.
std::vector<std::string_view> Lines(std::string_view data) {
  std::vector<std::string_view> lines;
  std::size_t begin = 0;
  while (begin <= data.size()) {
    std::size_t end = data.find('\n', begin);
    if (end == std::string_view::npos) end = data.size();
    if (end > begin) lines.push_back(data.substr(begin, end - begin));
    begin = end + 1;
  }
  return lines;
}

// The whole-number rule, written independently of the parser.
bool WholeNumber(std::string_view s) {
  s = s.substr(0, s.find('\0'));
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  unsigned base = 10;
  unsigned long long limit = 2147483647ULL;
  if (!s.empty() && (s.front() == '$' || s.front() == 'x' || s.front() == 'X')) {
    s.remove_prefix(1);
    base = 16;
  } else if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    s.remove_prefix(2);
    base = 16;
  }
  if (base == 16) limit = 0xFFFFFFFFULL;
  if (s.empty()) return false;
  unsigned long long value = 0;
  for (const char c : s) {
    unsigned digit;
    if (c >= '0' && c <= '9')
      digit = static_cast<unsigned>(c - '0');
    else if (base == 16 && c >= 'a' && c <= 'f')
      digit = static_cast<unsigned>(c - 'a' + 10);
    else if (base == 16 && c >= 'A' && c <= 'F')
      digit = static_cast<unsigned>(c - 'A' + 10);
    else
      return false;
    value = value * base + digit;
    if (value > limit) return false;
  }
  return true;
}

std::u16string Decode(std::string_view bytes) {
  std::u16string text;
  for (const char c : bytes) {
    const auto b = static_cast<unsigned char>(c);
    text.push_back(b < 0x80 ? static_cast<char16_t>(b) : u'\uFFFD');
  }
  return text;
}

constexpr std::u16string_view Peers[] = {u"192.0.2.20", u"FD00:0:0:0:0:0:0:20", u""};

// ---------------------------------------------------------------- the scan program's output

// UTF-8 of text without surrogates (what the parser and the peers here make).
std::string Utf8(std::u16string_view text) {
  std::string out;
  for (const char16_t c : text) {
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

bool HasControl(std::string_view text) {
  return std::any_of(text.begin(), text.end(), [](char c) {
    const auto b = static_cast<unsigned char>(c);
    return b < 0x20 || b == 0x7F;
  });
}

// The endpoint's form of an IPv6 address: eight upper-case hexadecimal groups, no leading zeros.
std::u16string EndpointForm(const std::uint8_t (&bytes)[16]) {
  std::u16string text;
  for (int group = 0; group < 8; ++group) {
    char digits[8];
    std::snprintf(digits, sizeof digits, "%X", bytes[2 * group] << 8 | bytes[2 * group + 1]);
    if (group > 0) text += u':';
    for (const char* d = digits; *d != 0; ++d) text += static_cast<char16_t>(*d);
  }
  return text;
}

// The text format's escapes undone.
std::string UnescapeText(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\') {
      out += text[i];
      continue;
    }
    Require(i + 1 < text.size(), "text: a backslash ends the line");
    const char c = text[++i];
    if (c == 'n')
      out += '\n';
    else if (c == 'r')
      out += '\r';
    else if (c == 't')
      out += '\t';
    else if (c == '\\')
      out += '\\';
    else {
      Require(c == 'x' && i + 2 < text.size() && std::isxdigit(text[i + 1]) &&
                  std::isxdigit(text[i + 2]),
              "text: only the known escapes");
      out += static_cast<char>(std::stoi(std::string(text.substr(i + 1, 2)), nullptr, 16));
      i += 2;
    }
  }
  return out;
}

// A JSON string (with its quotes) decoded to UTF-8; \uXXXX only for what has no short escape.
std::string DecodeJsonString(std::string_view json) {
  Require(json.size() >= 2 && json.front() == '"' && json.back() == '"', "json: a quoted string");
  std::string out;
  for (std::size_t i = 1; i + 1 < json.size(); ++i) {
    const char c = json[i];
    Require(c != '"', "json: an unescaped quote inside a string");
    if (c != '\\') {
      out += c;
      continue;
    }
    const char e = json[++i];
    switch (e) {
      case '"': out += '"'; break;
      case '\\': out += '\\'; break;
      case 'b': out += '\b'; break;
      case 'f': out += '\f'; break;
      case 'n': out += '\n'; break;
      case 'r': out += '\r'; break;
      case 't': out += '\t'; break;
      case 'u': {
        const int value = std::stoi(std::string(json.substr(i + 1, 4)), nullptr, 16);
        Require(value < 0x20 || value == 0x7F, "json: \\u only for control characters");
        out += static_cast<char>(value);
        i += 4;
        break;
      }
      default: Require(false, "json: unknown escape");
    }
  }
  return out;
}

// One csv line (without its CR LF) split into its fields, quotes undone.
std::vector<std::string> ReadCsvLine(std::string_view line) {
  std::vector<std::string> fields;
  std::size_t i = 0;
  for (;;) {
    std::string field;
    if (i < line.size() && line[i] == '"') {
      for (++i;; ++i) {
        Require(i < line.size(), "csv: a quoted field is closed");
        if (line[i] != '"') {
          field += line[i];
        } else if (i + 1 < line.size() && line[i + 1] == '"') {
          field += '"';
          ++i;
        } else {
          ++i;
          break;
        }
      }
    } else {
      while (i < line.size() && line[i] != ',') {
        Require(line[i] != '"' && line[i] != '\r' && line[i] != '\n',
                "csv: a quote or line end only in a quoted field");
        field += line[i++];
      }
    }
    fields.push_back(field);
    if (i == line.size()) return fields;
    Require(line[i] == ',', "csv: a comma after a field");
    ++i;
  }
}

// A csv field as a reader gets it: the text format's escapes byte by byte (so no control
// character is left), then an apostrophe before = + - @ where the field starts and after each ';'
// (where a spreadsheet splitting on semicolons starts a cell).
std::string CsvShown(std::string_view plain) {
  static constexpr char Hex[] = "0123456789ABCDEF";
  std::string escaped;
  for (const char c : plain) {
    const auto b = static_cast<unsigned char>(c);
    if (c == '\\') {
      escaped += "\\\\";
    } else if (c == '\n') {
      escaped += "\\n";
    } else if (c == '\r') {
      escaped += "\\r";
    } else if (c == '\t') {
      escaped += "\\t";
    } else if (b < 0x20 || b == 0x7F) {
      escaped += "\\x";
      escaped += Hex[b >> 4];
      escaped += Hex[b & 0xF];
    } else {
      escaped += c;
    }
  }
  std::string shown;
  for (std::size_t k = 0; k < escaped.size(); ++k) {
    if ((k == 0 || escaped[k - 1] == ';') &&
        std::string_view("=+-@").find(escaped[k]) != std::string_view::npos)
      shown += '\'';
    shown += escaped[k];
  }
  return shown;
}

void CheckCsvField(std::string_view plain) {
  const std::string csv = scan::CsvField(plain);
  Require(!HasControl(csv), "csv: a field holds no control character");
  const std::vector<std::string> read = ReadCsvLine(csv);
  Require(read.size() == 1, "csv: a field is one field, whatever it holds");
  Require(read.front() == CsvShown(plain), "csv: a field reads back escaped and guarded");
}

std::string Json(std::string_view utf8) { return scan::JsonString(FromUtf8(utf8)); }

void CheckOutput(const DiscoveryReply& reply, std::span<const std::uint8_t> data) {
  const bool v6 = reply.peerIP.find(u':') != std::u16string::npos;
  const std::u16string_view product = reply.productLine == ProductLine::VoiceController
                                          ? std::u16string_view(u"Hadrel-Parlino")
                                          : std::u16string_view(u"Hadrel-Pandeck");
  Require(ProductName(reply.productLine) == product, "product name");
  std::u16string label = reply.peerIP + u" [" + std::u16string(product);
  if (!reply.version.empty()) label += u" " + reply.version;
  label += u"]";
  Require(EntryLabel(reply) == label, "window label: ADDRESS [PRODUCT VERSION]");

  const std::string escaped = scan::EscapeText(label);
  Require(!HasControl(escaped), "text: no control character");
  Require(UnescapeText(escaped) == Utf8(label), "text: the escapes undone give the label");

  const std::string versionJson = scan::JsonString(reply.version);
  Require(!HasControl(versionJson), "json: no control character in a string");
  Require(DecodeJsonString(versionJson) == Utf8(reply.version), "json: the string reads back");
  CheckCsvField(Utf8(reply.version));

  // The standard address: the same address, as inet_ntop writes it (which also writes ::a.b.c.d
  // for the IPv4-compatible addresses, long deprecated, which the standard form leaves in hex).
  const std::string address = StandardAddress(reply.peerIP);
  std::uint8_t bytes[16] = {};
  if (v6) {
    std::uint8_t original[16] = {};
    Require(inet_pton(AF_INET6, Utf8(reply.peerIP).c_str(), original) == 1, "peer parses");
    Require(inet_pton(AF_INET6, address.c_str(), bytes) == 1, "standard address parses");
    Require(std::memcmp(bytes, original, 16) == 0, "standard address: the same address");
    char ntop[INET6_ADDRSTRLEN] = {};
    inet_ntop(AF_INET6, bytes, ntop, sizeof ntop);
    const bool compatible = std::all_of(bytes, bytes + 12, [](std::uint8_t b) { return b == 0; }) &&
                            (bytes[12] | bytes[13]) != 0;
    if (!compatible) Require(address == ntop, "standard address: RFC 5952");
  } else {
    Require(address == Utf8(reply.peerIP), "standard address: IPv4 as it stands");
  }
  const std::string url = v6 ? "http://[" + address + "]/" : "http://" + address + "/";
  Require(scan::DeviceUrl(reply.peerIP) == url, "device url");
  Require(!scan::AddressLess(reply.peerIP, reply.peerIP), "address order is irreflexive");

  // A record of one event, with an interface name, an elapsed time and a time from the bytes, in
  // each format (the event and watching or not from the size: all formats of every record would
  // slow the fuzzing eightfold).
  std::int64_t number = 0;
  std::memcpy(&number, data.data(), std::min(data.size(), sizeof number));
  scan::Record record;
  record.reply = reply;
  if (data.size() % 2 == 1) {
    record.interfaceName = std::string(reinterpret_cast<const char*>(data.data()),
                                       std::min<std::size_t>(data.size(), 16));
  }
  record.elapsedMs = number;
  record.time = std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(
          std::chrono::nanoseconds(number)));
  const std::string time = scan::Rfc3339(record.time);
  // A link-local address's url carries its interface as its zone, percent-encoded.
  if (record.interfaceName) record.zone = *record.interfaceName;
  const std::string recordUrl = scan::DeviceUrl(reply.peerIP, record.zone);
  if (!record.zone.empty() && IsLinkLocalIpv6(reply.peerIP)) {
    Require(recordUrl.starts_with("http://[" + address + "%25") && recordUrl.ends_with("]/") &&
                !HasControl(recordUrl) &&
                recordUrl.find_first_of(" \"<>[]", 8) == recordUrl.size() - 2,
            "device url with a zone");
  } else {
    Require(recordUrl == url, "device url without a zone");
  }
  Require(time.size() == 24 && time[4] == '-' && time[7] == '-' && time[10] == 'T' &&
              time[13] == ':' && time[16] == ':' && time[19] == '.' && time[23] == 'Z',
          "time: RFC 3339 with milliseconds in UTC");

  constexpr scan::Event Events[] = {scan::Event::Found, scan::Event::Changed, scan::Event::Lost,
                                    scan::Event::Reply};
  record.event = Events[data.size() / 2 % 4];
  const bool watching = data.size() / 8 % 2 == 1;
  const std::string name(scan::EventName(record.event));
  const std::string interface =
      record.interfaceName ? Json(*record.interfaceName) : std::string("null");
  const auto format = [&](scan::OutputFormat kind) {
    return scan::RecordFormat(kind, watching).Format(record);
  };
  const std::string text = format(scan::OutputFormat::Text);
  const bool worded = watching || record.event == scan::Event::Changed;
  Require(text == (worded ? name + " " : "") + escaped + "\n", "text record");

  const std::string json = format(scan::OutputFormat::Json);
  const std::string expected = "{\"event\":" + Json(name) + ",\"address\":" + Json(address) +
                               ",\"product\":" + Json(Utf8(product)) +
                               ",\"version\":" + versionJson + ",\"url\":" + Json(recordUrl) +
                               ",\"interface\":" + interface + ",\"mac\":null" +
                               ",\"elapsed_ms\":" + std::to_string(number) +
                               ",\"time\":" + Json(time) + ",\"addresses\":[]}\n";
  Require(json == expected, "json record");
  Require(!HasControl(json.substr(0, json.size() - 1)), "json: one line");

  const std::string pretty = format(scan::OutputFormat::JsonPretty);
  Require(pretty.starts_with("{\n  \"event\": " + Json(name) + ",\n") &&
              pretty.find("\n  \"version\": " + versionJson + ",\n") != std::string::npos &&
              pretty.ends_with("\n  \"time\": " + Json(time) + ",\n  \"addresses\": []\n}\n") &&
              std::count(pretty.begin(), pretty.end(), '\n') == 12,
          "json-pretty record");

  const std::string csv = format(scan::OutputFormat::Csv);
  Require(csv.ends_with("\r\n"), "csv: CR LF ends the record");
  const auto fields = ReadCsvLine(std::string_view(csv).substr(0, csv.size() - 2));
  Require(fields.size() == 10, "csv: ten fields");
  Require(fields[0] == name && fields[1] == address && fields[2] == Utf8(product) &&
              fields[3] == CsvShown(Utf8(reply.version)) && fields[4] == recordUrl &&
              fields[5] == CsvShown(record.interfaceName.value_or("")) && fields[6].empty() &&
              fields[7] == CsvShown(std::to_string(number)) && fields[8] == time &&
              fields[9].empty(),
          "csv: the fields read back");

  // The device book: found once, then quiet (or a reply each time), lost after a missed round.
  for (const bool allReplies : {false, true}) {
    scan::DeviceBook book(allReplies);
    Require(book.Answer(reply) == scan::Event::Found, "book: found first");
    const auto again = book.Answer(reply);
    Require(allReplies ? again == scan::Event::Reply : !again.has_value(), "book: the same again");
    Require(book.EndRound(1).empty(), "book: answered in the round");
    const auto lost = book.EndRound(1);
    Require(lost.size() == 1 && lost.front().reply == reply && !book.Knows(reply.peerIP),
            "book: lost after a missed round, with its last reply");
  }
}

// ---------------------------------------------------------------- the scan program's input

void CheckTargets(std::string_view text) {
  std::vector<scan::Target> targets;
  try {
    targets = scan::ParseTargetList(text, "fuzz");
  } catch (const scan::UsageError& error) {
    Require(std::string_view(error.what()).starts_with("fuzz:"), "target file: message names it");
    return;
  }
  int networks = 0;
  for (const scan::Target& target : targets) {
    Require(!target.text.empty() && text.find(target.text) != std::string_view::npos,
            "target: its text is in the file");
    if (target.kind == scan::Target::Kind::Host) {
      Require(target.host == target.text, "target: a host as given");
      Require(target.host.find_first_of(" \t\r\n#:/") == std::string::npos,
              "target: a host holds no blank, comment, colon or slash");
      continue;
    }
    Require(target.prefixLength >= scan::ShortestPrefix && target.prefixLength <= 32,
            "target: prefix length within limits");
    const std::uint32_t hostBits = target.prefixLength == 32 ? 0 : ~0u >> target.prefixLength;
    Require((target.network & hostBits) == 0, "target: host bits cleared");
    if (++networks > 2) continue;  // the sizes of a few are enough
    const auto hosts = scan::HostAddresses(target);
    const std::size_t all = std::size_t{1} << (32 - target.prefixLength);
    Require(hosts.size() == (target.prefixLength >= 31 ? all : all - 2), "target: host count");
  }
}

void CheckOptions(std::string_view text) {
  std::vector<std::string> arguments;
  for (std::size_t start = 0; start <= text.size() && arguments.size() < 64;) {
    const std::size_t end = std::min(text.find('\0', start), text.size());
    arguments.emplace_back(text.substr(start, end - start));
    start = end + 1;
  }
  scan::Options options;
  try {
    options = scan::ParseOptions(arguments);
  } catch (const scan::UsageError&) {
    return;
  }
  if (options.help || options.showVersion) return;
  Require(options.retries <= 10 && options.timeout.count() >= 1 &&
              options.timeout.count() <= 3'600'000 && options.rate >= 1 &&
              options.rate <= 1'000'000 && options.interval.count() >= 100 &&
              options.interval.count() <= 86'400'000 && options.lostAfter >= 1 &&
              options.lostAfter <= 1000 &&
              (!options.expect || (*options.expect >= 1 && *options.expect <= 1'000'000)),
          "options: values within their limits");
  Require(!(options.watch && (options.expect || options.sort || options.quiet)),
          "options: no one-shot option with --watch");
  Require(options.interfaces.empty() || (options.targets.empty() && options.targetFiles.empty()),
          "options: interfaces only for the broadcast search");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> datagram(data, size);
  // A fixed sender, or one made of the bytes: an IPv6 address in the endpoint's form, or IPv4.
  std::u16string peer(Peers[size % std::size(Peers)]);
  if (size % 5 == 3) {
    std::uint8_t bytes[16] = {};
    std::memcpy(bytes, data, std::min<std::size_t>(size, 16));
    peer = EndpointForm(bytes);
  } else if (size % 5 == 4) {
    peer.clear();
    for (std::size_t k = 0; k < 4; ++k) {
      if (k > 0) peer += u'.';
      for (const char c : std::to_string(k < size ? data[k] : 0)) peer += static_cast<char16_t>(c);
    }
  }

  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  CheckTargets(bytes);
  CheckOptions(bytes);

  const std::optional<DiscoveryReply> reply = ParseDiscoveryReply(datagram, peer);

  // The same bytes elsewhere in memory give the same result.
  const std::vector<std::uint8_t> copy(data, data + size);
  Require(ParseDiscoveryReply(copy, peer) == reply, "result depends only on bytes and address");

  const std::vector<std::string_view> lines = Lines(bytes);
  const bool hereIAm = !lines.empty() && lines[0].starts_with("Here I am");
  if (!reply) {
    // Rejection has exactly three causes: no line, no "Here I am", a bad number part.
    if (!hereIAm) return 0;
    Require(lines[0].starts_with("Here I am # "), "rejected only for a bad number part");
    const std::string_view rest = lines[0].substr(12);
    Require(!WholeNumber(rest.substr(0, rest.find('-'))), "rejected a whole number");
    return 0;
  }

  Require(hereIAm, "accepted => first line starts with \"Here I am\"");
  Require(reply->peerIP == peer, "peerIP taken over unchanged");
  Require(reply->version.find(u'\n') == std::u16string::npos, "version never holds a line feed");
  Require(reply->version.size() <= size, "version no longer than the datagram");
  if (lines[0].starts_with("Here I am # ")) {
    const std::string_view rest = lines[0].substr(12);
    Require(WholeNumber(rest.substr(0, rest.find('-'))),
            "accepted a number part that is no whole number");
  }

  std::u16string version;
  ProductLine productLine = ProductLine::TouchPanel;
  if (lines.size() >= 2) {
    if (lines[1].starts_with("PN ")) productLine = ProductLine::VoiceController;
    const std::size_t blank = lines[1].find(' ');
    if (blank != std::string_view::npos) version = Decode(lines[1].substr(blank + 1));
  }
  Require(reply->productLine == productLine, "product line from the marker of line 2");
  Require(reply->version == version, "version is line 2 after its first blank");

  CheckOutput(*reply, datagram);
  return 0;
}
