#include "SimulatorOptions.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>

#include "DiscoveryMessages.h"

namespace simulator {

namespace {

std::string Quoted(std::string_view text) { return "'" + std::string(text) + "'"; }

template <typename T>
T ParseUnsigned(std::string_view option, std::string_view text, T min, T max) {
  std::uint64_t value = 0;
  const auto* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, value);
  if (text.empty() || ec != std::errc() || ptr != end || value < min || value > max) {
    throw UsageError(std::string(option) + ": " + Quoted(text) + " is not a whole number from " +
                     std::to_string(min) + " to " + std::to_string(max));
  }
  return static_cast<T>(value);
}

double ParseSeconds(std::string_view option, std::string_view text, double min, double max,
                    bool allowZero) {
  double value = 0;
  const auto* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, value);
  const bool inRange = std::isfinite(value) && value <= max && (value >= min || (allowZero && value == 0));
  if (text.empty() || ec != std::errc() || ptr != end || !inRange) {
    std::ostringstream limits;
    limits << (allowZero ? "0 or " : "") << "more than 0 and at most " << max;
    throw UsageError(std::string(option) + ": " + Quoted(text) + " is not a number of seconds (" +
                     limits.str() + ")");
  }
  return value;
}

Bytes ReadFile(std::string_view option, const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw UsageError(std::string(option) + ": cannot read " + Quoted(path) + ": " + std::strerror(errno));
  Bytes bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) throw UsageError(std::string(option) + ": cannot read " + Quoted(path));
  if (bytes.size() > MaxIpv6Datagram) {
    throw UsageError(std::string(option) + ": " + Quoted(path) + " holds " + std::to_string(bytes.size()) +
                     " bytes, more than one UDP datagram can carry (" + std::to_string(MaxIpv6Datagram) + ")");
  }
  return bytes;
}

Bytes TextBytes(std::string_view option, std::string_view text) {
  const std::string unescaped = Unescape(text);
  if (unescaped.size() > MaxIpv6Datagram) {
    throw UsageError(std::string(option) + ": the text is longer than one UDP datagram can carry");
  }
  return Bytes(unescaped.begin(), unescaped.end());
}

// Splits "a,b\,c" at the commas that no backslash escapes; escapes stay for Unescape.
std::vector<std::string> SplitFields(std::string_view text) {
  std::vector<std::string> fields(1);
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 1 < text.size()) {
      fields.back() += text.substr(i, 2);
      ++i;
    } else if (text[i] == ',') {
      fields.emplace_back();
    } else {
      fields.back() += text[i];
    }
  }
  return fields;
}

DeviceKind ParseKind(std::string_view spec, std::string_view kind) {
  if (kind == "panel" || kind == "touch-panel" || kind == "pandeck") return DeviceKind::TouchPanel;
  if (kind == "voice" || kind == "voice-controller" || kind == "parlino") return DeviceKind::VoiceController;
  throw UsageError("--device " + Quoted(spec) + ": unknown kind " + Quoted(kind) +
                   " (use panel or voice)");
}

// KIND@ADDRESS[,KEY=VALUE]... -> one device, or `count` devices on consecutive addresses.
// Devices without raw= or payload= send `shared` if it is not empty, else the reply.
std::vector<Device> ParseDevice(std::string_view spec, const std::vector<Bytes>& shared, bool crlf) {
  const auto fields = SplitFields(spec);
  const std::string& head = fields.front();
  const auto at = head.find('@');
  if (at == std::string::npos) {
    throw UsageError("--device " + Quoted(spec) + ": expected KIND@ADDRESS, for instance voice@192.0.2.20");
  }
  Device device;
  device.kind = ParseKind(spec, std::string_view(head).substr(0, at));
  const std::string addressText = head.substr(at + 1);
  if (addressText == "any") {
    device.address = IpAddress::Wildcard(AF_INET);
  } else if (auto address = IpAddress::Parse(addressText)) {
    device.address = *address;
  } else {
    throw UsageError("--device " + Quoted(spec) + ": " + Quoted(addressText) +
                     " is not an IPv4 or IPv6 address");
  }
  device.marker = device.kind == DeviceKind::VoiceController ? "PN" : "PD";
  std::uint32_t count = 1;
  std::vector<std::pair<std::string, std::string>> payloads;  // key, value in order

  std::set<std::string> seen;
  for (std::size_t i = 1; i < fields.size(); ++i) {
    const std::string& field = fields[i];
    const auto eq = field.find('=');
    const std::string key = field.substr(0, eq);
    const std::string value = eq == std::string::npos ? std::string() : field.substr(eq + 1);
    const std::string where = "--device " + Quoted(spec) + ": ";
    if (eq == std::string::npos && key != "crlf") throw UsageError(where + "expected KEY=VALUE, got " + Quoted(field));
    if (key != "raw" && key != "payload" && !seen.insert(key).second) {
      throw UsageError(where + Quoted(key) + " given twice");
    }
    if (key == "version") {
      device.version = Unescape(value);
    } else if (key == "number") {
      device.number = Unescape(value);
    } else if (key == "name") {
      device.name = Unescape(value);
    } else if (key == "marker") {
      device.marker = Unescape(value);
    } else if (key == "answers") {
      if (value == "own") device.answers = AnswerRule::OwnProbe;
      else if (value == "both") device.answers = AnswerRule::BothProbes;
      else if (value == "any") device.answers = AnswerRule::Anything;
      else throw UsageError(where + "answers=" + Quoted(value) + " is not own, both or any");
    } else if (key == "count") {
      count = ParseUnsigned<std::uint32_t>("--device " + Quoted(spec) + ": count", value, 1, MaxDevices);
    } else if (key == "crlf") {
      crlf = true;
    } else if (key == "raw" || key == "payload") {
      payloads.emplace_back(key, value);
    } else {
      throw UsageError(where + "unknown key " + Quoted(key) +
                       " (known: version, number, name, marker, answers, count, crlf, raw, payload)");
    }
  }
  for (const auto& [key, value] : payloads) {
    device.datagrams.push_back(key == "raw" ? ReadFile("--device raw", value) : TextBytes("--device payload", value));
  }
  if (device.datagrams.empty()) {
    device.datagrams = shared.empty() ? std::vector<Bytes>{ReplyDatagram(device, crlf)} : shared;
  }

  std::vector<Device> devices;
  for (std::uint32_t n = 0; n < count; ++n) {
    auto address = device.address.Plus(n);
    if (!address || (count > 1 && device.address.IsWildcard())) {
      throw UsageError("--device " + Quoted(spec) + ": count=" + std::to_string(count) +
                       " runs past the last address");
    }
    devices.push_back(device);
    devices.back().address = *address;
  }
  return devices;
}

Endpoint ParseTarget(std::string_view option, std::string_view text, std::uint16_t defaultPort) {
  std::string host(text);
  std::optional<std::string> port;
  if (!host.empty() && host.front() == '[') {
    const auto close = host.find(']');
    if (close == std::string::npos) throw UsageError(std::string(option) + ": " + Quoted(text) + " lacks the closing ]");
    if (close + 1 < host.size()) {
      if (host[close + 1] != ':') throw UsageError(std::string(option) + ": expected [ADDRESS]:PORT, got " + Quoted(text));
      port = host.substr(close + 2);
    }
    host = host.substr(1, close - 1);
  } else if (std::count(host.begin(), host.end(), ':') == 1) {
    const auto colon = host.find(':');
    port = host.substr(colon + 1);
    host = host.substr(0, colon);
  }
  const auto address = IpAddress::Parse(host);
  if (!address || address->IsWildcard()) {
    throw UsageError(std::string(option) + ": " + Quoted(text) +
                     " is not ADDRESS[:PORT] (IPv6 as [ADDRESS]:PORT)");
  }
  Endpoint endpoint{*address, defaultPort};
  if (port) endpoint.port = ParseUnsigned<std::uint16_t>(std::string(option) + " port", *port, 1, 65535);
  return endpoint;
}

}  // namespace

std::optional<IpAddress> IpAddress::Parse(std::string_view text) {
  const std::string s(text);
  IpAddress address;
  if (s.find(':') == std::string::npos) {
    in_addr v4{};
    if (::inet_pton(AF_INET, s.c_str(), &v4) != 1) return std::nullopt;
    address.family = AF_INET;
    std::memcpy(address.bytes.data(), &v4, 4);
  } else {
    in6_addr v6{};
    if (::inet_pton(AF_INET6, s.c_str(), &v6) != 1) return std::nullopt;
    address.family = AF_INET6;
    std::memcpy(address.bytes.data(), &v6, 16);
  }
  return address;
}

IpAddress IpAddress::Wildcard(int family) {
  IpAddress address;
  address.family = family;
  return address;
}

std::string IpAddress::Text() const {
  char buffer[INET6_ADDRSTRLEN] = {};
  ::inet_ntop(family, bytes.data(), buffer, sizeof buffer);
  return buffer;
}

bool IpAddress::IsWildcard() const {
  const std::size_t size = family == AF_INET ? 4 : 16;
  for (std::size_t i = 0; i < size; ++i) {
    if (bytes[i] != 0) return false;
  }
  return true;
}

std::optional<IpAddress> IpAddress::Plus(std::uint64_t steps) const {
  IpAddress result = *this;
  const int size = family == AF_INET ? 4 : 16;
  std::uint64_t carry = steps;
  for (int i = size - 1; i >= 0 && carry != 0; --i) {
    const std::uint64_t sum = result.bytes[static_cast<std::size_t>(i)] + (carry & 0xFF);
    result.bytes[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(sum);
    carry = (carry >> 8) + (sum >> 8);
  }
  if (carry != 0) return std::nullopt;
  return result;
}

std::string Endpoint::Text() const {
  const std::string host = address.family == AF_INET6 ? "[" + address.Text() + "]" : address.Text();
  return host + ":" + std::to_string(port);
}

std::string Unescape(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\') {
      out += text[i];
      continue;
    }
    if (i + 1 >= text.size()) throw UsageError("a lone backslash ends " + Quoted(text) + " (write \\\\)");
    const char c = text[++i];
    switch (c) {
      case 'n': out += '\n'; break;
      case 'r': out += '\r'; break;
      case 't': out += '\t'; break;
      case '0': out += '\0'; break;
      case '\\': out += '\\'; break;
      case ',': out += ','; break;
      case 'x': {
        const auto hex = text.substr(i + 1, 2);
        unsigned value = 0;
        const auto [ptr, ec] = std::from_chars(hex.data(), hex.data() + hex.size(), value, 16);
        if (hex.size() != 2 || ec != std::errc() || ptr != hex.data() + 2) {
          throw UsageError("\\x needs two hexadecimal digits in " + Quoted(text));
        }
        out += static_cast<char>(value);
        i += 2;
        break;
      }
      default:
        throw UsageError(std::string("unknown escape \\") + c + " in " + Quoted(text) +
                         " (known: \\n \\r \\t \\0 \\\\ \\, \\xHH)");
    }
  }
  return out;
}

std::string Printable(const Bytes& bytes, std::size_t limit) {
  std::string out;
  static constexpr char Hex[] = "0123456789ABCDEF";
  for (std::size_t i = 0; i < bytes.size() && i < limit; ++i) {
    const auto b = bytes[i];
    if (b == '\n') out += "\\n";
    else if (b == '\r') out += "\\r";
    else if (b == '\\') out += "\\\\";
    else if (b >= 0x20 && b < 0x7F) out += static_cast<char>(b);
    else out += std::string("\\x") + Hex[b >> 4] + Hex[b & 0xF];
  }
  if (bytes.size() > limit) out += "...";
  return out;
}

Bytes ReplyDatagram(const Device& device, bool crlf) {
  const std::string eol = crlf ? "\r\n" : "\n";
  std::string text = "Here I am";
  if (device.number || device.name) {
    text += " # " + device.number.value_or("1");
    if (device.name) text += "-" + *device.name;
  }
  text += eol + device.marker + " " + device.version + eol;
  return Bytes(text.begin(), text.end());
}

bool Answers(const Device& device, const Bytes& received) {
  const auto is = [&](std::string_view probe) {
    return received.size() == probe.size() && std::equal(probe.begin(), probe.end(), received.begin(),
                                                         [](char p, std::uint8_t b) { return static_cast<std::uint8_t>(p) == b; });
  };
  const bool touchPanelProbe = is(DiscoveryProbes[0]);
  const bool voiceControllerProbe = is(DiscoveryProbes[1]);
  switch (device.answers) {
    case AnswerRule::Anything: return true;
    case AnswerRule::BothProbes: return touchPanelProbe || voiceControllerProbe;
    case AnswerRule::OwnProbe:
      return device.kind == DeviceKind::TouchPanel ? touchPanelProbe : voiceControllerProbe;
  }
  return false;
}

Options ParseOptions(const std::vector<std::string>& args) {
  Options options;
  std::vector<std::string> deviceSpecs;
  std::vector<Bytes> sharedDatagrams;
  bool crlf = false, answerBoth = false, answerAny = false, flood = false;
  std::set<std::string> given;

  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string arg = args[i];
    std::optional<std::string> inlineValue;
    if (arg.rfind("--", 0) == 0) {
      const auto eq = arg.find('=');
      if (eq != std::string::npos) {
        inlineValue = arg.substr(eq + 1);
        arg = arg.substr(0, eq);
      }
    }
    if (arg == "-d") arg = "--device";
    if (arg == "-q") arg = "--quiet";
    if (arg == "-h") arg = "--help";
    given.insert(arg);

    auto value = [&]() -> std::string {
      if (inlineValue) return *inlineValue;
      if (i + 1 >= args.size()) throw UsageError(arg + " needs a value (see --help)");
      return args[++i];
    };
    auto flag = [&] {
      if (inlineValue) throw UsageError(arg + " takes no value");
    };

    if (arg == "--help") { flag(); options.help = true; }
    else if (arg == "--version") { flag(); options.showVersion = true; }
    else if (arg == "--quiet") { flag(); options.quiet = true; }
    else if (arg == "--real-network") { flag(); options.realNetwork = true; }
    else if (arg == "--crlf") { flag(); crlf = true; }
    else if (arg == "--answer-both") { flag(); answerBoth = true; }
    else if (arg == "--answer-any") { flag(); answerAny = true; }
    else if (arg == "--reply-to-source-port") { flag(); options.replyToSourcePort = true; }
    else if (arg == "--flood") { flag(); flood = true; }
    else if (arg == "--device") deviceSpecs.push_back(value());
    else if (arg == "--raw") sharedDatagrams.push_back(ReadFile("--raw", value()));
    else if (arg == "--payload") sharedDatagrams.push_back(TextBytes("--payload", value()));
    else if (arg == "--listen-port") options.listenPort = ParseUnsigned<std::uint16_t>(arg, value(), 1, 65535);
    else if (arg == "--reply-port") options.replyPort = ParseUnsigned<std::uint16_t>(arg, value(), 1, 65535);
    else if (arg == "--source-port") options.sourcePort = ParseUnsigned<std::uint16_t>(arg, value(), 0, 65535);
    else if (arg == "--delay") options.delayMs = ParseUnsigned<std::uint32_t>(arg, value(), 0, 3'600'000);
    else if (arg == "--jitter") options.jitterMs = ParseUnsigned<std::uint32_t>(arg, value(), 0, 3'600'000);
    else if (arg == "--repeat") options.repeat = ParseUnsigned<std::uint32_t>(arg, value(), 1, 1'000'000);
    else if (arg == "--interval") options.intervalMs = ParseUnsigned<std::uint32_t>(arg, value(), 0, 3'600'000);
    else if (arg == "--count") options.floodCount = ParseUnsigned<std::uint64_t>(arg, value(), 1, MaxFloodCount);
    else if (arg == "--duration") options.floodSeconds = ParseSeconds(arg, value(), 0.001, MaxFloodSeconds, false);
    else if (arg == "--rate") options.floodRate = ParseUnsigned<std::uint32_t>(arg, value(), 0, 10'000'000);
    else if (arg == "--probes") options.maxProbes = ParseUnsigned<std::uint64_t>(arg, value(), 1, 1'000'000'000);
    else if (arg == "--timeout") options.timeoutSeconds = ParseSeconds(arg, value(), 0.001, 1e6, true);
    else if (arg == "--seed") options.seed = ParseUnsigned<std::uint64_t>(arg, value(), 0, UINT64_MAX);
    else if (arg == "--send") options.target = ParseTarget(arg, value(), 2198);
    else if (arg == "--ipv6-peer") {
      const std::string text = value();
      const auto address = IpAddress::Parse(text);
      if (!address || address->family != AF_INET6 || address->IsWildcard()) {
        throw UsageError("--ipv6-peer: " + Quoted(text) + " is not an IPv6 address");
      }
      options.ipv6Peer = address;
    } else if (!arg.empty() && arg[0] == '-') {
      throw UsageError("unknown option " + Quoted(arg) + " (see --help)");
    } else {
      throw UsageError("unexpected argument " + Quoted(arg) + " (devices are given with --device)");
    }
  }
  if (options.help || options.showVersion) return options;

  options.mode = flood ? Mode::Flood : options.target ? Mode::Send : Mode::Answer;
  const bool waitsForProbes = !options.target;

  // Options that mean nothing in the chosen mode are mistakes worth reporting.
  auto onlyWhen = [&](std::initializer_list<const char*> names, bool allowed, const char* when) {
    for (const char* name : names) {
      if (given.count(name) && !allowed) throw UsageError(std::string(name) + " only applies " + when);
    }
  };
  onlyWhen({"--count", "--duration", "--rate"}, flood, "with --flood");
  onlyWhen({"--delay", "--jitter", "--repeat", "--interval"}, !flood, "without --flood");
  onlyWhen({"--probes", "--listen-port", "--answer-both", "--answer-any", "--reply-port",
            "--reply-to-source-port", "--ipv6-peer"},
           waitsForProbes, "while waiting for probes (not with --send)");
  onlyWhen({"--interval"}, options.repeat > 1, "with --repeat 2 or more");
  if (answerBoth && answerAny) throw UsageError("--answer-both and --answer-any exclude each other");

  for (const auto& spec : deviceSpecs) {
    for (auto& device : ParseDevice(spec, sharedDatagrams, crlf)) {
      if (answerBoth && device.answers == AnswerRule::OwnProbe) device.answers = AnswerRule::BothProbes;
      if (answerAny) device.answers = AnswerRule::Anything;
      options.devices.push_back(std::move(device));
      if (options.devices.size() > MaxDevices) {
        throw UsageError("more than " + std::to_string(MaxDevices) + " devices");
      }
    }
  }

  if (options.devices.empty()) {
    if (options.mode == Mode::Send) {
      // No device given: send from an address the system chooses.
      Device anonymous;
      anonymous.address = IpAddress::Wildcard(options.target->address.family);
      anonymous.marker = "PD";
      anonymous.datagrams = sharedDatagrams.empty() ? std::vector<Bytes>{ReplyDatagram(anonymous, crlf)} : sharedDatagrams;
      options.devices.push_back(std::move(anonymous));
    } else {
      throw UsageError("no device given: add at least one --device KIND@ADDRESS (see --help)");
    }
  }

  std::set<std::pair<int, std::array<std::uint8_t, 16>>> addresses;
  for (const auto& device : options.devices) {
    if (!device.address.IsWildcard() && !addresses.insert({device.address.family, device.address.bytes}).second) {
      throw UsageError("two devices share the address " + device.address.Text());
    }
    if (options.target && device.address.family != options.target->address.family) {
      if (device.address.IsWildcard()) continue;
      throw UsageError("device " + device.address.Text() + " cannot send to " + options.target->Text() +
                       ": the address families differ");
    }
    if (device.address.family == AF_INET) {
      for (const auto& datagram : device.datagrams) {
        if (datagram.size() > MaxIpv4Datagram) {
          throw UsageError("device " + device.address.Text() + ": a datagram of " + std::to_string(datagram.size()) +
                           " bytes is more than IPv4 can carry (" + std::to_string(MaxIpv4Datagram) + ")");
        }
      }
    }
  }
  // An "any" device sends over the target's family.
  if (options.target) {
    for (auto& device : options.devices) {
      if (device.address.IsWildcard()) device.address = IpAddress::Wildcard(options.target->address.family);
    }
  }
  return options;
}

std::string HelpText() {
  return R"(Usage: hadrel-seekwell-simulator [OPTION]... --device KIND@ADDRESS[,KEY=VALUE]...

Plays Hadrel-Pandeck touch panels and Hadrel-Parlino voice controllers on a network, so that
Hadrel-Seekwell can be tried without hardware. Each device answers the discovery probes that
arrive on UDP port 2198 ("Searching pndk\n" for touch panels, "Searching prln\n" for voice
controllers, 15 bytes each) with a reply sent from its own address to the prober's address,
port 2198:

  Here I am[ # NUMBER-NAME]\n
  PN VERSION\n     (voice controller; a touch panel sends PD VERSION)

Run it on a different host or network namespace from Hadrel-Seekwell: both need port 2198.
Every device address must be local to that host (see tools/lan/ for a private test LAN).

Devices:
  -d, --device KIND@ADDRESS[,KEY=VALUE]...
                          one device (repeat for more). KIND is panel or voice; ADDRESS an IPv4
                          or IPv6 address the device sends from, or "any". Keys:
                            version=TEXT   line 2 after the marker (default 1.0.0; may be empty)
                            number=TEXT    "Here I am # NUMBER" (any text, even an invalid number)
                            name=TEXT      "Here I am # NUMBER-NAME" (NUMBER defaults to 1)
                            marker=TEXT    start of line 2 (default PN for voice, PD for panel)
                            answers=RULE   own (default): the device's own probe; both: either
                                           probe; any: every datagram received
                            count=N        N devices on consecutive addresses from ADDRESS
                            crlf           end lines with CR LF instead of LF
                            raw=FILE       send the bytes of FILE instead of the reply
                            payload=TEXT   send TEXT instead of the reply
                          raw= and payload= may be repeated: each becomes one datagram, in order.
                          Values take the escapes \n \r \t \0 \\ \, \xHH.

Answers:
      --raw FILE          every device without its own raw=/payload= sends the exact bytes of
                          FILE as one datagram (repeatable: one datagram per file, in order)
      --payload TEXT      likewise with TEXT (escapes as above); mixes with --raw in order
      --crlf              end the lines of every reply with CR LF
      --answer-both       every device answers both probes
      --answer-any        every device answers every datagram it receives
      --delay MS          wait MS milliseconds before answering (default 0)
      --jitter MS         plus a random 0 to MS milliseconds, drawn per device and probe
      --seed N            seed of the jitter's random numbers
      --repeat N          send each answer N times (default 1)
      --interval MS       milliseconds between the copies of --repeat (default 0)
      --reply-port PORT   port the answers go to (default 2198)
      --reply-to-source-port
                          answer to the probe's source port instead
      --source-port PORT  port the devices send from (default 0: any free port)
      --listen-port PORT  port the probes arrive on (default 2198)
      --ipv6-peer ADDRESS IPv6 devices answer probes that came over IPv4 by sending to this
                          address (probes that arrive over IPv6 are answered to their sender)

Without waiting for a probe:
      --send TARGET       every device sends its answer to TARGET (ADDRESS[:PORT], IPv6 as
                          [ADDRESS]:PORT, default port 2198) at once, then the program exits;
                          without --device the system chooses the source address

Flood (load tests; always stops by itself):
      --flood             send datagrams back to back, the devices taking turns, to --send TARGET,
                          or else to the sender of the first probe answered
      --count N           stop after N datagrams in all (default 1000, at most 10000000)
      --duration SECONDS  stop after SECONDS (default 10, at most 3600)
      --rate N            at most N datagrams per second (default 0: as fast as possible)

Ending:
      --probes N          exit once N probes have been answered and their answers sent
      --timeout SECONDS   exit after SECONDS (default: run until interrupted)
      --real-network      allow running in this machine's own network namespace; without it the
                          simulator refuses, so that nothing it sends reaches a real network by
                          mistake

Other:
  -q, --quiet             log nothing but errors
  -h, --help              show this help and exit
      --version           show the version and exit

The log on standard output has one line per event: "ready: ..." once the sockets are bound,
"probe: ..." for each datagram received, "sent: ..." for each datagram sent, and "done: ..."
at the end.

Exit status: 0 on success (also when stopped by SIGINT or SIGTERM), 1 when a socket cannot be
set up or a send fails in --send or --flood mode, 2 for a wrong option.

Examples:
  hadrel-seekwell-simulator --device voice@192.0.2.20,version=1.0.4 --device panel@192.0.2.21
  hadrel-seekwell-simulator --device panel@192.0.2.30,count=50,answers=both --delay 100 --jitter 400
  hadrel-seekwell-simulator --device voice@fd00::20 --ipv6-peer fd00::1
  hadrel-seekwell-simulator --send 192.0.2.1:2198 --raw oversized.bin
  hadrel-seekwell-simulator --device voice@192.0.2.20 --flood --count 100000 --duration 5
)";
}

}  // namespace simulator
