// The discovery endpoint: UDP sockets on one port (IPv4, plus IPv6 where the system offers it), one
// listener thread per socket, limited broadcasts from the IPv4 socket, and every received datagram
// handed to the main thread as a posted call.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <vector>

#include "DiscoveryMessages.h"
#include "PostedCalls.h"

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
  // The sender of the datagram being handed over; written by the listener before it posts.
  std::u16string PeerIP;
  std::uint16_t PeerPort = 0;

  bool HandleAllocated() const noexcept { return handle_ >= 0; }
  int Handle() const noexcept { return handle_; }

  void AllocateAndBind();   // socket, IPV6_V6ONLY, SO_REUSEADDR 0, SO_RCVBUF, bind (wildcard)
  void SetBroadcastFlag(bool enabled);
  void CloseSocket() noexcept;

 private:
  int handle_ = -1;
};

// A background thread that waits on one binding and hands each datagram to the main thread.
class TIdUDPListenerThread {
 public:
  TIdUDPListenerThread(TIdUDPServer& server, TIdSocketHandle& binding);
  ~TIdUDPListenerThread();  // stops and joins (see TIdUDPServer::~TIdUDPServer)
  TIdUDPListenerThread(const TIdUDPListenerThread&) = delete;
  TIdUDPListenerThread& operator=(const TIdUDPListenerThread&) = delete;

  TIdSocketHandle& Binding() const noexcept { return binding_; }
  static constexpr int AcceptWait = 1000;  // milliseconds

  void Start();
  void Stop() noexcept;              // marks stopped and wakes the wait at once
  bool Finished() const noexcept { return finished_.load(std::memory_order_acquire); }
  void Join();

 private:
  void Run();

  TIdUDPServer& server_;
  TIdSocketHandle& binding_;
  TIdBytes buffer_;
  std::atomic<bool> stopped_{false};
  std::atomic<bool> finished_{false};
  std::thread thread_;
};

using TUDPReadEvent = std::function<void(TIdUDPListenerThread& AThread, const TIdBytes& AData,
                                         TIdSocketHandle& ABinding)>;
using TIdUDPExceptionEvent =
    std::function<void(TIdUDPListenerThread& AThread, TIdSocketHandle& ABinding,
                       const std::u16string& AMessage, const std::string& AExceptionClass)>;

class TIdUDPServer {
 public:
  // Posted calls go through `calls`, which must outlive the endpoint.
  explicit TIdUDPServer(TPostedCallService& calls);
  // Deactivation: stops every listener, running posted calls meanwhile, then closes the sockets.
  ~TIdUDPServer();
  TIdUDPServer(const TIdUDPServer&) = delete;
  TIdUDPServer& operator=(const TIdUDPServer&) = delete;

  // Settings.
  bool BroadcastEnabled = false;
  std::uint16_t DefaultPort = 0;
  std::size_t BufferSize = 8192;
  TUDPReadEvent OnUDPRead;
  TIdUDPExceptionEvent OnUDPException;

  bool Active() const noexcept;
  // Activation binds every binding and starts the listeners; throws EIdCouldNotBindSocket or
  // EIdSocketError. Nothing deactivates the endpoint but its destruction.
  void Activate();

  // Sends `AData` as one datagram over the current binding to `AIP` (empty: 255.255.255.255).
  void Broadcast(std::u16string_view AData, std::uint16_t APort, std::u16string_view AIP = u"");

  TIdSocketHandle* Binding() const noexcept { return binding_; }
  const std::vector<std::unique_ptr<TIdSocketHandle>>& Bindings() const noexcept {
    return bindings_;
  }
  TPostedCallService& PostedCalls() const noexcept { return calls_; }

 private:
  friend class TIdUDPListenerThread;

  TPostedCallService& calls_;
  std::vector<std::unique_ptr<TIdSocketHandle>> bindings_;
  std::vector<std::unique_ptr<TIdUDPListenerThread>> listeners_;
  TIdSocketHandle* binding_ = nullptr;
};

// Fills `address` with the wildcard address of `family` (AF_INET or AF_INET6) and `port`; returns
// the length to bind with.
socklen_t WildcardAddress(int family, std::uint16_t port, sockaddr_storage& address);

// The sender address text: dotted decimal for IPv4; for IPv6 eight upper-case hexadecimal groups
// without leading zeros, no zero compression and no zone.
std::u16string PeerAddressText(const void* sockaddr);

// A search: activate the endpoint, then broadcast both probes to the discovery port. A bind failure
// ends it quietly (no probe sent, endpoint left inactive); every other failure reaches the caller.
void Searchzintars(TIdUDPServer& zintarSearcher);
