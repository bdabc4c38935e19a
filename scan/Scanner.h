// The search of hadrel-seekwell-scan over the discovery endpoint, set up as for the window's search
// (SetUpForDiscovery): both probes broadcast (or sent to targets, paced), replies parsed by
// ParseDiscoveryReply, one record per device event, and the exit status.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "scan/Output.h"
#include "scan/ScanOptions.h"

namespace scan {

// The program's exit statuses (besides the interrupted ones of ScanSystem.h).
namespace status {
inline constexpr int Found = 0;      // at least one device answered (at least --expect)
inline constexpr int NoneFound = 1;  // the search ran and nobody (too few) answered
inline constexpr int BadUsage = 2;
inline constexpr int PortHeld = 3;      // another program holds the discovery port
inline constexpr int NotSent = 4;       // no probe could be sent at all
inline constexpr int OutputFailed = 5;  // the records could not be written (the message says why)
inline constexpr int ReaderGone = 141;  // nobody reads standard output any more (as by SIGPIPE)
}  // namespace status

// Where the scan writes: records (standard output, checked: a failure there ends the search with
// OutputFailed, or ReaderGone, and is for the caller to report) and diagnostics (standard error).
// Each call writes one whole piece and, for records, flushes it.
struct Streams {
  CheckedStream* records = nullptr;
  std::function<void(std::string_view)> diagnostics;
};

class Scanner {
 public:
  // `options.targets` holds every target, those of --file included.
  Scanner(Options options, Streams streams);
  ~Scanner();
  Scanner(const Scanner&) = delete;
  Scanner& operator=(const Scanner&) = delete;

  // Runs the search, or the watch, on the calling thread and returns the exit status (with
  // --check, the plugin's, once its report is written).
  int Run();
  // Any thread: the user asked the program to end, with this status for a one-shot search.
  void Interrupt(int status);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// --list-interfaces: prints which interfaces a broadcast search uses and why each other one is
// left out; returns the exit status (0).
int ListInterfaces(const Options& options, const Streams& streams);

}  // namespace scan
