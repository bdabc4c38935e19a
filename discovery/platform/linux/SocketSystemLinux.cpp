// The endpoint's system calls on Linux: BSD sockets and a blocking recvmmsg().
#include "discovery/platform/SocketSystem.h"
#include "discovery/platform/posix/PosixAddress.h"

#include <arpa/inet.h>
#include <dlfcn.h>
#include <netinet/in.h>
#include <pthread.h>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

#include "discovery/IdExceptions.h"
#include "discovery/TextConversion.h"

namespace SocketSystem {

namespace {

void SetIntOption(int fd, int level, int name, int value) {
  if (::setsockopt(fd, level, name, &value, sizeof value) != 0) throw EIdSocketError(errno);
}

}  // namespace

int ErrorNumber(Condition condition) noexcept {
  switch (condition) {
    case Condition::AccessDenied: return EACCES;
    case Condition::NotPermitted: return EPERM;
    case Condition::TooManyOpenFiles: return EMFILE;
    case Condition::MessageTooLong: return EMSGSIZE;
    case Condition::AddressFamilyNotSupported: return EAFNOSUPPORT;
    case Condition::AddressInUse: return EADDRINUSE;
    case Condition::AddressNotAvailable: return EADDRNOTAVAIL;
    case Condition::NetworkDown: return ENETDOWN;
    case Condition::NetworkUnreachable: return ENETUNREACH;
    case Condition::NoBufferSpace: return ENOBUFS;
    case Condition::HostUnreachable: return EHOSTUNREACH;
    case Condition::NotConnected: return ENOTCONN;
    case Condition::InvalidArgument: return EINVAL;
  }
  return 0;
}

int LastError() noexcept { return errno; }

std::u16string SystemErrorDescription(int error) {
  char buffer[256];
  const char* text = strerror_r(error, buffer, sizeof buffer);
  return text != nullptr && std::strncmp(text, "Unknown error", 13) != 0 ? FromUtf8(text) + u"."
                                                                         : std::u16string();
}

Started::Started() = default;
Started::~Started() = default;

bool OffersIPv6() noexcept {
  const int fd = ::socket(AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

TNativeSocket OpenDatagramSocket(bool v6) {
  const int fd = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw EIdSocketError(errno);
  return fd;
}

void PrepareDiscoverySocket(TNativeSocket socket, bool v6, int receiveQueueBytes) {
  if (v6) SetIntOption(socket, IPPROTO_IPV6, IPV6_V6ONLY, 1);
  // Without SO_REUSEADDR (and SO_REUSEPORT, off by default) no other socket can bind the port
  // while this one holds it.
  SetIntOption(socket, SOL_SOCKET, SO_REUSEADDR, 0);
  // Best effort: the kernel caps it at net.core.rmem_max, and a failure leaves the default.
  ::setsockopt(socket, SOL_SOCKET, SO_RCVBUF, &receiveQueueBytes, sizeof receiveQueueBytes);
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
  if (socket >= 0) ::close(socket);
}

int SendTo(TNativeSocket socket, std::uint32_t address, std::uint16_t port,
           std::span<const std::uint8_t> bytes, unsigned interfaceIndex) noexcept {
  sockaddr_in destination{};
  destination.sin_family = AF_INET;
  destination.sin_port = htons(port);
  destination.sin_addr.s_addr = htonl(address);
  iovec part{const_cast<std::uint8_t*>(bytes.data()), bytes.size()};
  msghdr message{};
  message.msg_name = &destination;
  message.msg_namelen = sizeof destination;
  message.msg_iov = &part;
  message.msg_iovlen = 1;
  alignas(cmsghdr) unsigned char control[CMSG_SPACE(sizeof(in_pktinfo))] = {};
  if (interfaceIndex != 0) {
    // The interface is chosen here, not by the routing table: a limited broadcast leaves through
    // it even where no route (no default gateway) would take it there.
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    cmsghdr* header = CMSG_FIRSTHDR(&message);
    header->cmsg_level = IPPROTO_IP;
    header->cmsg_type = IP_PKTINFO;
    header->cmsg_len = CMSG_LEN(sizeof(in_pktinfo));
    in_pktinfo info{};
    info.ipi_ifindex = static_cast<int>(interfaceIndex);
    std::memcpy(CMSG_DATA(header), &info, sizeof info);
  }
  ssize_t sent;
  do {
    sent = ::sendmsg(socket, &message, MSG_NOSIGNAL);
  } while (sent < 0 && errno == EINTR);
  if (sent < 0) return errno;
  return static_cast<std::size_t>(sent) == bytes.size() ? 0 : -1;
}

bool ParseIPv4(const std::string& text, std::uint32_t& address) noexcept {
  in_addr parsed{};
  if (::inet_pton(AF_INET, text.c_str(), &parsed) != 1) return false;
  address = ntohl(parsed.s_addr);
  return true;
}

// ---------------------------------------------------------------- receiving

// Up to Batch datagrams per recvmmsg(), each into its own slot of `bytes`, one byte more than the
// largest datagram accepted, so that MSG_TRUNC tells a longer one apart.
struct TReceiver::Buffers {
  // The bytes are left uninitialised here, on the starting thread: Prepare() touches the pages.
  Buffers(int fd, std::size_t largest)
      : socket(fd), largest(largest), bytes(new std::uint8_t[Batch * (largest + 1)]) {
    for (unsigned i = 0; i < Batch; ++i) {
      parts[i] = iovec{bytes.get() + i * (largest + 1), largest + 1};
      headers[i].msg_hdr.msg_name = &addresses[i];
      headers[i].msg_hdr.msg_iov = &parts[i];
      headers[i].msg_hdr.msg_iovlen = 1;
      Reset(i);
    }
  }
  // The kernel changes only the sender's length, the flags and the datagram's length of the
  // headers it fills.
  void Reset(unsigned i) noexcept {
    headers[i].msg_hdr.msg_namelen = sizeof addresses[i];
    headers[i].msg_hdr.msg_flags = 0;
    headers[i].msg_len = 0;
  }

  const int socket;
  const std::size_t largest;
  std::unique_ptr<std::uint8_t[]> bytes;
  std::array<iovec, Batch> parts{};
  std::array<sockaddr_storage, Batch> addresses{};
  std::array<mmsghdr, Batch> headers{};
  std::array<TPeer, Batch> peers{};
};

TReceiver::TReceiver(TNativeSocket socket, std::size_t largest)
    : buffers_(std::make_unique<Buffers>(socket, largest)) {}

TReceiver::~TReceiver() = default;

void TReceiver::Prepare() noexcept {
  for (unsigned i = 0; i < Batch; ++i) buffers_->bytes[i * (buffers_->largest + 1)] = 0;
}

TReceiver::Taken TReceiver::Receive(bool wait) {
  Buffers& b = *buffers_;
  Taken taken;
  // Blocks until the first datagram (or the shutdown of Wake()); MSG_WAITFORONE then takes what
  // else the queue holds without waiting for more. One call per wake-up, as a bare receiver makes.
  const int flags = wait ? MSG_WAITFORONE : MSG_DONTWAIT;
  int count;
  do {
    count = ::recvmmsg(b.socket, b.headers.data(), Batch, flags, nullptr);
  } while (count < 0 && errno == EINTR);
  if (count < 0) {
    switch (errno) {
      case EAGAIN:
        break;  // nothing there without waiting (a blocking socket has no time-out set)
      // The call itself cannot work on this socket: the listener cannot wait on it any more.
      case EBADF:
      case ENOTSOCK:
      case EFAULT:
      case EINVAL:
      case ENOMEM: taken.waitFailed = errno; break;
      default: taken.error = errno;  // what the socket reports (a queued error, no buffer space)
    }
    return taken;
  }
  for (unsigned i = 0; i < static_cast<unsigned>(count); ++i) {
    const msghdr& header = b.headers[i].msg_hdr;
    // No sender: not a datagram but the socket shut for reading by Wake(). Nothing can arrive
    // any more.
    if (b.headers[i].msg_len == 0 && header.msg_namelen == 0) {
      taken.woken = true;
      break;
    }
    TPeer& peer = b.peers[i];
    const auto& address = b.addresses[i];
    if (address.ss_family == AF_INET6) {
      const auto& a = reinterpret_cast<const sockaddr_in6&>(address);
      peer.v6 = true;
      std::memcpy(peer.address.data(), &a.sin6_addr, 16);
      peer.port = ntohs(a.sin6_port);
      peer.scopeId = a.sin6_scope_id;
    } else {
      const auto& a = reinterpret_cast<const sockaddr_in&>(address);
      peer.v6 = false;
      std::memcpy(peer.address.data(), &a.sin_addr, 4);
      peer.port = ntohs(a.sin_port);
      peer.scopeId = 0;
    }
    ++taken.count;
  }
  return taken;
}

TReceiver::Slot TReceiver::At(unsigned i) const noexcept {
  const Buffers& b = *buffers_;
  const std::size_t length = b.headers[i].msg_len;
  const bool tooLong = (b.headers[i].msg_hdr.msg_flags & MSG_TRUNC) != 0 || length > b.largest;
  return {&b.peers[i], {b.bytes.get() + i * (b.largest + 1), tooLong ? 0 : length}, tooLong};
}

void TReceiver::Release(unsigned count) noexcept {
  for (unsigned i = 0; i < count; ++i) buffers_->Reset(i);
}

void TReceiver::Wake() noexcept {
  // Wakes a blocking receive at once, which then reports a datagram without a sender (the end),
  // and so does every later one; close() from here would not wake it.
  ::shutdown(buffers_->socket, SHUT_RDWR);
}

// ---------------------------------------------------------------- threads and code addresses

void NameThread(std::thread& thread, const char* name) noexcept {
  ::pthread_setname_np(thread.native_handle(), name);
}

// A short slice request (0.1 ms; kernels with the EEVDF scheduler, 6.12 and later, take it from
// sched_runtime, older ones ignore it) at the thread's own nice value: the thread then runs as soon
// as it wakes rather than at the end of another thread's time slice. Needs no privilege and changes
// nothing of the thread's share of the processor.
void RequestShortSlice() noexcept {
#ifdef __linux__
  struct {
    std::uint32_t size;
    std::uint32_t policy;
    std::uint64_t flags;
    std::int32_t nice;
    std::uint32_t priority;
    std::uint64_t runtime;
    std::uint64_t deadline;
    std::uint64_t period;
  } attributes{};
  attributes.size = sizeof attributes;
  attributes.policy = SCHED_OTHER;
  errno = 0;
  const int nice = ::getpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()));
  if (errno != 0) return;
  attributes.nice = nice;
  attributes.runtime = 100000;  // nanoseconds
  ::syscall(SYS_sched_setattr, 0, &attributes, 0);
  // Timed sleeps of the thread end within 10 us of their time instead of the default 50 us.
  ::prctl(PR_SET_TIMERSLACK, 10000UL);
#endif
}

bool SleepBriefly(std::chrono::microseconds length) noexcept {
  timespec pause{};
  pause.tv_nsec = static_cast<long>(std::chrono::nanoseconds(length).count());
  // Interrupted by a signal: the pause is only shorter.
  ::clock_nanosleep(CLOCK_MONOTONIC, 0, &pause, nullptr);
  return true;
}

std::uintptr_t ModuleOffset(const void* address) noexcept {
  const auto raw = reinterpret_cast<std::uintptr_t>(address);
  Dl_info info{};
  if (address != nullptr && ::dladdr(address, &info) != 0 && info.dli_fbase != nullptr)
    return raw - reinterpret_cast<std::uintptr_t>(info.dli_fbase);
  return raw;
}

}  // namespace SocketSystem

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
