// What the scan program asks of the operating system beyond the discovery library: interruption
// by the user (signals, the console's Ctrl-C), the program that holds a UDP port, host names, and
// standard output fit for records. One implementation per system (platform/posix,
// platform/windows); what every system shares is in ScanSystem.cpp.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ScanSystem {

// Marks the program as running from its folder for as long as the process lives, first thing in
// main: on Windows the mark the installer of that folder asks for before it replaces or removes a
// file (discovery/platform/windows/RunningMark.h); elsewhere nothing.
void MarkRunning() noexcept;

// Exit statuses of an interrupted program, as shells report them.
inline constexpr int InterruptedStatus = 130;  // SIGINT, Ctrl-C
inline constexpr int TerminatedStatus = 143;   // SIGTERM, Ctrl-Break, the console closed
inline constexpr int ReaderGoneStatus = 141;   // SIGPIPE: the reader of standard output went away

// Watches for the user's interruption from the moment it is made: SIGINT and SIGTERM on POSIX
// systems, Ctrl-C, Ctrl-Break and the console's closing on Windows. `interrupted` is called on a
// thread of the watch's own with InterruptedStatus or TerminatedStatus, at most once. Make it
// before any other thread starts (a signal must not reach another thread).
class InterruptWatch {
 public:
  explicit InterruptWatch(std::function<void(int status)> interrupted);
  ~InterruptWatch();
  InterruptWatch(const InterruptWatch&) = delete;
  InterruptWatch& operator=(const InterruptWatch&) = delete;

  struct State;

 private:
  std::unique_ptr<State> state_;
};

// The program that holds UDP `port` (IPv4 or IPv6), as "NAME (process PID)", where the system tells
// (a program of another user may stay unknown).
std::optional<std::string> PortHolder(std::uint16_t port);

// The IPv4 addresses (host byte order) of a host name, or an empty list with `error` set to the
// resolver's reason.
std::vector<std::uint32_t> ResolveIPv4(const std::string& name, std::string& error);
// The resolver's reason for a failure of getaddrinfo() with `result`, in the system's words. Asked
// at once after the call: the reason may be the call's errno.
std::string ResolverError(int result);

// Standard output as records need it: bytes as written (no line-end translation), and on a Windows
// console shown as UTF-8.
void PrepareOutput();

// Call first: descriptors 0, 1 and 2 that the program was started without are opened on the null
// device, so that no socket the program opens later takes their place (and records written to
// standard output never go into it). False when one could not be opened. Windows has no such
// numbering of sockets: nothing to do there.
bool GuardStandardDescriptors();

// True once standard output is a pipe or socket whose reader has gone (POSIX: poll() reports an
// error or a hang-up); answers at once. Windows tells only at the next write: false.
bool OutputReaderGone();

// Ends the program as a write to a pipe without a reader does: by SIGPIPE where the system has it
// (a shell reports 141), else returns (the caller exits with ReaderGoneStatus).
void EndAsBrokenPipe();

// Writes `contents` to the file `path` whole: into a new file in the same folder, which is then
// renamed over `path`, so a reader sees the old file or the new one and never a part. The new file
// gets the permissions a newly made file gets. Nothing on success, else the system's reason.
std::optional<std::string> ReplaceWhole(const std::string& path, std::string_view contents);

}  // namespace ScanSystem
