// What the kernel and the scheduler saw while a test sent a burst of datagrams into the endpoint's
// sockets, to tell a machine too busy to judge the burst apart from the program's own loss.
//
// A burst test sends thousands of datagrams into a receive queue that holds a few hundred. When the
// machine is busy with other work, the scheduler may keep the endpoint's listener thread waiting
// for a processor longer than the queue lasts, and the kernel drops what arrives meanwhile: no
// fault of the program, and nothing a test of the program can judge; nor is a listener that is on
// its processor all along and still takes the datagrams more slowly than this machine sends them
// (on a virtual machine the host can also slow or stop a processor). BurstWitness reads, over the
// sending, the datagrams the kernel dropped and why, how long each listener waited for a processor
// meanwhile, and when it was running or runnable rather than asleep. Tests run inside a private
// network namespace (tools/lan/netns-run): its counters are theirs, and what this sends goes only
// to that namespace's loopback.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class BurstWitness {
 public:
  // Starts watching just before the first datagram of a burst is sent; `sockets` are the
  // endpoint's sockets, each served by its listener thread.
  explicit BurstWitness(const std::vector<int>& sockets);
  ~BurstWitness();
  BurstWitness(const BurstWitness&) = delete;
  BurstWitness& operator=(const BurstWitness&) = delete;

  // After each datagram of the burst was sent, `bytes` long.
  void Sent(std::size_t bytes);
  // Right after the last one was sent. Returns once every listener's wait for a processor that was
  // under way at the end has been counted (at most 200 ms).
  void SendingEnded();

  // Datagrams the kernel dropped at the endpoint's sockets since the start (each socket's drop
  // count: the last column of /proc/net/udp, /proc/net/udp6, found by the socket's inode). The
  // kernel drops or queues a datagram sent over the loopback before the send returns: once the
  // sending ended, this is what will never arrive.
  long KernelDrops() const;

  // Empty unless the kernel dropped datagrams for a full queue only and the listener's waits for a
  // processor, with the times it was seen running or runnable, account for every drop (the rule is
  // in TooBusyToJudge()); then the reason to give for not judging the burst, with the figures.
  // Empty also whenever this kernel cannot tell (no per-thread scheduler times, a listener not
  // found).
  std::string TooBusyToJudge() const;

  // The figures read, in one line, for the message of a burst that lost datagrams.
  std::string Figures() const;

 private:
  // A wait for a processor that ended between `endedAfter` and `endedBy` (monotonic clock, ns).
  struct Wait {
    std::int64_t ns = 0;
    std::int64_t endedAfter = 0, endedBy = 0;
  };
  // How many datagrams had been sent at `ns`.
  struct Look {
    std::int64_t ns = 0;
    int sent = 0;
  };
  // The listener at one look: running or runnable (state R) rather than asleep, and its exact time
  // on a processor then (ns; -1 when not runnable or unreadable).
  struct Seen {
    bool runnable = false;
    std::int64_t cpuNs = -1;
  };
  struct Fill {
    long holds = -1;  // datagrams the queue holds; -1: not measured
  };
  struct Socket {
    int fd = -1;
    int family = 0;
    std::uint64_t inode = 0;
    pid_t listener = 0;           // 0: not found, or not told apart from another of the same name
    long dropsBefore = -1;        // -1: not listed
    int schedstat = -1;           // the listener's schedstat file
    int stat = -1;                // and its stat file
    std::int64_t counted = -1;    // its waiting time as last read (ns); -1: unreadable
    std::int64_t ranBefore = -1;  // its time on a processor at the start (ns)
    std::int64_t ran = -1;        // and as last read
    std::int64_t ranAfter = 0;    // it was last seen running after this (monotonic clock, ns)
    std::vector<Wait> waits;      // its waits for a processor while watched
    std::vector<Seen> seen;       // how it was seen at each look (looks_)
    mutable bool filled = false;
    mutable Fill fill;
  };

  // Notes the datagrams sent so far, and the listeners' waits for a processor that ended since the
  // last look: the time each listener thread (skw-udp-ipv4, skw-udp-ipv6) has spent runnable but
  // waiting (/proc/self/task/TID/schedstat, kept by the kernel's CONFIG_SCHED_INFO). Sent() looks
  // every 64 datagrams.
  void LookAtListeners();
  // Notes how `socket`'s listener is seen at the look just taken.
  void NoteRunnable(Socket& socket);
  // The looks k (with k - 1) at both of which `socket`'s listener was running or runnable, not
  // asleep. A listener sleeps only once it has emptied its socket's queue; between two such looks
  // it was taking datagrams as fast as this machine let it, or kept from running: by the guest's
  // scheduler, or, on a virtual machine, by the host, which can stop a processor for a while or
  // take its time to start one that was idle, and which the guest counts neither as the thread's
  // running nor as its waiting. How fast a listener takes datagrams against one thread that sends
  // them is a matter of the machine's processors; the benchmarks measure it.
  std::vector<std::size_t> Runnable(const Socket& socket) const;
  // The time between those looks, added up; with `notRunOnly`, only where the listener's CPU-time
  // clock did not move at all.
  std::int64_t RunnableNs(const Socket& socket, bool notRunOnly) const;
  // At most how many datagrams were sent while `socket`'s listener waited for a processor, or was
  // running or runnable (Runnable()).
  int SentWhileAwake(const Socket& socket) const;
  // Datagrams the kernel dropped at `socket` since the start; -1 when unreadable.
  long Drops(const Socket& socket) const;
  // Whether the listener's waits for a processor were counted.
  bool WaitsCounted(const Socket& socket) const;
  // A queue like `socket`'s (a socket of its own with the same queue, on the loopback), filled once
  // with datagrams of the burst's size until it drops; asked for only once something was dropped.
  const Fill& Filled(const Socket& socket) const;
  // The namespace's datagrams dropped for a full queue since the start (RcvbufErrors of
  // /proc/net/snmp, /proc/net/snmp6), less those of the queues Filled() filled; -1 when
  // unreadable.
  long FullQueueDropsSinceStart() const;

  std::vector<Socket> sockets_;
  bool schedCounted_ = false;  // the kernel keeps per-thread scheduler times
  long fullQueueBefore_ = -1;  // RcvbufErrors, IPv4 and IPv6
  mutable long fillDrops_ = 0;
  std::int64_t startNs_ = 0, endNs_ = 0;  // monotonic clock
  std::vector<Look> looks_;
  int sent_ = 0;
  std::size_t largest_ = 0;
  bool ended_ = false;
};

// Whether `part` is `whole` with some of its items left out, the rest in their order: a burst of
// which the kernel dropped some and the program handed over every other one, in order.
template <typename List>
bool InOrderWithin(const List& part, const List& whole) {
  auto next = whole.begin();
  for (const auto& item : part) {
    while (next != whole.end() && !(*next == item)) ++next;
    if (next == whole.end()) return false;
    ++next;
  }
  return true;
}
