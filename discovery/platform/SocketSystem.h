// What the discovery endpoint asks of the operating system: UDP sockets on the discovery port, a
// listener's blocking batch receive, sends through a chosen interface, the interfaces that can
// carry a limited broadcast, error numbers and their descriptions, thread names and code addresses.
// One implementation per system (platform/linux, platform/windows); the endpoint itself is written
// once, over these calls alone.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "discovery/BroadcastInterfaces.h"

// A socket as the system names it: a descriptor on POSIX systems, a SOCKET on Windows.
#ifdef _WIN32
using TNativeSocket = std::uintptr_t;
#else
using TNativeSocket = int;
#endif

namespace SocketSystem {

// The conditions the endpoint names itself; their numbers are the system's own (errno values on
// POSIX systems, Windows Sockets numbers on Windows).
enum class Condition {
  AccessDenied,
  // A send refused by a rule of the system's packet filter (EPERM); Windows Sockets report that as
  // AccessDenied.
  NotPermitted,
  TooManyOpenFiles,
  MessageTooLong,
  AddressFamilyNotSupported,
  AddressInUse,
  AddressNotAvailable,
  NetworkDown,
  NetworkUnreachable,
  NoBufferSpace,
  HostUnreachable,
  NotConnected,
  InvalidArgument,
};
int ErrorNumber(Condition condition) noexcept;
// The number of the calling thread's last failed socket call.
int LastError() noexcept;
// The system's own description of `error` as a sentence (strerror's with a "." added, the message
// text of Windows); empty where the system has none.
std::u16string SystemErrorDescription(int error);

// Starts the system's socket library where it has one (Windows Sockets 2.2), once per Started
// object; throws EIdStackInitializationFailed when it cannot. Nothing to do elsewhere.
class Started {
 public:
  Started();
  ~Started();
  Started(const Started&) = delete;
  Started& operator=(const Started&) = delete;
};

bool OffersIPv6() noexcept;

constexpr TNativeSocket NoSocket = static_cast<TNativeSocket>(-1);

// A UDP socket of the family, bound to nothing yet; throws EIdSocketError.
TNativeSocket OpenDatagramSocket(bool v6);
// The discovery socket's options before its bind: IPv6 only for IPv6; no other socket may bind the
// same address and port while it is held; a receive queue of about `receiveQueueBytes` (best
// effort); on Windows no failure reports for earlier sends. Throws EIdSocketError.
void PrepareDiscoverySocket(TNativeSocket socket, bool v6, int receiveQueueBytes);
// Binds the wildcard address of the socket's family and `port`; false when the system refuses.
bool BindWildcard(TNativeSocket socket, bool v6, std::uint16_t port) noexcept;
// SO_BROADCAST; throws EIdSocketError.
void SetBroadcast(TNativeSocket socket, bool enabled);
void Close(TNativeSocket socket) noexcept;

// Sends `bytes` as one datagram to the IPv4 address `address` (host byte order) and `port`, out of
// interface `interfaceIndex` whatever the routing table says (0: through the routing table).
// Returns 0, the system's error number, or -1 when fewer bytes went out than the datagram holds.
int SendTo(TNativeSocket socket, std::uint32_t address, std::uint16_t port,
           std::span<const std::uint8_t> bytes, unsigned interfaceIndex) noexcept;
// Reads an IPv4 address in dotted decimal; false when it is none.
bool ParseIPv4(const std::string& text, std::uint32_t& address) noexcept;

// The sender of a received datagram.
struct TPeer {
  bool v6 = false;
  std::array<std::uint8_t, 16> address{};  // the first four bytes for IPv4, in network order
  std::uint16_t port = 0;
  std::uint32_t scopeId =
      0;  // IPv6: the sender's scope (sin6_scope_id; its interface for link-local)
};

// A listener's side of one socket: sleeps in the kernel until datagrams are there and takes them
// off in batches. Made on the starting thread (its buffers may be refused there); used by the
// listener thread; Wake() from any thread.
class TReceiver {
 public:
  // Datagrams taken per call at most. At saturation a call takes a full batch: 128 cost the
  // listener 4-9 % more processor time per datagram than a bare loop of 64-datagram calls, where
  // 64 cost 11-21 % more (a stock queue holds a few hundred small datagrams). Each slot holds the
  // largest datagram accepted; Prepare() makes its first page present, the others stay untouched
  // until a longer datagram fills them.
  static constexpr unsigned Batch = 128;

  // `largest`: the longest datagram accepted; a longer one is reported as too long, never cut.
  TReceiver(TNativeSocket socket, std::size_t largest);
  ~TReceiver();
  TReceiver(const TReceiver&) = delete;
  TReceiver& operator=(const TReceiver&) = delete;

  // Listener thread, before the first receive: makes the buffers' first pages present, so that the
  // first burst does not wait for them.
  void Prepare() noexcept;

  struct Taken {
    unsigned count = 0;  // datagrams in the slots
    bool woken = false;  // Wake() was called: nothing more will be taken
    int error = 0;       // a receive failed with this number (after `count` datagrams)
    // The wait itself failed with this number (nothing taken): the socket cannot be read any more.
    int waitFailed = 0;
  };
  // Sleeps in the kernel until the socket holds a datagram or Wake() was called, then takes what
  // the socket holds, up to Batch datagrams, without waiting for more. Never spins: each call that
  // returns nothing taken has ended a wait (a wake-up, a failure). With `wait` false it does not
  // sleep: where the socket holds nothing, it returns at once with nothing taken. (Failures of the
  // system are reported in the result; whatever else it throws reaches the listener's loop.)
  Taken Receive(bool wait = true);

  struct Slot {
    const TPeer* peer;
    std::span<const std::uint8_t> data;
    bool tooLong;  // longer than `largest`: dropped whole
  };
  Slot At(unsigned i) const noexcept;
  // Makes the first `count` slots ready for the next Receive().
  void Release(unsigned count) noexcept;

  // Any thread: the receive under way returns at once, and every later one too, `woken`.
  void Wake() noexcept;

 private:
  struct Buffers;
  std::unique_ptr<Buffers> buffers_;
};

// Every network interface with its state and IPv4 addresses, by ascending index. Empty when the
// system cannot list them.
std::vector<TInterfaceState> InterfaceStates();
// The routes of the main routing table straight to a subnet through one interface. Empty when the
// table cannot be read.
std::vector<TSubnetRoute> SubnetRoutes();

// Names a thread for debuggers and the system's tools; best effort.
void NameThread(std::thread& thread, const char* name) noexcept;
// Asks the scheduler to run the calling thread as soon as it wakes, and its timed sleeps to end on
// time; best effort, where the system offers it.
void RequestShortSlice() noexcept;
// Sleeps the calling thread for about `length` (a fraction of a millisecond) and returns true;
// false at once where the system's sleeps are too coarse for that (Windows counts them in timer
// ticks of a millisecond or more).
bool SleepBriefly(std::chrono::microseconds length) noexcept;
// The offset of a code address into the module (executable or library) that holds it, stable
// between runs of the same binary; the address itself where no module is known.
std::uintptr_t ModuleOffset(const void* address) noexcept;

}  // namespace SocketSystem
