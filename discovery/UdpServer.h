// The discovery endpoint: UDP sockets on one port (IPv4, plus IPv6 where the system offers it), one
// listener thread per socket, limited broadcasts from the IPv4 socket, and every received datagram
// handed to the main thread, in order, in slices that leave the event loop free to paint and answer
// input.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "discovery/DiscoveryMessages.h"
#include "discovery/PostedCalls.h"
#include "discovery/platform/SocketSystem.h"

enum class TIdIPVersion { Id_IPv4, Id_IPv6 };

class TIdUDPServer;

// One UDP socket of the endpoint.
class TIdSocketHandle {
 public:
  TIdSocketHandle(TIdIPVersion version, std::uint16_t port) : IPVersion(version), Port(port) {}
  ~TIdSocketHandle();
  TIdSocketHandle(const TIdSocketHandle&) = delete;
  TIdSocketHandle& operator=(const TIdSocketHandle&) = delete;

  const TIdIPVersion IPVersion;
  const std::uint16_t Port;
  bool BroadcastEnabled = false;
  // The sender of the datagram being handed over; set on the main thread before each OnUDPRead,
  // and before an OnUDPException about a datagram too long (empty where no sender is known).
  std::u16string PeerIP;
  std::uint16_t PeerPort = 0;
  std::uint32_t PeerScopeId = 0;  // IPv6: the sender's scope (its interface for link-local)

  bool HandleAllocated() const noexcept { return handle_ != SocketSystem::NoSocket; }
  TNativeSocket Handle() const noexcept { return handle_; }

  // Opens the socket, makes it the only one on its address and port (IPv6 only for IPv6), asks for
  // a receive queue of `receiveQueueBytes` and binds the wildcard address; throws EIdSocketError,
  // or EIdCouldNotBindSocket when the bind is refused.
  void AllocateAndBind(int receiveQueueBytes);
  void SetBroadcastFlag(bool enabled);
  void CloseSocket() noexcept;

 private:
  TNativeSocket handle_ = SocketSystem::NoSocket;
};

// A background thread that sleeps in the kernel on one binding and takes every datagram off its
// socket as soon as the kernel has it, into the endpoint's queue of received datagrams; the main
// thread hands them to the handlers from there. A listener never waits for the main thread.
class TIdUDPListenerThread {
 public:
  TIdUDPListenerThread(TIdUDPServer& server, TIdSocketHandle& binding);
  ~TIdUDPListenerThread();  // stops and joins
  TIdUDPListenerThread(const TIdUDPListenerThread&) = delete;
  TIdUDPListenerThread& operator=(const TIdUDPListenerThread&) = delete;

  TIdSocketHandle& Binding() const noexcept { return binding_; }
  // Where datagrams come at from GatherTarget to GatherMost per GatherFor (20 000 to 80 000 a
  // second), the listener pauses that long after a receive that emptied its socket, so that the
  // next ones are taken (and handed to the main thread) together; where the system's sleeps are
  // too coarse, it does not pause. Faster than that, a receive finds several waiting anyway, and
  // the queue's room matters more.
  static constexpr std::chrono::microseconds GatherFor{100};
  static constexpr unsigned GatherTarget = 2;
  static constexpr unsigned GatherMost = 8;
  // After a receive that came back full (more waits in the socket), the main thread is asked to
  // deliver only once so many more full receives followed, or a receive that was not full.
  static constexpr unsigned HoldBackFull = 3;

  // Starts the thread, named after its binding ("skw-udp-ipv4", "skw-udp-ipv6"); throws
  // std::system_error when the system cannot start it, std::bad_alloc when its buffers cannot be
  // made.
  void Start();
  void Stop() noexcept;  // marks stopped and wakes the wait at once
  void Join();

 private:
  void Run() noexcept;
  // Sleeps in the kernel until datagrams come, takes them into the endpoint's queue, and again,
  // until the listener is stopped or its wait fails; throws what its own code throws.
  void Receive();

  TIdUDPServer& server_;
  TIdSocketHandle& binding_;
  std::atomic<bool> stopped_{false};
  std::unique_ptr<SocketSystem::TReceiver> receiver_;
  std::thread thread_;
};

using TUDPReadEvent = std::function<void(TIdUDPListenerThread& AThread, const TIdBytes& AData,
                                         TIdSocketHandle& ABinding)>;
using TIdUDPExceptionEvent =
    std::function<void(TIdUDPListenerThread& AThread, TIdSocketHandle& ABinding,
                       const std::u16string& AMessage, const std::string& AExceptionClass)>;

class TIdUDPServer {
 public:
  // Posted calls go through `calls`, which must outlive the endpoint. Starts the system's socket
  // library where it has one; throws EIdStackInitializationFailed when it cannot.
  explicit TIdUDPServer(TPostedCallService& calls);
  // Deactivation: stops every listener and closes the sockets. Datagrams still queued then are
  // dropped: nothing is handed over once destruction has begun.
  ~TIdUDPServer();
  TIdUDPServer(const TIdUDPServer&) = delete;
  TIdUDPServer& operator=(const TIdUDPServer&) = delete;

  // Settings.
  bool BroadcastEnabled = false;
  std::uint16_t DefaultPort = 0;
  std::size_t BufferSize = 8192;
  // The kernel's receive queue that each socket asks for at activation. A whole site answers one
  // search within milliseconds; the listener empties the queue as fast as the kernel fills it, and
  // the larger queue rides out moments when the listener is not scheduled. The kernel caps the
  // request at net.core.rmem_max (212992 on a stock kernel, where it becomes 425984 bytes).
  int ReceiveQueueBytes = 4 * 1024 * 1024;
  TUDPReadEvent OnUDPRead;
  TIdUDPExceptionEvent OnUDPException;

  // The endpoint's own queue of received datagrams waiting for the main thread holds at most this
  // many, and at most QueuedBytesLimit bytes of them; past either the newest are dropped. A site of
  // a thousand devices answers a search with 2000 replies: the limit holds over a hundred searches'
  // worth, and the byte limit keeps a flood of the largest datagrams within 64 MiB.
  static constexpr std::size_t QueuedDatagramsLimit = 262144;
  static constexpr std::size_t QueuedBytesLimit = 64u * 1024 * 1024;
  // The main thread hands queued datagrams over in slices of about this long, then lets the event
  // loop paint and answer input before the next slice.
  static constexpr std::chrono::milliseconds SliceDuration{8};
  // Datagrams that keep coming are handed over once a pace, not once a datagram or a receive:
  // once PaceAfterRounds rounds in a row each handed datagrams over within DeliveryPace of the one
  // before, what comes after a round waits until a pace after it. A pace in which nothing came
  // ends it, and a search's first replies, which come in a few rounds, are handed over at once.
  // - At a trickle: a thread woken after milliseconds of sleep finds its caches cold (the window's
  //   main thread then takes 60-100 us a wake-up, most of it in the event loop), so the pace must
  //   span many datagrams. A pace that handed over fewer than TrickleDatagrams for every
  //   DeliveryPace of its length (1000 a second) is followed by one of TricklePace.
  // - In a flood: the listener that wakes the main thread has it placed on its own processor and
  //   loses that processor to it, a thousand times a second and more. A pace gathers at most some
  //   40 000 datagrams (at 1.2 M/s), well within the queue's bounds.
  // A datagram reaches the handler at most a pace later than it would: two frames of a 60 Hz
  // display in a flood, four at a trickle, less than the tenth of a second that reads as at once.
  static constexpr std::chrono::milliseconds DeliveryPace{32};
  static constexpr std::chrono::milliseconds TricklePace{64};
  static constexpr std::size_t TrickleDatagrams = 32;
  static constexpr unsigned PaceAfterRounds = 8;

  bool Active() const noexcept { return active_; }
  // Activation binds every binding and starts the listeners; throws EIdCouldNotBindSocket or
  // EIdSocketError, or std::system_error when a listener cannot be started (activation is then
  // undone). Nothing deactivates the endpoint but its destruction. On an active endpoint it binds
  // again any binding whose listener ended because its wait failed, and starts a new listener
  // there (throwing as above when that fails; the next call tries again).
  void Activate();

  // Sends `AData` as one datagram to `AIP` over the current binding. A limited broadcast (`AIP`
  // empty: 255.255.255.255) leaves through every interface of BroadcastInterfaces(), one datagram
  // each, and fails only when it failed on every one (with the last failure); with no such
  // interface it is sent once, through the routing table.
  void Broadcast(std::span<const std::uint8_t> AData, std::uint16_t APort,
                 std::u16string_view AIP = u"");
  // The same for text, sent as TextToBytes makes it.
  void Broadcast(std::u16string_view AData, std::uint16_t APort, std::u16string_view AIP = u"");
  // A limited broadcast out of exactly the interfaces given (kernel indexes), one datagram each,
  // whatever BroadcastInterfaces() would choose; fails as Broadcast does.
  void BroadcastThrough(std::span<const std::uint8_t> AData, std::uint16_t APort,
                        const std::vector<unsigned>& interfaceIndexes);

  TIdSocketHandle* Binding() const noexcept { return binding_; }
  const std::vector<std::unique_ptr<TIdSocketHandle>>& Bindings() const noexcept {
    return bindings_;
  }

  // Main thread: hands over at once what the listeners had queued when it was called, whatever the
  // pace and the slices: for a caller about to act on everything received so far (a search that
  // ends). What comes meanwhile is handed over as usual.
  void DeliverQueued();

  // Datagrams, and reports of failed receives, dropped so far because the queue was full.
  std::size_t DroppedDatagrams() const;
  // Datagrams received and not yet handed over.
  std::size_t QueuedDatagrams() const;
  // Emptied pieces of the queue's storage kept for what comes next (each holds up to
  // SlabDatagrams datagrams): at most SpareSlabs once a flood is over, more while one is paced.
  std::size_t SpareSlabsHeld() const;
  static constexpr std::size_t SlabDatagrams = 2048;
  static constexpr std::size_t SpareSlabs = 4;

 private:
  friend class TIdUDPListenerThread;
  struct Inbox;
  struct Received;
  struct Slab;

  // Queues a delivery call on the main thread; it does nothing once the endpoint is gone.
  static void QueueDelivery(TPostedCallService& calls, const std::shared_ptr<Inbox>& inbox);
  // Hands queued datagrams over, in slices; with `most`, that many at most and in one go. `paced`:
  // the paced call runs it.
  void Deliver(const std::shared_ptr<Inbox>& inbox, std::size_t most = 0, bool paced = false);
  // Main thread, under the queue's lock: whether what comes after a round that emptied the queue
  // waits for the pace, and which pace, judged on what was handed over since the queue last ran
  // empty (Inbox::handedDatagrams) and whether a paced call began it (Inbox::pacedRun).
  static bool PaceAfter(Inbox& inbox);
  // Main thread: queues the paced delivery call unless it is queued already.
  void PaceNext(const std::shared_ptr<Inbox>& inbox);
  // `thrown`: what a Thrown record names, copied out of its slab.
  void HandOver(const Received& received, const TIdBytes& data, const std::exception_ptr& thrown);
  void RestartEndedListeners();
  // One datagram to `destination` (IPv4, host byte order) out of each interface (0: through the
  // routing table); throws the last failure when none went out.
  void SendOut(std::span<const std::uint8_t> AData, std::uint32_t destination, std::uint16_t APort,
               const std::vector<unsigned>& interfaces);
  void Report(TIdUDPListenerThread& listener, std::exception_ptr failure) noexcept;
  void StopListeners() noexcept;

  SocketSystem::Started started_;
  TPostedCallService& calls_;
  std::shared_ptr<Inbox> inbox_;
  std::vector<std::unique_ptr<TIdSocketHandle>> bindings_;
  std::vector<std::unique_ptr<TIdUDPListenerThread>> listeners_;
  TIdSocketHandle* binding_ = nullptr;
  bool active_ = false;
};

// The sender address text in the window's form (WriteWindowAddress, discovery/Address.h): dotted
// decimal for IPv4; for IPv6 eight upper-case hexadecimal groups without leading zeros, no zero
// compression and no zone.
std::u16string PeerAddressText(const SocketSystem::TPeer& peer);
// The same text written over `text`, which keeps its storage.
void WritePeerAddressText(const SocketSystem::TPeer& peer, std::u16string& text);
