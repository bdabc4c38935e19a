#include "UdpServer.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "IdExceptions.h"

namespace {

// Devices answering one broadcast arrive together while the listener waits for each posted call;
// the default queue (about 256 small datagrams) would drop the replies of a large site.
constexpr int ReceiveQueueBytes = 4 * 1024 * 1024;

bool SystemOffersIPv6() {
  const int fd = ::socket(AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

void SetIntOption(int fd, int level, int name, int value) {
  if (::setsockopt(fd, level, name, &value, sizeof value) != 0) throw EIdSocketError(errno);
}

}  // namespace

// ---------------------------------------------------------------- TIdSocketHandle

TIdSocketHandle::~TIdSocketHandle() { CloseSocket(); }

void TIdSocketHandle::AllocateAndBind() {
  CloseSocket();
  const bool v6 = IPVersion == TIdIPVersion::Id_IPv6;
  handle_ = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (handle_ < 0) throw EIdSocketError(errno);
  try {
    if (v6) SetIntOption(handle_, IPPROTO_IPV6, IPV6_V6ONLY, 1);
    SetIntOption(handle_, SOL_SOCKET, SO_REUSEADDR, 0);
    // Best effort: the kernel caps it at net.core.rmem_max, and a failure leaves the default.
    const int queue = ReceiveQueueBytes;
    ::setsockopt(handle_, SOL_SOCKET, SO_RCVBUF, &queue, sizeof queue);

    sockaddr_storage address{};
    const socklen_t length = WildcardAddress(v6 ? AF_INET6 : AF_INET, Port, address);
    if (::bind(handle_, reinterpret_cast<const sockaddr*>(&address), length) != 0)
      throw EIdCouldNotBindSocket(CouldNotBindSocketMessage);
  } catch (...) {
    CloseSocket();
    throw;
  }
}

void TIdSocketHandle::SetBroadcastFlag(bool enabled) {
  SetIntOption(handle_, SOL_SOCKET, SO_BROADCAST, enabled ? 1 : 0);
}

void TIdSocketHandle::CloseSocket() noexcept {
  if (handle_ >= 0) ::close(handle_);
  handle_ = -1;
}

// ---------------------------------------------------------------- TIdUDPListenerThread

TIdUDPListenerThread::TIdUDPListenerThread(TIdUDPServer& server, TIdSocketHandle& binding)
    : server_(server), binding_(binding) {}

TIdUDPListenerThread::~TIdUDPListenerThread() {
  Stop();
  Join();
}

void TIdUDPListenerThread::Start() { thread_ = std::thread([this] { Run(); }); }

void TIdUDPListenerThread::Stop() noexcept {
  stopped_.store(true, std::memory_order_release);
  // Wakes a poll() in the listener at once (it reports POLLHUP); close() from here would not.
  if (binding_.HandleAllocated()) ::shutdown(binding_.Handle(), SHUT_RDWR);
}

void TIdUDPListenerThread::Join() {
  if (thread_.joinable()) thread_.join();
}

void TIdUDPListenerThread::Run() {
  TPostedCallService& calls = server_.calls_;
  const int fd = binding_.Handle();
  while (!stopped_.load(std::memory_order_acquire)) {
    pollfd wait{fd, POLLIN, 0};
    const int ready = ::poll(&wait, 1, AcceptWait);
    if (ready < 0) {
      if (errno == EINTR) continue;
      break;  // the wait itself failed: this listener ends quietly
    }
    if (ready == 0) continue;
    if (stopped_.load(std::memory_order_acquire)) break;

    std::u16string message;
    std::string kind;
    try {
      buffer_.resize(server_.BufferSize);
      sockaddr_storage peer{};
      iovec part{buffer_.data(), buffer_.size()};
      msghdr header{};
      header.msg_name = &peer;
      header.msg_namelen = sizeof peer;
      header.msg_iov = &part;
      header.msg_iovlen = 1;
      const ssize_t received = ::recvmsg(fd, &header, 0);
      if (received < 0) {
        if (errno == EINTR || errno == EAGAIN) continue;
        throw EIdSocketError(errno);
      }
      // No sender: not a datagram but the socket shut for reading by Stop() after the check
      // above. Nothing can arrive any more, so this listener ends here.
      if (received == 0 && header.msg_namelen == 0) break;
      // Longer than the buffer: dropped whole, never handed over in part.
      if ((header.msg_flags & MSG_TRUNC) != 0) throw EIdSocketError(EMSGSIZE);
      buffer_.resize(static_cast<std::size_t>(received));
      binding_.PeerIP = PeerAddressText(&peer);
      binding_.PeerPort = ntohs(peer.ss_family == AF_INET6
                                    ? reinterpret_cast<const sockaddr_in6&>(peer).sin6_port
                                    : reinterpret_cast<const sockaddr_in&>(peer).sin_port);
      calls.Post([this] {
        if (server_.OnUDPRead) server_.OnUDPRead(*this, buffer_, binding_);
      });
      continue;
    } catch (const EIdException& e) {
      message = e.Message();
      kind = e.ClassName();
    } catch (const std::exception& e) {
      message = FromUtf8(e.what());
      kind = ExceptionKindName(e);
    } catch (...) {
      kind = "unknown";
    }
    try {
      calls.Post([&] {
        if (server_.OnUDPException) server_.OnUDPException(*this, binding_, message, kind);
      });
    } catch (...) {
      // The error event's own failure ends here too.
    }
  }
  finished_.store(true, std::memory_order_release);
  calls.Notify();
}

// ---------------------------------------------------------------- TIdUDPServer

TIdUDPServer::TIdUDPServer(TPostedCallService& calls) : calls_(calls) {}

TIdUDPServer::~TIdUDPServer() {
  // Wake every listener first, so that they all stop within one round instead of one after the
  // other; then wait for each, running the calls they posted meanwhile.
  for (auto& listener : listeners_) listener->Stop();
  for (auto& listener : listeners_) {
    calls_.RunUntil([&] { return listener->Finished(); });
    listener->Join();
  }
  listeners_.clear();
  binding_ = nullptr;
  bindings_.clear();
}

bool TIdUDPServer::Active() const noexcept {
  return binding_ != nullptr && binding_->HandleAllocated();
}

void TIdUDPServer::Activate() {
  if (Active()) return;
  if (bindings_.empty()) {
    bindings_.push_back(std::make_unique<TIdSocketHandle>(TIdIPVersion::Id_IPv4, DefaultPort));
    if (SystemOffersIPv6())
      bindings_.push_back(std::make_unique<TIdSocketHandle>(TIdIPVersion::Id_IPv6, DefaultPort));
  }
  try {
    for (auto& binding : bindings_) binding->AllocateAndBind();
  } catch (...) {
    for (auto& binding : bindings_) binding->CloseSocket();
    throw;
  }
  for (auto& binding : bindings_) {
    listeners_.push_back(std::make_unique<TIdUDPListenerThread>(*this, *binding));
    listeners_.back()->Start();
  }
  binding_ = bindings_.front().get();
  for (auto& binding : bindings_) {
    binding->BroadcastEnabled = BroadcastEnabled;
    binding->SetBroadcastFlag(BroadcastEnabled);
  }
}

void TIdUDPServer::Broadcast(std::u16string_view AData, std::uint16_t APort,
                             std::u16string_view AIP) {
  TIdSocketHandle* binding = binding_;
  if (binding == nullptr || !binding->HandleAllocated()) throw EIdSocketError(ENOTCONN);
  const TIdBytes bytes = TextToBytes(AData);

  sockaddr_in destination{};
  destination.sin_family = AF_INET;
  destination.sin_port = htons(APort);
  if (AIP.empty()) {
    destination.sin_addr.s_addr = htonl(INADDR_BROADCAST);
  } else if (::inet_pton(AF_INET, ToUtf8(AIP).c_str(), &destination.sin_addr) != 1) {
    throw EIdSocketError(EINVAL);
  }

  binding->SetBroadcastFlag(true);
  ssize_t sent;
  do {
    sent = ::sendto(binding->Handle(), bytes.data(), bytes.size(), 0,
                    reinterpret_cast<const sockaddr*>(&destination), sizeof destination);
  } while (sent < 0 && errno == EINTR);
  const int error = errno;
  binding->SetBroadcastFlag(binding->BroadcastEnabled);
  if (sent < 0) {
    if (error == EMSGSIZE) throw EIdPackageSizeTooBig(PackageSizeTooBigMessage);
    throw EIdSocketError(error);
  }
  if (static_cast<std::size_t>(sent) != bytes.size())
    throw EIdNotAllBytesSent(NotAllBytesSentMessage);
}

// ---------------------------------------------------------------- helpers

socklen_t WildcardAddress(int family, std::uint16_t port, sockaddr_storage& address) {
  address = sockaddr_storage{};
  if (family == AF_INET6) {
    auto& a = reinterpret_cast<sockaddr_in6&>(address);
    a.sin6_family = AF_INET6;
    a.sin6_addr = in6addr_any;
    a.sin6_port = htons(port);
    return sizeof a;
  }
  auto& a = reinterpret_cast<sockaddr_in&>(address);
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_ANY);
  a.sin_port = htons(port);
  return sizeof a;
}

std::u16string PeerAddressText(const void* address) {
  const auto* storage = static_cast<const sockaddr_storage*>(address);
  char text[64];
  if (storage->ss_family == AF_INET6) {
    const auto& a = *static_cast<const sockaddr_in6*>(address);
    int at = 0;
    for (int group = 0; group < 8; ++group) {
      const unsigned value = (unsigned{a.sin6_addr.s6_addr[2 * group]} << 8) |
                             a.sin6_addr.s6_addr[2 * group + 1];
      at += std::snprintf(text + at, sizeof text - static_cast<std::size_t>(at),
                          group == 0 ? "%X" : ":%X", value);
    }
  } else {
    const auto& a = *static_cast<const sockaddr_in*>(address);
    const auto* b = reinterpret_cast<const unsigned char*>(&a.sin_addr.s_addr);
    std::snprintf(text, sizeof text, "%u.%u.%u.%u", b[0], b[1], b[2], b[3]);
  }
  return FromUtf8(text);
}

void Searchzintars(TIdUDPServer& zintarSearcher) {
  try {
    zintarSearcher.Activate();
    for (const std::string_view probe : DiscoveryProbes)
      zintarSearcher.Broadcast(BytesToText(std::span(
                                   reinterpret_cast<const std::uint8_t*>(probe.data()), probe.size())),
                               DiscoveryPort);
  } catch (const EIdCouldNotBindSocket&) {
    // Another program holds the port: this search ends quietly, the next one binds again.
  }
}
