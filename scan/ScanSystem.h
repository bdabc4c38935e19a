// What the scan program asks of the operating system beyond the discovery library: interruption
// by the user (signals, the console's Ctrl-C), the program that holds a UDP port, host names, and
// standard output fit for records, the neighbour table, and room in a socket's send queue. One
// implementation per system (platform/linux, platform/windows); what every system shares is in
// ScanSystem.cpp.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "discovery/platform/SocketSystem.h"  // TNativeSocket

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

// The system's neighbour table (ARP for IPv4, neighbour discovery for IPv6): which hardware
// address each address of a machine on one of this machine's links has. Read when asked, so that
// an entry made by a datagram's arrival is there once that datagram is handed over.
class NeighbourTable {
 public:
  NeighbourTable();
  ~NeighbourTable();
  NeighbourTable(const NeighbourTable&) = delete;
  NeighbourTable& operator=(const NeighbourTable&) = delete;

  struct Entry {
    std::string mac;              // "00:11:22:33:44:55", lower case
    unsigned interfaceIndex = 0;  // the interface the neighbour is on
  };
  // The entry of `address` (4 bytes for IPv4, 16 for IPv6, network order; `scope`: the interface
  // of an IPv6 link-local address, 0 for any) where the table holds a hardware address for it: an
  // entry being resolved, failed, or without an Ethernet-sized address counts as none. None too
  // for an address behind a router (the table holds only neighbours) and where the table cannot be
  // read.
  std::optional<Entry> Find(std::span<const std::uint8_t> address, std::uint32_t scope);
  // Whether the system is resolving `address` now (asking for its hardware address and not yet
  // answered): datagrams sent to it earlier still wait in the queue of the socket that sent them
  // and go out if it answers, so sending it more only adds to them. False where the system keeps
  // no such queue.
  bool Resolving(std::span<const std::uint8_t> address);

  struct State;

 private:
  std::unique_ptr<State> state_;
};

// The zone of an IPv6 link-local address reached through interface `index`, as the system's own
// tools and URLs write it: the interface's name on Linux ("eth0"), its index on Windows ("12");
// empty where the interface is unknown.
std::string ZoneOf(unsigned index);

// A socket for sending paced datagrams to many hosts: asks for a send queue of `bytes` (best
// effort; the system caps it). On Linux a datagram to an on-link host that does not answer ARP
// waits in the send queue until the resolution fails (three seconds), and a send to a full queue
// blocks.
void PrepareSending(TNativeSocket socket, int bytes);
// Whether `datagrams` more small datagrams can be sent on `socket` now without the send waiting
// for room in its queue. Where sends never wait for that, always true.
bool SendRoom(TNativeSocket socket, unsigned datagrams);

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
