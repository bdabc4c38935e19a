#include "simulator/SimulatorOptions.h"

#include <sys/socket.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <set>
#include <sstream>
#include <type_traits>
#include <variant>

#include "commandline/CommandLine.h"
#include "discovery/DiscoveryMessages.h"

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
  const bool inRange =
      std::isfinite(value) && value <= max && (value >= min || (allowZero && value == 0));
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
  if (!in)
    throw UsageError(std::string(option) + ": cannot read " + Quoted(path) + ": " +
                     std::strerror(errno));
  Bytes bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) throw UsageError(std::string(option) + ": cannot read " + Quoted(path));
  if (bytes.size() > MaxIpv6Datagram) {
    throw UsageError(
        std::string(option) + ": " + Quoted(path) + " holds " + std::to_string(bytes.size()) +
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
  if (kind == "voice" || kind == "voice-controller" || kind == "parlino")
    return DeviceKind::VoiceController;
  throw UsageError("--device " + Quoted(spec) + ": unknown kind " + Quoted(kind) +
                   " (use panel or voice)");
}

// What the keys of one --device set.
struct DeviceFields {
  Device device;
  std::uint32_t count = 1;
  bool crlf = false;
  // raw= and payload=, in order; read once every key has been checked.
  std::vector<std::function<Bytes()>> payloads;
};

// One KEY=VALUE of --device, declared once for the parser, its messages and the help.
struct DeviceKey {
  std::string_view name;
  std::string_view value;  // what it takes, as the help names it; empty: none (a value is ignored)
  bool repeatable;         // may be given more than once
  void (*set)(DeviceFields& fields, const std::string& where, const std::string& value);
  std::string_view help;  // lines, '\n' between them
};

constexpr DeviceKey DeviceKeys[] = {
    {"version", "TEXT", false,
     [](DeviceFields& f, const std::string&, const std::string& v) {
       f.device.version = Unescape(v);
     },
     "line 2 after the marker (default 1.0.0; may be empty)"},
    {"number", "TEXT", false,
     [](DeviceFields& f, const std::string&, const std::string& v) {
       f.device.number = Unescape(v);
     },
     "\"Here I am # NUMBER\" (any text, even an invalid number)"},
    {"name", "TEXT", false,
     [](DeviceFields& f, const std::string&, const std::string& v) { f.device.name = Unescape(v); },
     "\"Here I am # NUMBER-NAME\" (NUMBER defaults to 1)"},
    {"marker", "TEXT", false,
     [](DeviceFields& f, const std::string&, const std::string& v) {
       f.device.marker = Unescape(v);
     },
     "start of line 2 (default PN for voice, PD for panel)"},
    {"answers", "RULE", false,
     [](DeviceFields& f, const std::string& where, const std::string& v) {
       if (v == "own") {
         f.device.answers = AnswerRule::OwnProbe;
       } else if (v == "both") {
         f.device.answers = AnswerRule::BothProbes;
       } else if (v == "any") {
         f.device.answers = AnswerRule::Anything;
       } else {
         throw UsageError(where + "answers=" + Quoted(v) + " is not own, both or any");
       }
     },
     "own (default): the device's own probe; both: either\n"
     "probe; any: every datagram received"},
    {"count", "N", false,
     [](DeviceFields& f, const std::string& where, const std::string& v) {
       f.count = ParseUnsigned<std::uint32_t>(where + "count", v, 1, MaxDevices);
     },
     "N devices on consecutive addresses from ADDRESS"},
    {"crlf", "", false,
     [](DeviceFields& f, const std::string&, const std::string&) { f.crlf = true; },
     "end lines with CR LF instead of LF"},
    {"raw", "FILE", true,
     [](DeviceFields& f, const std::string&, const std::string& v) {
       f.payloads.emplace_back([v] { return ReadFile("--device raw", v); });
     },
     "send the bytes of FILE instead of the reply"},
    {"payload", "TEXT", true,
     [](DeviceFields& f, const std::string&, const std::string& v) {
       f.payloads.emplace_back([v] { return TextBytes("--device payload", v); });
     },
     "send TEXT instead of the reply"},
};

const DeviceKey* FindDeviceKey(std::string_view name) {
  for (const auto& key : DeviceKeys) {
    if (key.name == name) return &key;
  }
  return nullptr;
}

// KIND@ADDRESS[,KEY=VALUE]... -> one device, or `count` devices on consecutive addresses.
// Devices without raw= or payload= send `shared` if it is not empty, else the reply.
std::vector<Device> ParseDevice(std::string_view spec, const std::vector<Bytes>& shared,
                                bool crlf) {
  const auto fields = SplitFields(spec);
  const std::string& head = fields.front();
  const auto at = head.find('@');
  if (at == std::string::npos) {
    throw UsageError("--device " + Quoted(spec) +
                     ": expected KIND@ADDRESS, for instance voice@192.0.2.20");
  }
  DeviceFields parsed;
  parsed.crlf = crlf;
  Device& device = parsed.device;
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

  const std::string where = "--device " + Quoted(spec) + ": ";
  std::set<std::string> seen;
  for (std::size_t i = 1; i < fields.size(); ++i) {
    const std::string& field = fields[i];
    const auto eq = field.find('=');
    const std::string name = field.substr(0, eq);
    const DeviceKey* key = FindDeviceKey(name);
    if (eq == std::string::npos && !(key && key->value.empty())) {
      throw UsageError(where + "expected KEY=VALUE, got " + Quoted(field));
    }
    if (!(key && key->repeatable) && !seen.insert(name).second) {
      throw UsageError(where + Quoted(name) + " given twice");
    }
    if (key == nullptr) {
      std::string known;
      for (const auto& k : DeviceKeys) known += (known.empty() ? "" : ", ") + std::string(k.name);
      throw UsageError(where + "unknown key " + Quoted(name) + " (known: " + known + ")");
    }
    key->set(parsed, where, eq == std::string::npos ? std::string() : field.substr(eq + 1));
  }
  for (const auto& read : parsed.payloads) device.datagrams.push_back(read());
  if (device.datagrams.empty()) {
    device.datagrams =
        shared.empty() ? std::vector<Bytes>{ReplyDatagram(device, parsed.crlf)} : shared;
  }

  std::vector<Device> devices;
  for (std::uint32_t n = 0; n < parsed.count; ++n) {
    auto address = device.address.Plus(n);
    if (!address || (parsed.count > 1 && device.address.IsWildcard())) {
      throw UsageError("--device " + Quoted(spec) + ": count=" + std::to_string(parsed.count) +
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
    if (close == std::string::npos)
      throw UsageError(std::string(option) + ": " + Quoted(text) + " lacks the closing ]");
    if (close + 1 < host.size()) {
      if (host[close + 1] != ':')
        throw UsageError(std::string(option) + ": expected [ADDRESS]:PORT, got " + Quoted(text));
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
  if (port)
    endpoint.port = ParseUnsigned<std::uint16_t>(std::string(option) + " port", *port, 1, 65535);
  return endpoint;
}

// What the options gather; ParseOptions then builds the devices and checks the whole.
struct Gathered {
  Options options;
  std::vector<std::string> deviceSpecs;
  std::vector<Bytes> sharedDatagrams;
  bool crlf = false;
  bool answerBoth = false;
  bool answerAny = false;
  bool flood = false;
};

// Where an option means something. Given where it means nothing, it is a mistake worth reporting.
enum AppliesOnly : unsigned {
  Anywhere = 0,
  WithFlood = 1u << 0,
  WithoutFlood = 1u << 1,
  WhileWaitingForProbes = 1u << 2,  // not with --send
  WithRepeats = 1u << 3,            // --repeat 2 or more
};

using Setter = void (*)(Gathered& gathered, std::string_view name, const std::string& value);

// A whole number that an option sets in Options, from `min` to `max`.
template <typename T>
struct WholeNumber {
  T Options::*member;
  T min, max;
};
// Seconds that an option sets in Options: at least 0.001 and at most `max`, or 0 where
// `zeroAllowed`.
struct Seconds {
  double Options::*member;
  double max;
  bool zeroAllowed;
};
using Number = std::variant<std::monostate, WholeNumber<std::uint16_t>, WholeNumber<std::uint32_t>,
                            WholeNumber<std::uint64_t>, Seconds>;

// One command-line option, declared once for the parser and the help (what the command-line
// library reads), and for the checks of the mode and what it sets. In its help, a line
// DeviceKeysLine lists the device keys; for an option that sets `number`, "{default}" stands for
// the member's value in a default Options and "{max}" for the largest value taken.
struct OptionEntry : commandline::Option {
  unsigned appliesOnly;  // AppliesOnly bits
  Setter set;            // nullptr: the option sets `number`
  Number number = {};
};

constexpr std::string_view DeviceKeysLine = "@keys";

// The help's headings.
namespace heading {
constexpr std::string_view Devices = "Devices:";
constexpr std::string_view Answers = "Answers:";
constexpr std::string_view Unasked = "Without waiting for a probe:";
constexpr std::string_view Flood = "Flood (load tests; always stops by itself):";
constexpr std::string_view Ending = "Ending:";
constexpr std::string_view Other = "Other:";
}  // namespace heading

// In the order of the help.
constexpr OptionEntry OptionTable[] = {
    {{heading::Devices, 'd', "--device", "KIND@ADDRESS[,KEY=VALUE]...",
      "one device (repeat for more). KIND is panel or voice; ADDRESS an IPv4\n"
      "or IPv6 address the device sends from (a link-local one with its zone,\n"
      "fe80::20%eth0), or \"any\". Keys:\n"
      "@keys\n"
      "raw= and payload= may be repeated: each becomes one datagram, in order.\n"
      "Values take the escapes \\n \\r \\t \\0 \\\\ \\, \\xHH."},
     Anywhere,
     [](Gathered& g, std::string_view, const std::string& v) { g.deviceSpecs.push_back(v); }},

    {{heading::Answers,
      0,
      "--raw",
      "FILE",
      "every device without its own raw=/payload= sends the exact bytes of\n"
      "FILE as one datagram (repeatable: one datagram per file, in order)",
      {},
      commandline::Completes::Files},
     Anywhere,
     [](Gathered& g, std::string_view n, const std::string& v) {
       g.sharedDatagrams.push_back(ReadFile(n, v));
     }},
    {{heading::Answers, 0, "--payload", "TEXT",
      "likewise with TEXT (escapes as above); mixes with --raw in order"},
     Anywhere,
     [](Gathered& g, std::string_view n, const std::string& v) {
       g.sharedDatagrams.push_back(TextBytes(n, v));
     }},
    {{heading::Answers, 0, "--crlf", "", "end the lines of every reply with CR LF"},
     Anywhere,
     [](Gathered& g, std::string_view, const std::string&) { g.crlf = true; }},
    {{heading::Answers, 0, "--answer-both", "", "every device answers both probes"},
     WhileWaitingForProbes,
     [](Gathered& g, std::string_view, const std::string&) { g.answerBoth = true; }},
    {{heading::Answers, 0, "--answer-any", "", "every device answers every datagram it receives"},
     WhileWaitingForProbes,
     [](Gathered& g, std::string_view, const std::string&) { g.answerAny = true; }},
    {{heading::Answers, 0, "--delay", "MS",
      "wait MS milliseconds before answering (default {default})"},
     WithoutFlood,
     nullptr,
     WholeNumber<std::uint32_t>{&Options::delayMs, 0, 3'600'000}},
    {{heading::Answers, 0, "--jitter", "MS",
      "plus a random 0 to MS milliseconds, drawn per device and probe"},
     WithoutFlood,
     nullptr,
     WholeNumber<std::uint32_t>{&Options::jitterMs, 0, 3'600'000}},
    {{heading::Answers, 0, "--seed", "N", "seed of the jitter's random numbers"},
     Anywhere,
     [](Gathered& g, std::string_view n, const std::string& v) {
       g.options.seed = ParseUnsigned<std::uint64_t>(n, v, 0, UINT64_MAX);
     }},
    {{heading::Answers, 0, "--repeat", "N", "send each answer N times (default {default})"},
     WithoutFlood,
     nullptr,
     WholeNumber<std::uint32_t>{&Options::repeat, 1, 1'000'000}},
    {{heading::Answers, 0, "--interval", "MS",
      "milliseconds between the copies of --repeat (default {default})"},
     WithoutFlood | WithRepeats,
     nullptr,
     WholeNumber<std::uint32_t>{&Options::intervalMs, 0, 3'600'000}},
    {{heading::Answers, 0, "--reply-port", "PORT", "port the answers go to (default {default})"},
     WhileWaitingForProbes,
     nullptr,
     WholeNumber<std::uint16_t>{&Options::replyPort, 1, 65535}},
    {{heading::Answers, 0, "--reply-to-source-port", "",
      "answer to the probe's source port instead"},
     WhileWaitingForProbes,
     [](Gathered& g, std::string_view, const std::string&) { g.options.replyToSourcePort = true; }},
    {{heading::Answers, 0, "--source-port", "PORT",
      "port the devices send from (default {default}: any free port)"},
     Anywhere,
     nullptr,
     WholeNumber<std::uint16_t>{&Options::sourcePort, 0, 65535}},
    {{heading::Answers, 0, "--listen-port", "PORT",
      "port the probes arrive on (default {default})"},
     WhileWaitingForProbes,
     nullptr,
     WholeNumber<std::uint16_t>{&Options::listenPort, 1, 65535}},
    {{heading::Answers, 0, "--ipv6-peer", "ADDRESS",
      "IPv6 devices answer probes that came over IPv4 by sending to this\n"
      "address (probes that arrive over IPv6 are answered to their sender)"},
     WhileWaitingForProbes,
     [](Gathered& g, std::string_view n, const std::string& v) {
       const auto address = IpAddress::Parse(v);
       if (!address || address->family != AF_INET6 || address->IsWildcard()) {
         throw UsageError(std::string(n) + ": " + Quoted(v) + " is not an IPv6 address");
       }
       g.options.ipv6Peer = address;
     }},

    {{heading::Unasked, 0, "--send", "TARGET",
      "every device sends its answer to TARGET (ADDRESS[:PORT], IPv6 as\n"
      "[ADDRESS]:PORT, default port 2198) at once, then the program exits;\n"
      "without --device the system chooses the source address"},
     Anywhere,
     [](Gathered& g, std::string_view n, const std::string& v) {
       g.options.target = ParseTarget(n, v, DiscoveryPort);
     }},

    {{heading::Flood, 0, "--flood", "",
      "send datagrams back to back, the devices taking turns, to --send TARGET,\n"
      "or else to the sender of the first probe answered"},
     Anywhere,
     [](Gathered& g, std::string_view, const std::string&) { g.flood = true; }},
    {{heading::Flood, 0, "--count", "N",
      "stop after N datagrams in all (default {default}, at most {max})"},
     WithFlood,
     nullptr,
     WholeNumber<std::uint64_t>{&Options::floodCount, 1, MaxFloodCount}},
    {{heading::Flood, 0, "--duration", "SECONDS",
      "stop after SECONDS (default {default}, at most {max})"},
     WithFlood,
     nullptr,
     Seconds{&Options::floodSeconds, MaxFloodSeconds, false}},
    {{heading::Flood, 0, "--rate", "N",
      "at most N datagrams per second (default {default}: as fast as possible)"},
     WithFlood,
     nullptr,
     WholeNumber<std::uint32_t>{&Options::floodRate, 0, 10'000'000}},

    {{heading::Ending, 0, "--probes", "N",
      "exit once N probes have been answered and their answers sent"},
     WhileWaitingForProbes,
     nullptr,
     WholeNumber<std::uint64_t>{&Options::maxProbes, 1, 1'000'000'000}},
    {{heading::Ending, 0, "--timeout", "SECONDS",
      "exit after SECONDS (default: run until interrupted)"},
     Anywhere,
     nullptr,
     Seconds{&Options::timeoutSeconds, 1e6, true}},
    {{heading::Ending, 0, "--real-network", "",
      "allow running in this machine's own network namespace; without it the\n"
      "simulator refuses, so that nothing it sends reaches a real network by\n"
      "mistake"},
     Anywhere,
     [](Gathered& g, std::string_view, const std::string&) { g.options.realNetwork = true; }},

    {{heading::Other, 'q', "--quiet", "", "log nothing but errors"},
     Anywhere,
     [](Gathered& g, std::string_view, const std::string&) { g.options.quiet = true; }},
    {{heading::Other, 'h', "--help", "", "show this help and exit"},
     Anywhere,
     [](Gathered& g, std::string_view, const std::string&) { g.options.help = true; }},
    {{heading::Other, 0, "--version", "", "show the version and exit"},
     Anywhere,
     [](Gathered& g, std::string_view, const std::string&) { g.options.showVersion = true; }},
};

// Sets what `option` sets to `value`.
void Set(const OptionEntry& option, Gathered& gathered, const std::string& value) {
  if (option.set != nullptr) {
    option.set(gathered, option.name, value);
    return;
  }
  std::visit(
      [&](const auto& number) {
        using N = std::decay_t<decltype(number)>;
        if constexpr (std::is_same_v<N, Seconds>) {
          gathered.options.*number.member =
              ParseSeconds(option.name, value, 0.001, number.max, number.zeroAllowed);
        } else if constexpr (!std::is_same_v<N, std::monostate>) {
          gathered.options.*number.member =
              ParseUnsigned(option.name, value, number.min, number.max);
        }
      },
      option.number);
}

// A number as the help writes it: 2198, 10, 3600.
template <typename T>
std::string NumberText(T value) {
  std::ostringstream text;
  text << +value;
  return text.str();
}

void ReplaceAll(std::string& text, std::string_view from, const std::string& to) {
  for (std::size_t at = text.find(from); at != std::string::npos;
       at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
}

// The help of `option`, with its number's default and largest value written in.
std::string OptionHelp(const OptionEntry& option) {
  std::string help(option.help);
  std::visit(
      [&](const auto& number) {
        if constexpr (!std::is_same_v<std::decay_t<decltype(number)>, std::monostate>) {
          ReplaceAll(help, "{default}", NumberText(Options{}.*number.member));
          ReplaceAll(help, "{max}", NumberText(number.max));
        }
      },
      option.number);
  return help;
}

// The help's columns: options from 2, their descriptions from 26; the keys of --device 2 further
// than that, their descriptions 15 further still.
constexpr commandline::HelpLayout Layout{2, 24, ' '};
constexpr std::size_t KeyIndent = 2;
constexpr std::size_t KeyWidth = 15;

// The description of option k in the help: its help with the numbers written in and the device
// keys listed where DeviceKeysLine stands.
std::string Description(std::size_t k) {
  std::string help = OptionHelp(OptionTable[k]);
  const std::size_t keys = help.find(DeviceKeysLine);
  if (keys == std::string::npos) return help;
  std::string listing;
  for (const auto& key : DeviceKeys) {
    const std::string keyTerm =
        std::string(key.name) + (key.value.empty() ? "" : "=" + std::string(key.value));
    commandline::AppendEntry(listing, KeyIndent, keyTerm, KeyWidth, key.help);
  }
  listing.pop_back();  // the line feed after the last key's
  return help.replace(keys, DeviceKeysLine.size(), listing);
}

constexpr std::string_view HelpIntro =
    R"(Usage: hadrel-seekwell-simulator [OPTION]... --device KIND@ADDRESS[,KEY=VALUE]...

Plays Hadrel-Pandeck touch panels and Hadrel-Parlino voice controllers on a network, so that
Hadrel-Seekwell can be tried without hardware. Each device answers the discovery probes that
arrive on UDP port 2198 ("Searching pndk\n" for touch panels, "Searching prln\n" for voice
controllers, 15 bytes each) with a reply sent from its own address to the prober's address,
port 2198:

  Here I am[ # NUMBER-NAME]\n
  PN VERSION\n     (voice controller; a touch panel sends PD VERSION)

Run it on a different host or network namespace from Hadrel-Seekwell: both need port 2198.
Every device address must be local to that host (see tools/lan/ for a private test LAN).
)";

constexpr std::string_view HelpClosing =
    R"(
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

}  // namespace

std::string Unescape(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\') {
      out += text[i];
      continue;
    }
    if (i + 1 >= text.size())
      throw UsageError("a lone backslash ends " + Quoted(text) + " (write \\\\)");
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

Options ParseOptions(const std::vector<std::string>& args) {
  Gathered gathered;
  std::set<std::string_view> given;
  commandline::Parse(
      OptionTable, args,
      [&](std::size_t k, const std::string& value) {
        given.insert(OptionTable[k].name);
        Set(OptionTable[k], gathered, value);
        return true;
      },
      [](const std::string& operand) {
        throw UsageError("unexpected argument " + Quoted(operand) +
                         " (devices are given with --device)");
      });
  Options& options = gathered.options;
  if (options.help || options.showVersion) return options;
  const auto& deviceSpecs = gathered.deviceSpecs;
  const auto& sharedDatagrams = gathered.sharedDatagrams;
  const bool crlf = gathered.crlf, answerBoth = gathered.answerBoth, answerAny = gathered.answerAny;
  const bool flood = gathered.flood;

  options.mode = flood ? Mode::Flood : options.target ? Mode::Send : Mode::Answer;
  const bool waitsForProbes = !options.target;

  // Checked in this order: the first option given where a condition it is marked with does not
  // hold is reported.
  const struct {
    AppliesOnly condition;
    bool holds;
    std::string_view when;  // "<option> only applies <when>"
  } conditions[] = {
      {WithFlood, flood, "with --flood"},
      {WithoutFlood, !flood, "without --flood"},
      {WhileWaitingForProbes, waitsForProbes, "while waiting for probes (not with --send)"},
      {WithRepeats, options.repeat > 1, "with --repeat 2 or more"},
  };
  for (const auto& [condition, holds, when] : conditions) {
    if (holds) continue;
    for (const auto& option : OptionTable) {
      if ((option.appliesOnly & condition) != 0 && given.count(option.name) != 0) {
        throw UsageError(std::string(option.name) + " only applies " + std::string(when));
      }
    }
  }
  if (answerBoth && answerAny)
    throw UsageError("--answer-both and --answer-any exclude each other");

  for (const auto& spec : deviceSpecs) {
    for (auto& device : ParseDevice(spec, sharedDatagrams, crlf)) {
      if (answerBoth && device.answers == AnswerRule::OwnProbe)
        device.answers = AnswerRule::BothProbes;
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
      anonymous.datagrams = sharedDatagrams.empty()
                                ? std::vector<Bytes>{ReplyDatagram(anonymous, crlf)}
                                : sharedDatagrams;
      options.devices.push_back(std::move(anonymous));
    } else {
      throw UsageError("no device given: add at least one --device KIND@ADDRESS (see --help)");
    }
  }

  std::set<std::pair<int, std::array<std::uint8_t, 16>>> addresses;
  for (const auto& device : options.devices) {
    if (!device.address.IsWildcard() &&
        !addresses.insert({device.address.family, device.address.bytes}).second) {
      throw UsageError("two devices share the address " + device.address.Text());
    }
    if (options.target && device.address.family != options.target->address.family) {
      if (device.address.IsWildcard()) continue;
      throw UsageError("device " + device.address.Text() + " cannot send to " +
                       options.target->Text() + ": the address families differ");
    }
    if (device.address.family == AF_INET) {
      for (const auto& datagram : device.datagrams) {
        if (datagram.size() > MaxIpv4Datagram) {
          throw UsageError("device " + device.address.Text() + ": a datagram of " +
                           std::to_string(datagram.size()) +
                           " bytes is more than IPv4 can carry (" +
                           std::to_string(MaxIpv4Datagram) + ")");
        }
      }
    }
  }
  // An "any" device sends over the target's family.
  if (options.target) {
    for (auto& device : options.devices) {
      if (device.address.IsWildcard())
        device.address = IpAddress::Wildcard(options.target->address.family);
    }
  }
  return options;
}

std::string HelpText() {
  return std::string(HelpIntro) + commandline::OptionsHelp(OptionTable, Layout, Description) +
         std::string(HelpClosing);
}

}  // namespace simulator
