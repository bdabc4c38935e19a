// The endpoint's system calls on Windows: Windows Sockets 2.2, an event per socket for the
// listener's wait, IP_UNICAST_IF to choose the interface a datagram leaves through.
#include "discovery/platform/SocketSystem.h"

// clang-format off
#include <winsock2.h>
#include <ws2tcpip.h>
#include <mstcpip.h>
#include <windows.h>
#include <pthread.h>
// clang-format on

#include <atomic>
#include <cstring>
#include <string>

#include "discovery/IdExceptions.h"
#include "discovery/TextConversion.h"

#ifndef IP_UNICAST_IF
#define IP_UNICAST_IF 31
#endif
#ifndef SIO_UDP_CONNRESET
#define SIO_UDP_CONNRESET _WSAIOW(IOC_VENDOR, 12)
#endif

namespace SocketSystem {

namespace {

// The system's own description of an error code, without the line break it ends with; empty where
// it has none.
std::u16string SystemDescription(DWORD error) {
  wchar_t* text = nullptr;
  const DWORD length = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, error, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::u16string description;
  if (length != 0 && text != nullptr) {
    description.assign(reinterpret_cast<const char16_t*>(text), length);
    while (!description.empty() && (description.back() == u'\r' || description.back() == u'\n' ||
                                    description.back() == u' '))
      description.pop_back();
  }
  if (text != nullptr) ::LocalFree(text);
  return description;
}

void SetIntOption(SOCKET socket, int level, int name, int value) {
  if (::setsockopt(socket, level, name, reinterpret_cast<const char*>(&value), sizeof value) != 0)
    throw EIdSocketError(::WSAGetLastError());
}

}  // namespace

int ErrorNumber(Condition condition) noexcept {
  switch (condition) {
    case Condition::AccessDenied: return WSAEACCES;
    case Condition::NotPermitted: return WSAEACCES;
    case Condition::TooManyOpenFiles: return WSAEMFILE;
    case Condition::MessageTooLong: return WSAEMSGSIZE;
    case Condition::AddressFamilyNotSupported: return WSAEAFNOSUPPORT;
    case Condition::AddressInUse: return WSAEADDRINUSE;
    case Condition::AddressNotAvailable: return WSAEADDRNOTAVAIL;
    case Condition::NetworkDown: return WSAENETDOWN;
    case Condition::NetworkUnreachable: return WSAENETUNREACH;
    case Condition::NoBufferSpace: return WSAENOBUFS;
    case Condition::HostUnreachable: return WSAEHOSTUNREACH;
    case Condition::NotConnected: return WSAENOTCONN;
    case Condition::InvalidArgument: return WSAEINVAL;
  }
  return 0;
}

int LastError() noexcept { return ::WSAGetLastError(); }

std::u16string SystemErrorDescription(int error) {
  return error > 0 ? SystemDescription(static_cast<DWORD>(error)) : std::u16string();
}

Started::Started() {
  WSADATA data{};
  int error = ::WSAStartup(MAKEWORD(2, 2), &data);
  if (error == 0 && (LOBYTE(data.wVersion) != 2 || HIBYTE(data.wVersion) != 2)) {
    ::WSACleanup();
    error = WSAVERNOTSUPPORTED;
  }
  if (error != 0)
    throw EIdStackInitializationFailed(u"Error on loading Winsock2 library (WS2_32.DLL): " +
                                       SystemDescription(static_cast<DWORD>(error)));
}

Started::~Started() { ::WSACleanup(); }

bool OffersIPv6() noexcept {
  const SOCKET s = ::socket(AF_INET6, SOCK_DGRAM, IPPROTO_UDP);
  if (s == INVALID_SOCKET) return false;
  ::closesocket(s);
  return true;
}

TNativeSocket OpenDatagramSocket(bool v6) {
  const int family = v6 ? AF_INET6 : AF_INET;
  // Not inherited by programs this one starts (the browser), so none of them holds the port.
  SOCKET s = ::WSASocketW(family, SOCK_DGRAM, IPPROTO_UDP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
  if (s == INVALID_SOCKET && ::WSAGetLastError() == WSAEINVAL)  // before Windows 7 SP1
    s = ::WSASocketW(family, SOCK_DGRAM, IPPROTO_UDP, nullptr, 0, 0);
  if (s == INVALID_SOCKET) throw EIdSocketError(::WSAGetLastError());
  return s;
}

void PrepareDiscoverySocket(TNativeSocket socket, bool v6, int receiveQueueBytes) {
  if (v6) SetIntOption(socket, IPPROTO_IPV6, IPV6_V6ONLY, 1);
  // No other program can bind the port while this socket holds it, not even with SO_REUSEADDR.
  SetIntOption(socket, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, 1);
  // Best effort, as everything below.
  ::setsockopt(socket, SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char*>(&receiveQueueBytes),
               sizeof receiveQueueBytes);
  // Windows reports an ICMP "port unreachable" for an earlier send as a failed receive
  // (WSAECONNRESET) on the next one; a UDP endpoint that sends to many has no use for it.
  BOOL report = FALSE;
  DWORD returned = 0;
  ::WSAIoctl(socket, SIO_UDP_CONNRESET, &report, sizeof report, nullptr, 0, &returned, nullptr,
             nullptr);
}

bool BindWildcard(TNativeSocket socket, bool v6, std::uint16_t port) noexcept {
  if (v6) {
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    a.sin6_addr = in6addr_any;
    a.sin6_port = htons(port);
    return ::bind(socket, reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0;
  }
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_ANY);
  a.sin_port = htons(port);
  return ::bind(socket, reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0;
}

void SetBroadcast(TNativeSocket socket, bool enabled) {
  SetIntOption(socket, SOL_SOCKET, SO_BROADCAST, enabled ? 1 : 0);
}

void Close(TNativeSocket socket) noexcept {
  if (socket != INVALID_SOCKET) ::closesocket(socket);
}

int SendTo(TNativeSocket socket, std::uint32_t address, std::uint16_t port,
           std::span<const std::uint8_t> bytes, unsigned interfaceIndex) noexcept {
  // The interface is chosen here, not by the routing table: a limited broadcast leaves through it
  // even where no route (no default gateway) would take it there. 0 gives the choice back to the
  // routing table. The option takes the index in network byte order.
  const DWORD index = htonl(interfaceIndex);
  if (::setsockopt(socket, IPPROTO_IP, IP_UNICAST_IF, reinterpret_cast<const char*>(&index),
                   sizeof index) != 0 &&
      interfaceIndex != 0)
    return ::WSAGetLastError();

  sockaddr_in destination{};
  destination.sin_family = AF_INET;
  destination.sin_port = htons(port);
  destination.sin_addr.s_addr = htonl(address);
  for (int attempt = 0;; ++attempt) {
    const int sent = ::sendto(socket, reinterpret_cast<const char*>(bytes.data()),
                              static_cast<int>(bytes.size()), 0,
                              reinterpret_cast<const sockaddr*>(&destination), sizeof destination);
    if (sent != SOCKET_ERROR) return static_cast<std::size_t>(sent) == bytes.size() ? 0 : -1;
    const int error = ::WSAGetLastError();
    // The listener's wait makes the socket non-blocking; a send that finds the system's buffers
    // full waits for room, as a blocking send would, for a second at most.
    if (error != WSAEWOULDBLOCK || attempt > 0) return error;
    fd_set writable;
    FD_ZERO(&writable);
    FD_SET(socket, &writable);
    timeval second{1, 0};
    ::select(0, nullptr, &writable, nullptr, &second);
  }
}

bool ParseIPv4(const std::string& text, std::uint32_t& address) noexcept {
  in_addr parsed{};
  if (::inet_pton(AF_INET, text.c_str(), &parsed) != 1) return false;
  address = ntohl(parsed.s_addr);
  return true;
}

// ---------------------------------------------------------------- receiving

// Each datagram goes into its own slot of `bytes`, one byte more than the largest accepted, so a
// longer one is told apart. The socket signals `readable` when datagrams are there (which makes it
// non-blocking); `wake` ends the wait from another thread without touching the socket.
struct TReceiver::Buffers {
  Buffers(SOCKET s, std::size_t largest)
      : socket(s), largest(largest), bytes(new std::uint8_t[Batch * (largest + 1)]) {
    readable = ::WSACreateEvent();
    wake = ::WSACreateEvent();
    if (readable == WSA_INVALID_EVENT || wake == WSA_INVALID_EVENT) {
      const int error = ::WSAGetLastError();
      Close();
      throw EIdSocketError(error);
    }
    if (::WSAEventSelect(socket, readable, FD_READ) != 0) {
      const int error = ::WSAGetLastError();
      Close();
      throw EIdSocketError(error);
    }
  }
  ~Buffers() {
    ::WSAEventSelect(socket, nullptr, 0);
    Close();
  }
  void Close() noexcept {
    if (readable != WSA_INVALID_EVENT) ::WSACloseEvent(readable);
    if (wake != WSA_INVALID_EVENT) ::WSACloseEvent(wake);
    readable = wake = WSA_INVALID_EVENT;
  }

  const SOCKET socket;
  const std::size_t largest;
  std::unique_ptr<std::uint8_t[]> bytes;
  std::array<std::size_t, Batch> lengths{};
  std::array<bool, Batch> tooLong{};
  std::array<TPeer, Batch> peers{};
  WSAEVENT readable = WSA_INVALID_EVENT;
  WSAEVENT wake = WSA_INVALID_EVENT;
  std::atomic<bool> woken{false};
  // Takes what the socket holds, up to Batch datagrams, without waiting.
  void TakeQueued(Taken& taken);

  // The last batch was full: the socket may hold more, to be taken before waiting again. At the
  // start, datagrams may already be there.
  bool mayHoldMore = true;
};

TReceiver::TReceiver(TNativeSocket socket, std::size_t largest)
    : buffers_(std::make_unique<Buffers>(socket, largest)) {}

TReceiver::~TReceiver() = default;

void TReceiver::Prepare() noexcept {
  for (unsigned i = 0; i < Batch; ++i) buffers_->bytes[i * (buffers_->largest + 1)] = 0;
}

TReceiver::Taken TReceiver::Receive(bool wait) {
  Buffers& b = *buffers_;
  for (;;) {
    Taken taken;
    if (b.woken.load(std::memory_order_acquire)) {
      taken.woken = true;
      return taken;
    }
    // Windows Sockets have no blocking batch receive for a socket under WSAEventSelect: the wait
    // is on the events, and the receives then take what is there one by one until the socket runs
    // dry. The wait is skipped after a full batch, when more may be queued, and where the caller
    // does not wait (the event then stays signalled, and the next wait finds it at once).
    if (wait && !b.mayHoldMore) {
      const WSAEVENT events[2] = {b.readable, b.wake};
      const DWORD result = ::WSAWaitForMultipleEvents(2, events, FALSE, WSA_INFINITE, FALSE);
      if (result == WSA_WAIT_EVENT_0 + 1) continue;
      if (result != WSA_WAIT_EVENT_0) {
        taken.waitFailed = ::WSAGetLastError();
        return taken;
      }
      // Reset before the socket is emptied: a datagram that comes after the last receive signals
      // again.
      ::WSAResetEvent(b.readable);
    }
    b.TakeQueued(taken);
    b.mayHoldMore = taken.count == Batch;
    // Nothing there: the signal was for datagrams an earlier batch took.
    if (taken.count > 0 || taken.error != 0 || !wait) return taken;
  }
}

void TReceiver::Buffers::TakeQueued(Taken& taken) {
  Buffers& b = *this;
  for (unsigned i = 0; i < Batch; ++i) {
    sockaddr_storage from{};
    int fromLength = sizeof from;
    std::uint8_t* slot = b.bytes.get() + i * (b.largest + 1);
    const int length =
        ::recvfrom(b.socket, reinterpret_cast<char*>(slot), static_cast<int>(b.largest + 1), 0,
                   reinterpret_cast<sockaddr*>(&from), &fromLength);
    bool tooLong = false;
    if (length == SOCKET_ERROR) {
      const int error = ::WSAGetLastError();
      if (error == WSAEWOULDBLOCK) return;
      // A datagram longer than the slot: Windows has taken it off the queue, cut.
      if (error != WSAEMSGSIZE) {
        taken.error = error;
        return;
      }
      tooLong = true;
    }
    TPeer& peer = b.peers[i];
    if (from.ss_family == AF_INET6) {
      const auto& a = reinterpret_cast<const sockaddr_in6&>(from);
      peer.v6 = true;
      std::memcpy(peer.address.data(), &a.sin6_addr, 16);
      peer.port = ntohs(a.sin6_port);
      peer.scopeId = a.sin6_scope_id;
    } else {
      const auto& a = reinterpret_cast<const sockaddr_in&>(from);
      peer.v6 = false;
      std::memcpy(peer.address.data(), &a.sin_addr, 4);
      peer.port = ntohs(a.sin_port);
      peer.scopeId = 0;
    }
    b.lengths[i] = tooLong ? 0 : static_cast<std::size_t>(length);
    b.tooLong[i] = tooLong || static_cast<std::size_t>(length) > b.largest;
    ++taken.count;
  }
}

TReceiver::Slot TReceiver::At(unsigned i) const noexcept {
  const Buffers& b = *buffers_;
  const bool tooLong = b.tooLong[i];
  return {&b.peers[i], {b.bytes.get() + i * (b.largest + 1), tooLong ? 0 : b.lengths[i]}, tooLong};
}

void TReceiver::Release(unsigned) noexcept {}

void TReceiver::Wake() noexcept {
  buffers_->woken.store(true, std::memory_order_release);
  ::WSASetEvent(buffers_->wake);
}

// ---------------------------------------------------------------- threads and code addresses

void NameThread(std::thread& thread, const char* name) noexcept {
  // Windows 10 1607 and later; looked up, since older systems lack it.
  using SetDescription = HRESULT(WINAPI*)(HANDLE, PCWSTR);
  const HMODULE kernel = ::GetModuleHandleW(L"kernel32.dll");
  if (kernel == nullptr) return;
  const auto set = reinterpret_cast<SetDescription>(
      reinterpret_cast<void*>(::GetProcAddress(kernel, "SetThreadDescription")));
  if (set == nullptr) return;
  const HANDLE handle = ::pthread_gethandle(thread.native_handle());
  if (handle == nullptr) return;
  std::wstring wide;
  for (const char* c = name; *c != '\0'; ++c) wide.push_back(static_cast<wchar_t>(*c));
  set(handle, wide.c_str());
}

void RequestShortSlice() noexcept {}

std::uintptr_t ModuleOffset(const void* address) noexcept {
  const auto raw = reinterpret_cast<std::uintptr_t>(address);
  HMODULE module = nullptr;
  if (address != nullptr &&
      ::GetModuleHandleExW(
          GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
          static_cast<LPCWSTR>(address), &module) != 0 &&
      module != nullptr)
    return raw - reinterpret_cast<std::uintptr_t>(module);
  return raw;
}

bool SleepBriefly(std::chrono::microseconds) noexcept { return false; }

}  // namespace SocketSystem
