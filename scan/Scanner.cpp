#include "scan/Scanner.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <unordered_set>

#include "discovery/Address.h"
#include "discovery/BroadcastInterfaces.h"
#include "discovery/DiscoveryMessages.h"
#include "discovery/DiscoverySearch.h"
#include "discovery/EntryLabel.h"
#include "discovery/IdExceptions.h"
#include "discovery/PostedCalls.h"
#include "discovery/TextConversion.h"
#include "discovery/UdpServer.h"
#include "discovery/platform/SocketSystem.h"
#include "scan/CheckPlugin.h"
#include "scan/InterfaceReport.h"
#include "scan/Prometheus.h"
#include "scan/ScanOptions.h"
#include "scan/ScanRecords.h"
#include "scan/ScanSystem.h"
#include "scan/Targets.h"

namespace scan {

namespace {

using Clock = std::chrono::steady_clock;

// Rounds of one search are this far apart.
constexpr std::chrono::seconds RoundGap{1};
// Probe pairs sent in one go before the endpoint's deliveries get their turn.
constexpr std::size_t PairsPerTurn = 64;
// A watch looks this often whether the reader of its records has gone.
constexpr std::chrono::milliseconds ReaderLook{250};
// The send queue a sweep asks for: probes to on-link hosts that do not answer ARP stay in it for
// seconds (the system caps the request; a stock Linux kernel at 416 KiB, a /24's round).
constexpr int SweepSendQueueBytes = 4 * 1024 * 1024;
// How soon a sweep looks again for room in its send queue.
constexpr std::chrono::milliseconds RoomWait{5};

// A failure's message without the socket error's number: "Socket Error # 90: Message too long."
// becomes "Message too long."
std::string PlainReason(std::string message) {
  static constexpr std::string_view Numbered = "Socket Error # ";
  if (message.starts_with(Numbered)) {
    const std::size_t colon = message.find(": ");
    message =
        colon == std::string::npos ? std::string("a socket error") : message.substr(colon + 2);
  }
  return message;
}

std::string OneLine(std::u16string_view message) {
  std::string text = ToUtf8(message);
  for (std::size_t at; (at = text.find("\r\n")) != std::string::npos;) text.replace(at, 2, ": ");
  std::replace(text.begin(), text.end(), '\n', ' ');
  return text;
}

// The steps of the search loop (Scanner::State::Searches), each with what it keeps.

// The pace of a sweep's probe pairs, --rate datagrams a second: it carries on from one round and
// one search to the next.
struct Pace {
  Clock::duration gap;     // between two pairs
  Clock::time_point next;  // when the next pair may go
};

// One round of probes: both probes broadcast once, or a sweep that sends them to each target
// host that has not answered yet, paced, a few turns at a time.
struct Round {
  unsigned number = 0;               // within its search, from 0
  std::vector<std::uint32_t> hosts;  // a sweep's hosts, in order
  std::size_t resolving = 0;         // target hosts left out: their addresses are being resolved
  std::size_t next = 0;              // a sweep: the next of `hosts` to probe
  std::size_t sent = 0;              // probe pairs that went out (a broadcast: 1 or 0)
  std::size_t failed = 0;            // probe pairs that did not
};

// One search: 1 + --retries rounds, RoundGap apart, then listening for --timeout.
struct Search {
  unsigned number = 0;            // a watch's searches, from 0
  Clock::time_point began;        // when it began
  unsigned rounds = 0;            // rounds sent
  std::optional<Round> round;     // the round being sent
  Clock::time_point roundAt;      // when the next round begins
  bool sending = true;            // rounds are still to come
  Clock::time_point listenUntil;  // when all are sent: the end of listening
  bool open = true;               // a watch: the search's end not handled yet (SearchEnded)
};

// --watch: a search every --interval until the user ends it.
struct Watch {
  Clock::time_point nextSearch;
  bool readerWatched = false;  // the records go to standard output: end when nobody reads them
};

}  // namespace

struct Scanner::State {
  Options options;
  Streams streams;
  const Clock::time_point start = Clock::now();
  std::atomic<int> interrupted{0};

  TPostedCallService calls;
  std::unique_ptr<TIdUDPServer> server;
  DeviceBook book;
  RecordFormat format;
  std::vector<Record> sorted;  // --sort --all-replies: every record, printed at the end
  WarningLimiter warnings;
  ScanSystem::NeighbourTable neighbours;
  std::set<std::u16string, std::less<>> ignored;  // -v: unrequested senders already named
  std::string pending;                            // records not written yet
  bool writeQueued = false;

  // Outputs written whole at the end of each search (--output-file, -o prometheus).
  const bool snapshots;
  RecordFormat snapshotFormat;
  std::optional<std::string> fileFailure;  // --output-file could not be written
  bool readerGone = false;                 // watch: standard output's reader went away
  std::size_t searchReplies = 0;           // replies that count, in the current search
  bool lastSearchSilent = false;
  std::string lastDiagnostic;                                  // for --check's UNKNOWN line
  std::map<std::string, std::vector<std::uint32_t>> resolved;  // host names' addresses

  // What the search sends to.
  bool broadcast = true;
  std::vector<std::uint32_t> hosts;            // unicast targets, in order
  std::unordered_set<std::uint32_t> targets;   // the same, to look up
  std::vector<unsigned> namedInterfaces;       // --interface: exactly these
  std::unordered_set<std::uint32_t> answered;  // hosts that answered in this search

  // The interfaces' IPv4 addresses, read at each search, to name the one a reply came through.
  std::vector<TInterfaceAddress> carrying;
  std::vector<unsigned> chosen;
  std::vector<TInterfaceState> states;  // every interface, for the names of their indexes

  // Sending.
  std::size_t sentDatagrams = 0;
  std::size_t failedDatagrams = 0;
  std::string lastFailure;

  State(Options o, Streams s)
      : options(std::move(o)),
        streams(std::move(s)),
        book(options.allReplies),
        format(options.output, options.watch),
        snapshots(options.outputFile.has_value() || options.output == OutputFormat::Prometheus),
        snapshotFormat(options.output, false) {
    broadcast = options.targets.empty();
  }

  void Diagnose(const std::string& text) {
    lastDiagnostic = text;
    streams.diagnostics("hadrel-seekwell-scan: " + text + "\n");
  }
  void Warn(const std::string& text) {
    if (!options.quiet) Diagnose("warning: " + text);
  }

  bool Enough() const {
    // --expect=N ends at N devices (also with -q); -q alone at the first one.
    if (options.expect) return book.Devices() >= *options.expect || AllTargetsAnswered();
    if (options.quiet && book.Devices() >= 1) return true;
    return AllTargetsAnswered();
  }

  // Every target answered: nothing more can come (a watch waits for its next search).
  bool AllTargetsAnswered() const {
    return !broadcast && !options.watch && answered.size() == hosts.size();
  }

  std::int64_t Elapsed() const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
  }

  std::optional<std::string> InterfaceOf(std::u16string_view peer) const {
    std::uint32_t address = 0;
    if (!SocketSystem::ParseIPv4(ToUtf8(peer), address)) return std::nullopt;
    // Every link numbers itself from 169.254.0.0/16: the interface of a link-local sender is known
    // only where the search uses a single interface with a link-local address.
    if (IsLinkLocal(address)) {
      const TInterfaceAddress* only = nullptr;
      for (const TInterfaceAddress& a : carrying) {
        if (!IsLinkLocal(a.address) ||
            std::find(chosen.begin(), chosen.end(), a.index) == chosen.end())
          continue;
        if (only != nullptr && only->index != a.index) return std::nullopt;
        only = &a;
      }
      if (only != nullptr) return only->name;
      return std::nullopt;
    }
    const TInterfaceAddress* any = nullptr;
    for (const TInterfaceAddress& a : carrying) {
      if ((address & a.netmask) != (a.address & a.netmask)) continue;
      if (std::find(chosen.begin(), chosen.end(), a.index) != chosen.end()) return a.name;
      if (any == nullptr) any = &a;
    }
    if (any != nullptr) return any->name;
    return std::nullopt;
  }

  std::optional<std::string> InterfaceNamed(unsigned index) const {
    for (const TInterfaceState& s : states)
      if (s.index == index) return s.name;
    return std::nullopt;
  }

  // The sender's hardware address from the neighbour table (`scope`: a link-local sender's).
  std::optional<std::string> HardwareOf(const AddressBytes& peer, std::uint32_t scope) {
    if (peer.size == 0) return std::nullopt;
    const auto entry =
        neighbours.Find(std::span(peer.bytes.data(), peer.size), peer.LinkLocal() ? scope : 0);
    if (!entry) return std::nullopt;
    return entry->mac;
  }

  void ReadInterfaces() {
    states = SocketSystem::InterfaceStates();
    carrying = CarryingAddresses(states);
    chosen.clear();
    if (!namedInterfaces.empty()) {
      chosen = namedInterfaces;
    } else {
      for (const TBroadcastInterface& i :
           ChooseBroadcastInterfaces(carrying, SocketSystem::SubnetRoutes))
        chosen.push_back(i.index);
    }
  }

  // The search cannot go on: its output failed, or nobody reads it.
  bool Broken() const { return streams.records->Failed() || fileFailure || readerGone; }

  void Emit(Record record) {
    if (options.check) return;
    // Written whole at the end of each search, from the device book.
    if (snapshots) return;
    if (options.quiet) return;
    if (options.sort) {
      // Without --all-replies the inventory comes from the device book at the end.
      if (options.allReplies) sorted.push_back(std::move(record));
      return;
    }
    // Records that come together go out together: they wait only until the datagrams already
    // received are handled (one round of deliveries, a few milliseconds at most), then leave in
    // one write. A record never waits for a reply that has not arrived yet.
    pending += format.Format(record);
    if (!writeQueued) {
      writeQueued = true;
      calls.PostLater([this] { WritePending(); });
    }
  }

  void WritePending() {
    writeQueued = false;
    if (pending.empty()) return;
    streams.records->Write(pending);
    pending.clear();
  }

  void Received(const TIdBytes& data, const TIdSocketHandle& binding) {
    const std::optional<DiscoveryReply> reply = ParseDiscoveryReply(data, binding.PeerIP);
    if (!reply) {
      if (!options.verbose) return;
      const std::string from = ToUtf8(binding.PeerIP) + " port " + std::to_string(binding.PeerPort);
      const bool probe = std::any_of(DiscoveryProbes.begin(), DiscoveryProbes.end(), [&](auto p) {
        return std::equal(data.begin(), data.end(), p.begin(), p.end());
      });
      if (probe) {
        Diagnose("ignored a probe from " + from + " (this search's own, or another's)");
      } else {
        const std::size_t shown = std::min<std::size_t>(data.size(), 64);
        Diagnose("rejected a datagram of " + std::to_string(data.size()) + " bytes from " + from +
                 ", not a reply: \"" + EscapeText(BytesToText(std::span(data.data(), shown))) +
                 (shown < data.size() ? "...\"" : "\""));
      }
      return;
    }
    std::uint32_t sender = 0;
    const bool targeted =
        SocketSystem::ParseIPv4(ToUtf8(reply->peerIP), sender) && targets.count(sender) != 0;
    if (targeted) answered.insert(sender);

    Record record;
    record.reply = *reply;
    record.interfaceName = InterfaceOf(reply->peerIP);
    const AddressBytes peer = ReadWindowAddress(reply->peerIP);
    // Looked up once for each address: the book keeps what it found.
    if (!book.Heard(reply->peerIP)) record.mac = HardwareOf(peer, binding.PeerScopeId);
    if (peer.LinkLocal() && binding.PeerScopeId != 0) {
      record.interfaceName = InterfaceNamed(binding.PeerScopeId);
      record.zone = ScanSystem::ZoneOf(binding.PeerScopeId);
    }
    record.elapsedMs = Elapsed();
    record.time = std::chrono::system_clock::now();

    std::optional<Record> made = book.Answer(std::move(record), broadcast || targeted);
    // Only a reply that counts tells that somebody answered.
    if (broadcast || targeted || book.Knows(reply->peerIP)) ++searchReplies;
    if (!broadcast && !targeted && !book.Knows(reply->peerIP) && options.verbose &&
        ignored.insert(reply->peerIP).second) {
      Diagnose("ignored a reply from " + ToUtf8(reply->peerIP) +
               ", which is no target: " + EscapeText(EntryLabel(*reply)));
    }
    if (!made) return;
    if (made->event == Event::Changed && !options.watch &&
        warnings.First(WarningLimiter::Kind::Changed, ToUtf8(reply->peerIP))) {
      Warn(ToUtf8(reply->peerIP) +
           " answered again with another reply: " + EscapeText(EntryLabel(*reply)));
    }
    Emit(std::move(*made));
  }

  void ReceiveFailed(const TIdSocketHandle& binding, const std::u16string& message) {
    const std::string from = binding.PeerIP.empty() ? std::string()
                                                    : ToUtf8(binding.PeerIP) + " port " +
                                                          std::to_string(binding.PeerPort);
    if (!warnings.First(WarningLimiter::Kind::ReceiveFailed, from)) return;
    Warn((from.empty() ? std::string("receiving a datagram failed: ")
                       : "receiving a datagram from " + from + " failed: ") +
         PlainReason(OneLine(message)));
  }

  // Sends both probes to `destination` (empty: the broadcast); false with `lastFailure` set when
  // nothing went out.
  bool SendProbes(const std::u16string& destination) {
    bool sent = false;
    for (const std::string_view probe : DiscoveryProbes) {
      try {
        if (destination.empty() && namedInterfaces.empty()) {
          server->Broadcast(ProbeBytes(probe), DiscoveryPort);
        } else if (destination.empty()) {
          server->BroadcastThrough(ProbeBytes(probe), DiscoveryPort, namedInterfaces);
        } else {
          server->Broadcast(ProbeBytes(probe), DiscoveryPort, destination);
        }
        ++sentDatagrams;
        sent = true;
      } catch (const EIdException& failure) {
        ++failedDatagrams;
        lastFailure = OneLine(failure.Message());
      }
    }
    return sent;
  }

  std::string InterfaceNames() const {
    std::string names;
    for (const unsigned index : chosen) {
      for (const TInterfaceAddress& a : carrying) {
        if (a.index != index) continue;
        names += (names.empty() ? "" : ", ") + a.name;
        break;
      }
    }
    return names.empty() ? std::string("the routing table's interface") : names;
  }

  std::string NobodyAnswered(Clock::duration listened) const {
    const std::string span =
        "nobody answered: listened " +
        SecondsText(std::chrono::duration_cast<std::chrono::milliseconds>(listened)) + " s after ";
    if (broadcast) return span + "broadcasting the probes through " + InterfaceNames();
    return span + "probing " + std::to_string(hosts.size()) +
           (hosts.size() == 1 ? " host" : " hosts") + " through the routing table's interfaces";
  }

  // A search (one of a watch's, or the only one) has ended: the outputs written whole are written,
  // and a search that nobody answered says so (a watch: once until somebody answers again).
  void SearchEnded(Clock::time_point began) {
    const Clock::duration took = Clock::now() - began;
    if (searchReplies == 0 && !options.quiet && !options.check &&
        !(options.watch && lastSearchSilent))
      Diagnose(NobodyAnswered(took));
    lastSearchSilent = searchReplies == 0;
    searchReplies = 0;
    if (!snapshots) return;
    const std::vector<Record> devices = book.Inventory();
    std::string text;
    if (options.output == OutputFormat::Prometheus) {
      text = PrometheusText(devices,
                            SearchTimes{std::chrono::duration_cast<std::chrono::milliseconds>(took),
                                        std::chrono::system_clock::now()});
    } else {
      if (options.header) text = snapshotFormat.Header();
      for (const Record& device : devices) text += snapshotFormat.Format(device);
    }
    if (options.outputFile) {
      if (const auto why = ScanSystem::ReplaceWhole(*options.outputFile, text)) {
        fileFailure = "cannot write " + *options.outputFile + ": " + *why;
        Diagnose(*fileFailure);
      }
    } else if (!options.quiet) {
      streams.records->Write(text);
    }
  }

  // --check: the plugin's report of the search that ended with `status`, written; its status.
  int CheckEnd(int status) {
    if (status == status::OutputFailed || status == status::ReaderGone) return status;
    std::string report;
    CheckState state = CheckState::Unknown;
    if (status == status::Found || status == status::NoneFound) {
      CheckFacts facts;
      facts.devices = book.Devices();
      facts.expect = options.expect;
      facts.warning = options.warning;
      facts.critical = options.critical;
      facts.seconds = std::chrono::duration<double>(Clock::now() - start).count();
      for (const Target& target : options.targets) {
        const auto silent = [&](const std::vector<std::uint32_t>& addresses) {
          return std::count_if(addresses.begin(), addresses.end(),
                               [&](std::uint32_t a) { return answered.count(a) == 0; });
        };
        if (target.kind == Target::Kind::Network) {
          const std::vector<std::uint32_t> addresses = HostAddresses(target);
          if (const auto quiet = silent(addresses); quiet != 0)
            facts.silentTargets.push_back(target.text + ": " + std::to_string(quiet) + " of " +
                                          std::to_string(addresses.size()) + " hosts");
          continue;
        }
        std::uint32_t address = 0;
        const std::vector<std::uint32_t> addresses = SocketSystem::ParseIPv4(target.host, address)
                                                         ? std::vector<std::uint32_t>{address}
                                                         : resolved[target.host];
        if (silent(addresses) == static_cast<std::ptrdiff_t>(addresses.size()))
          facts.silentTargets.push_back(target.text);
      }
      if (facts.devices == 0) facts.nobodyAnswered = NobodyAnswered(Clock::now() - start);
      report = CheckReport(facts);
      state = CheckStateOf(facts);
    } else if (status == ScanSystem::InterruptedStatus || status == ScanSystem::TerminatedStatus) {
      report = UnknownReport("the search was interrupted");
    } else {
      report = UnknownReport(lastDiagnostic);
    }
    if (!streams.records->Write(report)) return status::OutputFailed;
    return static_cast<int>(state);
  }

  void Flush() {
    if (options.sort && !options.allReplies && !options.quiet) sorted = book.Inventory();
    if (sorted.empty()) return;
    std::stable_sort(sorted.begin(), sorted.end(), [](const Record& a, const Record& b) {
      return AddressLess(a.reply.peerIP, b.reply.peerIP);
    });
    for (const Record& record : sorted) pending += format.Format(record);
    sorted.clear();
    WritePending();
  }

  // The search, or the watch, from start to exit status, in the steps below.
  int Run();
  // Finds the targets, checks --interface and opens the endpoint; a status where that fails.
  std::optional<int> Open();
  bool ResolveTargets();
  bool CheckInterfaces();
  // Says that a watch runs (standard error), and writes the records' header.
  void Announce();
  // The loop over the searches (one, or a watch's), until the last ends, the user interrupts,
  // enough devices answered or the output broke; a status where nothing could be sent.
  std::optional<int> Searches();
  // The search's round when it is due: begun (and the search with its first round), sent as far
  // as the pace allows, and once sent the next one scheduled or listening begun.
  std::optional<int> RoundTurn(Search& search, Pace& pace, Clock::time_point now);
  // A search's first round begins: devices missed too often are lost (a watch's later searches),
  // nobody has answered yet, the interfaces are read afresh.
  void BeginSearch(unsigned number);
  // The hosts that round `number` probes: the targets that have not answered.
  Round BeginRound(unsigned number);
  // Sends the round's broadcast; true (it is done).
  bool BroadcastRound(Round& round);
  // Sends the next of the round's pairs that the pace and the send queue allow; true when all are.
  bool SweepTurn(Round& round, Pace& pace);
  // What a round sent, told (-v) and warned of; NotSent when the first sent nothing at all.
  std::optional<int> RoundSent(const Round& round, unsigned search);
  // A watch while it listens: the search that has listened long enough ended, the next begun at
  // its time (empty: look again at once); else when to look again.
  std::optional<Clock::time_point> WatchTurn(Watch& watch, Search& search, Clock::time_point now);
  // After the loop: the records left written, the warnings summed up; the exit status.
  int Finish();
};

namespace {

// Host names resolved on a thread of their own, so that the user's interruption is not kept
// waiting by a resolver that takes seconds to fail. Shared with that thread, which may outlive
// the search when it is interrupted.
struct NameResolution {
  std::mutex mutex;
  bool done = false;
  std::vector<std::vector<std::uint32_t>> found;  // per name, in order
  std::vector<std::string> why;                   // per name: the resolver's reason, if none
};

}  // namespace

bool Scanner::State::ResolveTargets() {
  const auto add = [&](std::uint32_t address) {
    if (targets.insert(address).second) hosts.push_back(address);
  };
  std::vector<std::string> names;
  for (const Target& target : options.targets) {
    std::uint32_t address = 0;
    if (target.kind == Target::Kind::Host && !SocketSystem::ParseIPv4(target.host, address))
      names.push_back(target.host);
  }
  auto resolution = std::make_shared<NameResolution>();
  if (!names.empty()) {
    std::thread([resolution, names] {
      std::vector<std::vector<std::uint32_t>> found;
      std::vector<std::string> why(names.size());
      for (std::size_t k = 0; k < names.size(); ++k)
        found.push_back(ScanSystem::ResolveIPv4(names[k], why[k]));
      std::lock_guard lock(resolution->mutex);
      resolution->found = std::move(found);
      resolution->why = std::move(why);
      resolution->done = true;
    }).detach();
    const auto resolved = [&] {
      std::lock_guard lock(resolution->mutex);
      return resolution->done;
    };
    while (!resolved()) {
      if (interrupted.load() != 0) return false;
      calls.RunUntil([this] { return interrupted.load() != 0; },
                     Clock::now() + std::chrono::milliseconds(10));
    }
  }
  std::size_t name = 0;
  for (const Target& target : options.targets) {
    if (target.kind == Target::Kind::Network) {
      for (const std::uint32_t address : HostAddresses(target)) add(address);
      continue;
    }
    std::uint32_t address = 0;
    if (SocketSystem::ParseIPv4(target.host, address)) {
      add(address);
      continue;
    }
    const std::vector<std::uint32_t>& found = resolution->found[name];
    resolved[target.host] = found;
    if (found.empty()) Diagnose("cannot find " + target.host + ": " + resolution->why[name]);
    for (const std::uint32_t a : found) add(a);
    ++name;
  }
  if (hosts.empty()) {
    Diagnose("no target could be found: nothing to send to");
    return false;
  }
  return true;
}

bool Scanner::State::CheckInterfaces() {
  const std::vector<TInterfaceState> states = SocketSystem::InterfaceStates();
  for (const std::string& name : options.interfaces) {
    const auto state = std::find_if(states.begin(), states.end(),
                                    [&](const TInterfaceState& s) { return s.name == name; });
    if (state == states.end()) {
      std::string known;
      for (const TInterfaceState& s : states) known += (known.empty() ? "" : ", ") + s.name;
      Diagnose("--interface: there is no interface named " + name + " (there are: " + known + ")");
      return false;
    }
    if (const auto why = WhyNotCarrying(*state)) {
      Diagnose("--interface: " + name + " cannot carry the search: " + *why);
      return false;
    }
    namedInterfaces.push_back(state->index);
  }
  return true;
}

int Scanner::State::Run() {
  if (const std::optional<int> failed = Open()) return *failed;
  Announce();
  if (const std::optional<int> failed = Searches()) return *failed;
  return Finish();
}

std::optional<int> Scanner::State::Open() {
  if (!broadcast && !ResolveTargets()) {
    if (const int signal = interrupted.load(); signal != 0)
      return options.watch ? status::Found : signal;
    return status::NotSent;
  }
  if (!options.interfaces.empty() && !CheckInterfaces()) return status::NotSent;

  try {
    server = std::make_unique<TIdUDPServer>(calls);
    SetUpForDiscovery(*server);
    server->OnUDPRead = [this](TIdUDPListenerThread&, const TIdBytes& data,
                               TIdSocketHandle& binding) { Received(data, binding); };
    server->OnUDPException = [this](TIdUDPListenerThread&, TIdSocketHandle& binding,
                                    const std::u16string& message,
                                    const std::string&) { ReceiveFailed(binding, message); };
    server->Activate();
    if (!broadcast && server->Binding() != nullptr)
      ScanSystem::PrepareSending(server->Binding()->Handle(), SweepSendQueueBytes);
  } catch (const EIdCouldNotBindSocket&) {
    const std::optional<std::string> holder = ScanSystem::PortHolder(DiscoveryPort);
    Diagnose("UDP port " + std::to_string(DiscoveryPort) + " is held by " +
             (holder ? *holder : std::string("another program")) +
             "; devices answer only to port " + std::to_string(DiscoveryPort) +
             ", so no reply could reach this search. Close that program, or let its search end, "
             "and run this again.");
    return status::PortHeld;
  } catch (const EIdException& failure) {
    Diagnose("cannot search: " + OneLine(failure.Message()));
    return status::NotSent;
  }
  return std::nullopt;
}

void Scanner::State::Announce() {
  if (options.watch && !options.quiet)
    Diagnose("watching: a search every " + SecondsText(options.interval) + " s; UDP port " +
             std::to_string(DiscoveryPort) +
             " stays held while this runs (the window cannot search meanwhile); Ctrl-C ends it");
  if (!options.quiet && options.header && !snapshots && !options.check) {
    const std::string header = format.Header();
    if (!header.empty()) streams.records->Write(header);
  }
}

std::optional<int> Scanner::State::Searches() {
  Pace pace{std::chrono::duration_cast<Clock::duration>(
                std::chrono::duration<double>(2.0 / options.rate)),
            start};
  Search search;
  search.began = search.roundAt = search.listenUntil = start;
  // A watch whose records go to standard output ends as soon as nobody reads them.
  Watch watch{start + options.interval, options.watch && !options.outputFile};

  for (;;) {
    // Every decision below (a search that ends, a device missing from a round) sees every reply
    // received so far, including those the endpoint holds back for its next paced delivery.
    server->DeliverQueued();
    WritePending();
    if (watch.readerWatched && !readerGone && ScanSystem::OutputReaderGone()) readerGone = true;
    if (interrupted.load() != 0 || Enough() || Broken()) return std::nullopt;
    const Clock::time_point now = Clock::now();
    Clock::time_point wake;
    if (search.sending) {
      if (now >= search.roundAt) {
        if (const std::optional<int> failed = RoundTurn(search, pace, now)) return failed;
      }
      wake = !search.sending ? Clock::now() : search.round ? pace.next : search.roundAt;
    } else if (!options.watch) {
      if (now >= search.listenUntil) return std::nullopt;
      wake = search.listenUntil;
    } else {
      const std::optional<Clock::time_point> until = WatchTurn(watch, search, now);
      if (!until) continue;
      wake = *until;
    }
    if (watch.readerWatched) wake = std::min(wake, Clock::now() + ReaderLook);
    calls.RunUntil([this] { return interrupted.load() != 0 || Enough() || Broken(); }, wake);
  }
}

std::optional<int> Scanner::State::RoundTurn(Search& search, Pace& pace, Clock::time_point now) {
  if (!search.round) {
    if (search.rounds == 0) BeginSearch(search.number);
    search.round = BeginRound(search.rounds);
    pace.next = std::max(pace.next, now);
  }
  Round& round = *search.round;
  const bool sent = broadcast ? BroadcastRound(round) : SweepTurn(round, pace);
  if (!sent) return std::nullopt;
  if (const std::optional<int> failed = RoundSent(round, search.number)) return failed;
  search.round.reset();
  if (++search.rounds <= options.retries) {
    search.roundAt = Clock::now() + RoundGap;
  } else {
    search.sending = false;
    search.listenUntil = Clock::now() + options.timeout;
  }
  return std::nullopt;
}

void Scanner::State::BeginSearch(unsigned number) {
  if (number > 0) {
    for (Record& lost : book.EndRound(options.lostAfter)) {
      lost.elapsedMs = Elapsed();
      lost.time = std::chrono::system_clock::now();
      Emit(std::move(lost));
    }
  }
  answered.clear();
  ReadInterfaces();
}

Round Scanner::State::BeginRound(unsigned number) {
  Round round;
  round.number = number;
  for (const std::uint32_t host : hosts) {
    if (answered.count(host) != 0) continue;
    // A later round leaves out the hosts whose address is still being resolved: the earlier
    // round's probes wait for them in the send queue.
    const std::uint8_t bytes[4] = {
        static_cast<std::uint8_t>(host >> 24), static_cast<std::uint8_t>(host >> 16),
        static_cast<std::uint8_t>(host >> 8), static_cast<std::uint8_t>(host)};
    if (number > 0 && neighbours.Resolving(bytes)) {
      ++round.resolving;
      continue;
    }
    round.hosts.push_back(host);
  }
  return round;
}

bool Scanner::State::BroadcastRound(Round& round) {
  if (SendProbes(u"")) {
    ++round.sent;
  } else {
    ++round.failed;
  }
  return true;
}

bool Scanner::State::SweepTurn(Round& round, Pace& pace) {
  for (std::size_t n = 0;
       n < PairsPerTurn && round.next < round.hosts.size() && pace.next <= Clock::now(); ++n) {
    // A send never waits for room in the queue: the pair waits its turn instead, and the pace
    // starts afresh from when it goes (no burst to catch up).
    if (!ScanSystem::SendRoom(server->Binding()->Handle(), 2)) {
      pace.next = Clock::now() + RoomWait;
      break;
    }
    if (SendProbes(FromUtf8(DottedAddress(round.hosts[round.next++])))) {
      ++round.sent;
    } else {
      ++round.failed;
    }
    pace.next += pace.gap;
  }
  return round.next >= round.hosts.size();
}

std::optional<int> Scanner::State::RoundSent(const Round& round, unsigned search) {
  if (options.verbose) {
    if (broadcast) {
      Diagnose(
          "round " + std::to_string(round.number + 1) + ": probes " +
          (round.sent != 0 ? "broadcast through " + InterfaceNames() : "not sent: " + lastFailure));
    } else {
      Diagnose("round " + std::to_string(round.number + 1) + ": probes sent to " +
               std::to_string(round.sent) + " of " + std::to_string(round.hosts.size()) +
               (round.hosts.size() == 1 ? " host" : " hosts") +
               (hosts.size() > round.hosts.size() + round.resolving
                    ? " (" + std::to_string(hosts.size() - round.hosts.size() - round.resolving) +
                          " answered already)"
                    : std::string()) +
               (round.resolving != 0 ? " (" + std::to_string(round.resolving) +
                                           " still being resolved: their probes wait)"
                                     : std::string()));
    }
  }
  if (round.sent == 0 && (broadcast || !round.hosts.empty()) && search == 0 && round.number == 0) {
    Diagnose("nothing could be sent: " + lastFailure);
    return status::NotSent;
  }
  if (round.failed != 0)
    Warn(std::to_string(round.failed) + (round.failed == 1 ? " probe pair" : " probe pairs") +
         " could not be sent: " + lastFailure);
  return std::nullopt;
}

std::optional<Clock::time_point> Scanner::State::WatchTurn(Watch& watch, Search& search,
                                                           Clock::time_point now) {
  const Clock::time_point searchEnd = std::min(search.listenUntil, watch.nextSearch);
  if (search.open && now >= searchEnd) {
    search.open = false;
    SearchEnded(search.began);
    return std::nullopt;
  }
  if (now >= watch.nextSearch) {
    const unsigned number = search.number + 1;
    search = Search();
    search.number = number;
    search.began = search.roundAt = search.listenUntil = now;
    watch.nextSearch = std::max(watch.nextSearch + options.interval, now);
    return std::nullopt;
  }
  return search.open ? searchEnd : watch.nextSearch;
}

int Scanner::State::Finish() {
  WritePending();
  Flush();
  for (const std::string& line : warnings.Summary()) Warn(line);
  if (const std::size_t dropped = server->DroppedDatagrams(); dropped != 0)
    Warn(std::to_string(dropped) +
         " datagrams were dropped: more came in than could be handled; the list may be missing "
         "devices");
  server.reset();  // stops the listeners
  if (readerGone || streams.records->ReaderGone()) return status::ReaderGone;
  if (Broken()) return status::OutputFailed;
  if (const int signal = interrupted.load(); signal != 0)
    return options.watch ? status::Found : signal;
  if (!options.watch) {
    SearchEnded(start);
    if (streams.records->ReaderGone()) return status::ReaderGone;
    if (Broken()) return status::OutputFailed;
  }
  const std::size_t needed = options.expect ? *options.expect : 1;
  return book.Devices() >= needed ? status::Found : status::NoneFound;
}

Scanner::Scanner(Options options, Streams streams)
    : state_(std::make_unique<State>(std::move(options), std::move(streams))) {}

Scanner::~Scanner() = default;

int Scanner::Run() {
  const int status = state_->Run();
  return state_->options.check ? state_->CheckEnd(status) : status;
}

void Scanner::Interrupt(int status) {
  int none = 0;
  state_->interrupted.compare_exchange_strong(none, status);
  state_->calls.Notify();
}

int ListInterfaces(const Options& options, const Streams& streams) {
  const std::vector<TInterfaceState> states = SocketSystem::InterfaceStates();
  const std::vector<TBroadcastInterface> chosen =
      ChooseBroadcastInterfaces(CarryingAddresses(states), SocketSystem::SubnetRoutes);
  streams.records->Write(
      FormatInterfaceReport(ExplainInterfaces(states, chosen), options.output, options.header));
  return streams.records->Failed() ? status::OutputFailed : status::Found;
}

}  // namespace scan
