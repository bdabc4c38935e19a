#include "UdpServer.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <deque>
#include <mutex>

#include "BroadcastInterfaces.h"
#include "IdExceptions.h"
#include "TextConversion.h"

namespace {

bool SystemOffersIPv6() {
  const int fd = ::socket(AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

// Asks the scheduler to let the calling thread run as soon as it wakes rather than at the end of
// another thread's time slice: a short slice request (0.1 ms; kernels with the EEVDF scheduler,
// 6.12 and later, take it from sched_runtime, older ones ignore it) at the thread's own nice
// value. Needs no privilege and changes nothing of the thread's share of the processor. Best
// effort: where the call fails the thread runs as before.
void RequestShortSlice() noexcept {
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
}

void SetIntOption(int fd, int level, int name, int value) {
  if (::setsockopt(fd, level, name, &value, sizeof value) != 0) throw EIdSocketError(errno);
}

}  // namespace

// ---------------------------------------------------------------- TIdSocketHandle

TIdSocketHandle::~TIdSocketHandle() { CloseSocket(); }

void TIdSocketHandle::AllocateAndBind(int receiveQueueBytes) {
  CloseSocket();
  const bool v6 = IPVersion == TIdIPVersion::Id_IPv6;
  handle_ = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (handle_ < 0) throw EIdSocketError(errno);
  try {
    if (v6) SetIntOption(handle_, IPPROTO_IPV6, IPV6_V6ONLY, 1);
    SetIntOption(handle_, SOL_SOCKET, SO_REUSEADDR, 0);
    // Best effort: the kernel caps it at net.core.rmem_max, and a failure leaves the default.
    ::setsockopt(handle_, SOL_SOCKET, SO_RCVBUF, &receiveQueueBytes, sizeof receiveQueueBytes);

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

// ---------------------------------------------------------------- the queue of received datagrams

// A datagram taken off a socket, or what happened to the socket instead, on its way to the main
// thread.
struct TIdUDPServer::Received {
  enum class Kind : std::uint8_t {
    Datagram,      // `data` from `peer`
    Failure,       // the receive failed with `error` (a datagram too long: EMSGSIZE)
    Thrown,        // the listener's own code failed with `thrown`; the listener goes on
    WaitFailed,    // the listener's wait failed and the listener has ended
  };
  Kind kind = Kind::Datagram;
  int error = 0;
  TIdUDPListenerThread* listener = nullptr;
  std::exception_ptr thrown;
  union {
    sockaddr_in v4;
    sockaddr_in6 v6;
  } peer{};
  TIdBytes data;

  static Received Event(Kind kind, int error, TIdUDPListenerThread* listener) {
    Received received;
    received.kind = kind;
    received.error = error;
    received.listener = listener;
    return received;
  }
};

// Shared by the endpoint, its listeners and the delivery calls it has queued on the main thread;
// a delivery call that runs after the endpoint is gone finds `server` none and does nothing.
struct TIdUDPServer::Inbox {
  mutable std::mutex mutex;
  std::deque<Received> queue;  // appended by the listeners
  // Taken from `queue` by the main thread in one move and handed over from here without the lock,
  // so that the main thread and a listener meet on the lock once per round, not once per datagram.
  // Main thread only.
  std::deque<Received> taken;
  // Everything in `queue` and `taken`: what the limits apply to.
  std::size_t queuedCount = 0;
  std::size_t queuedBytes = 0;
  std::size_t dropped = 0;
  bool deliveryQueued = false;  // a delivery call is queued on the main thread
  TIdUDPServer* server = nullptr;  // main thread only

  // Listener thread: appends what it took off its socket, keeping the limits; true when the main
  // thread must be asked to deliver. Reports of failed receives count against the limits like
  // datagrams, so that a socket failing over and over cannot grow the queue without bound; only
  // the end of a listener (at most one per listener) is always kept.
  bool Append(std::vector<Received>& batch) {
    std::lock_guard lock(mutex);
    for (Received& received : batch) {
      if (received.kind != Received::Kind::WaitFailed &&
          (queuedCount >= QueuedDatagramsLimit ||
           queuedBytes + received.data.size() > QueuedBytesLimit)) {
        ++dropped;
        continue;
      }
      queue.push_back(std::move(received));
      ++queuedCount;
      queuedBytes += queue.back().data.size();
    }
    batch.clear();
    if (deliveryQueued || queue.empty()) return false;
    deliveryQueued = true;
    return true;
  }

  // Listener thread: records a failure of the listener's own code, within the limits. Never
  // throws: where even that cannot be recorded, the failure ends here.
  void AppendThrown(TIdUDPListenerThread* listener, std::exception_ptr thrown) noexcept {
    try {
      std::lock_guard lock(mutex);
      if (queuedCount >= QueuedDatagramsLimit) {
        ++dropped;
        return;
      }
      Received& received = queue.emplace_back();
      ++queuedCount;
      received.kind = Received::Kind::Thrown;
      received.listener = listener;
      received.thrown = std::move(thrown);
    } catch (...) {
    }
  }

  // Main thread: drops everything queued.
  void Discard() {
    std::lock_guard lock(mutex);
    queue.clear();
    taken.clear();
    queuedCount = 0;
    queuedBytes = 0;
  }
};

void TIdUDPServer::QueueDelivery(TPostedCallService& calls, const std::shared_ptr<Inbox>& inbox) {
  try {
    calls.PostLater([inbox] {
      if (inbox->server != nullptr) inbox->server->Deliver(inbox);
    });
  } catch (...) {
    // No delivery call is queued after all: the next datagram asks again.
    {
      std::lock_guard lock(inbox->mutex);
      inbox->deliveryQueued = false;
    }
    throw;
  }
}

std::size_t TIdUDPServer::DroppedDatagrams() const {
  std::lock_guard lock(inbox_->mutex);
  return inbox_->dropped;
}

std::size_t TIdUDPServer::QueuedDatagrams() const {
  std::lock_guard lock(inbox_->mutex);
  return inbox_->queuedCount;
}

// ---------------------------------------------------------------- TIdUDPListenerThread

// What a listener receives into: up to Batch datagrams per system call, each into its own slot of
// `bytes`, one byte more than the largest datagram accepted, so that MSG_TRUNC tells a longer one
// apart; and the batch of what it took, on its way into the endpoint's queue.
struct TIdUDPListenerThread::Buffers {
  // The bytes are left uninitialised here, on the starting (main) thread: the listener touches the
  // pages it needs itself when it starts.
  explicit Buffers(std::size_t size) : bytes(new std::uint8_t[Batch * (size + 1)]) {
    batch.reserve(Batch);
    for (unsigned i = 0; i < Batch; ++i) {
      parts[i] = iovec{bytes.get() + i * (size + 1), size + 1};
      headers[i].msg_hdr.msg_name = &peers[i];
      headers[i].msg_hdr.msg_iov = &parts[i];
      headers[i].msg_hdr.msg_iovlen = 1;
      Reset(i);
    }
  }
  // Makes header `i` ready for the next receive; the kernel changes only the sender's length, the
  // flags and the datagram's length of the headers it fills.
  void Reset(unsigned i) {
    headers[i].msg_hdr.msg_namelen = sizeof peers[i];
    headers[i].msg_hdr.msg_flags = 0;
    headers[i].msg_len = 0;
  }
  std::unique_ptr<std::uint8_t[]> bytes;
  std::array<iovec, Batch> parts{};
  std::array<sockaddr_storage, Batch> peers{};
  std::array<mmsghdr, Batch> headers{};
  std::vector<TIdUDPServer::Received> batch;
};

TIdUDPListenerThread::TIdUDPListenerThread(TIdUDPServer& server, TIdSocketHandle& binding)
    : server_(server), binding_(binding) {}

TIdUDPListenerThread::~TIdUDPListenerThread() {
  Stop();
  Join();
}

void TIdUDPListenerThread::Start() {
  // The receive buffers are made here, on the starting thread, so that a lack of memory fails the
  // activation instead of ending the listener.
  buffers_ = std::make_unique<Buffers>(server_.BufferSize);
  thread_ = std::thread([this] { Run(); });
  const char* name =
      binding_.IPVersion == TIdIPVersion::Id_IPv6 ? "skw-udp-ipv6" : "skw-udp-ipv4";
  ::pthread_setname_np(thread_.native_handle(), name);
}

void TIdUDPListenerThread::Stop() noexcept {
  stopped_.store(true, std::memory_order_release);
  // Wakes a poll() in the listener at once (it reports POLLHUP); close() from here would not.
  if (binding_.HandleAllocated()) ::shutdown(binding_.Handle(), SHUT_RDWR);
}

void TIdUDPListenerThread::Join() {
  if (thread_.joinable()) thread_.join();
}

void TIdUDPListenerThread::Run() noexcept {
  // A burst fills a stock kernel's receive queue within a few milliseconds: a listener that waits
  // for the end of another thread's time slice each time it wakes can come too late.
  RequestShortSlice();
  // The first page of every slot is touched here, off the main thread and before any datagram
  // comes, so that the first burst does not wait for the system to give the pages one by one.
  for (unsigned i = 0; i < Batch; ++i) buffers_->bytes[i * (server_.BufferSize + 1)] = 0;
  // Whatever the listener's own code throws (out of memory, a wake-up of the main thread that
  // failed) is reported through the error event like a failed receive, and the listener goes on:
  // a listener that ended here would leave its socket bound and never read again.
  while (!stopped_.load(std::memory_order_acquire)) {
    try {
      Receive();
      break;
    } catch (...) {
      buffers_->batch.clear();
      server_.inbox_->AppendThrown(this, std::current_exception());
      try {
        Queue();
      } catch (...) {
        // The main thread cannot be asked now; the next datagram asks again.
      }
    }
  }
  server_.calls_.Notify();
}

std::chrono::microseconds TIdUDPListenerThread::StayAwake(std::size_t found) noexcept {
  const auto further = static_cast<std::int64_t>(found) - 1;
  if (further >= StayAwakeLongest / StayAwakePerDatagram) return StayAwakeLongest;
  return std::min(StayAwakeFirst + StayAwakePerDatagram * further, StayAwakeLongest);
}

void TIdUDPListenerThread::Queue() {
  if (server_.inbox_->Append(buffers_->batch))
    TIdUDPServer::QueueDelivery(server_.calls_, server_.inbox_);
}

void TIdUDPListenerThread::Receive() {
  using Received = TIdUDPServer::Received;
  const int fd = binding_.Handle();
  const std::size_t size = server_.BufferSize;
  Buffers& b = *buffers_;

  while (!stopped_.load(std::memory_order_acquire)) {
    pollfd wait{fd, POLLIN, 0};
    const int ready = ::poll(&wait, 1, AcceptWait);
    if (ready < 0) {
      if (errno == EINTR) continue;
      // The wait itself failed: this listener ends, and the main thread closes its socket. Once
      // the end is queued the listener must end, since the main thread then joins it; if the
      // request to deliver fails, the other listener's next datagram asks again.
      b.batch.push_back(Received::Event(Received::Kind::WaitFailed, errno, this));
      if (server_.inbox_->Append(b.batch)) {
        try {
          TIdUDPServer::QueueDelivery(server_.calls_, server_.inbox_);
        } catch (...) {
        }
      }
      return;
    }
    if (ready == 0) continue;

    // Take what the socket holds, a batch at a time, then sleep in poll() again; but stay awake a
    // little after the socket ran dry, for a time that grows with what this wake-up found. In a
    // burst the next datagram is microseconds away, and every sleep costs the sender a wake-up of
    // the listener and the listener a wait for the processor, while a stock kernel's receive queue
    // holds only a few milliseconds of a burst. A datagram on its own (a trickle) keeps it awake
    // for StayAwakeFirst only, so that a chatty neighbour costs next to nothing; a listener that
    // stayed awake long after every datagram would use up its share of the processor on a trickle,
    // and then wait behind the main thread when a burst comes.
    std::size_t found = 0;
    auto lastFound = std::chrono::steady_clock::now();
    for (;;) {
      if (stopped_.load(std::memory_order_acquire)) return;
      const int count = ::recvmmsg(fd, b.headers.data(), Batch, MSG_DONTWAIT, nullptr);
      if (count < 0) {
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
          if (found > 0 && std::chrono::steady_clock::now() - lastFound < StayAwake(found)) continue;
          break;
        }
        b.batch.push_back(Received::Event(Received::Kind::Failure, errno, this));
        Queue();
        break;
      }
      bool shut = false;
      for (unsigned i = 0; i < static_cast<unsigned>(count); ++i) {
        const msghdr& header = b.headers[i].msg_hdr;
        const std::size_t length = b.headers[i].msg_len;
        // No sender: not a datagram but the socket shut for reading by Stop(). Nothing can
        // arrive any more.
        if (length == 0 && header.msg_namelen == 0) {
          shut = true;
          break;
        }
        // Longer than the buffer: dropped whole, never handed over in part.
        if ((header.msg_flags & MSG_TRUNC) != 0 || length > size) {
          b.batch.push_back(Received::Event(Received::Kind::Failure, EMSGSIZE, this));
          continue;
        }
        Received& received = b.batch.emplace_back();
        received.listener = this;
        std::memcpy(&received.peer, &b.peers[i],
                    std::min<std::size_t>(header.msg_namelen, sizeof received.peer));
        const std::uint8_t* data = static_cast<const std::uint8_t*>(header.msg_iov->iov_base);
        received.data.assign(data, data + length);
      }
      for (unsigned i = 0; i < static_cast<unsigned>(count); ++i) b.Reset(i);
      Queue();
      if (shut) return;
      found += static_cast<unsigned>(count);
      lastFound = std::chrono::steady_clock::now();
    }
  }
}

// ---------------------------------------------------------------- TIdUDPServer

TIdUDPServer::TIdUDPServer(TPostedCallService& calls)
    : calls_(calls), inbox_(std::make_shared<Inbox>()) {
  inbox_->server = this;
}

TIdUDPServer::~TIdUDPServer() {
  // Delivery calls still queued on the main thread find no endpoint from here on.
  inbox_->server = nullptr;
  StopListeners();
  binding_ = nullptr;
  bindings_.clear();
  inbox_->Discard();
}

void TIdUDPServer::StopListeners() noexcept {
  // Wake every listener first, so that they all stop within one round instead of one after the
  // other; then wait for each. A listener never waits for the main thread, so joining is enough.
  for (auto& listener : listeners_)
    if (listener) listener->Stop();
  for (auto& listener : listeners_)
    if (listener) listener->Join();
  listeners_.clear();
}

void TIdUDPServer::Activate() {
  if (Active()) {
    RestartEndedListeners();
    return;
  }
  if (bindings_.empty()) {
    bindings_.push_back(std::make_unique<TIdSocketHandle>(TIdIPVersion::Id_IPv4, DefaultPort));
    if (SystemOffersIPv6())
      bindings_.push_back(std::make_unique<TIdSocketHandle>(TIdIPVersion::Id_IPv6, DefaultPort));
  }
  const auto closeAll = [&] {
    for (auto& binding : bindings_) binding->CloseSocket();
  };
  try {
    for (auto& binding : bindings_) binding->AllocateAndBind(ReceiveQueueBytes);
  } catch (...) {
    closeAll();
    throw;
  }
  try {
    for (auto& binding : bindings_) {
      listeners_.push_back(std::make_unique<TIdUDPListenerThread>(*this, *binding));
      listeners_.back()->Start();
    }
  } catch (...) {
    // A listener that cannot be started: undo the whole activation, so that the endpoint is
    // inactive again and the next search starts afresh.
    StopListeners();
    closeAll();
    inbox_->Discard();
    throw;
  }
  binding_ = bindings_.front().get();
  active_ = true;
  for (auto& binding : bindings_) {
    binding->BroadcastEnabled = BroadcastEnabled;
    binding->SetBroadcastFlag(BroadcastEnabled);
  }
}

void TIdUDPServer::RestartEndedListeners() {
  // A binding whose listener's wait failed had its socket closed when that was handed over: bind
  // it again and give it a new listener, so that the search works as it did before.
  for (std::size_t i = 0; i < bindings_.size(); ++i) {
    TIdSocketHandle& binding = *bindings_[i];
    if (binding.HandleAllocated()) continue;
    // The ended listener goes first: once the socket is bound again, its Stop() would shut it.
    listeners_[i].reset();
    binding.AllocateAndBind(ReceiveQueueBytes);
    try {
      binding.SetBroadcastFlag(binding.BroadcastEnabled);
      auto listener = std::make_unique<TIdUDPListenerThread>(*this, binding);
      listener->Start();
      listeners_[i] = std::move(listener);
    } catch (...) {
      binding.CloseSocket();  // the next search tries again
      throw;
    }
  }
}

void TIdUDPServer::Deliver(const std::shared_ptr<Inbox>& inbox) {
  const auto start = std::chrono::steady_clock::now();
  // What this round handed over, taken off the queue's counts under the lock in one go.
  std::size_t handedCount = 0;
  std::size_t handedBytes = 0;
  const auto account = [&] {
    inbox->queuedCount -= handedCount;
    inbox->queuedBytes -= handedBytes;
    handedCount = handedBytes = 0;
  };
  for (unsigned handed = 1;; ++handed) {
    if (inbox->taken.empty()) {
      std::lock_guard lock(inbox->mutex);
      account();
      if (inbox->queue.empty()) {
        inbox->deliveryQueued = false;
        return;
      }
      inbox->taken.swap(inbox->queue);
    }
    // While a long queue goes in, the processor is offered to the other threads every few dozen
    // datagrams: a listener woken by a burst meanwhile runs at once instead of at the end of this
    // thread's time slice, by when a stock kernel's receive queue may have overflowed. Where no
    // other thread waits, this returns at once.
    if (handed % YieldEvery == 0) std::this_thread::yield();
    Received received = std::move(inbox->taken.front());
    inbox->taken.pop_front();
    ++handedCount;
    handedBytes += received.data.size();
    HandOver(received);
    // A handler may have ended the endpoint (which dropped the queue and its counts).
    if (inbox->server != this) return;
    // The clock is read every few datagrams: a datagram takes microseconds, the slice milliseconds.
    if (handed % 8 == 0 && std::chrono::steady_clock::now() - start >= SliceDuration) {
      {
        std::lock_guard lock(inbox->mutex);
        account();
      }
      // The rest in the next round, once the event loop has had its turn.
      QueueDelivery(calls_, inbox);
      return;
    }
  }
}

void TIdUDPServer::HandOver(Received& received) {
  TIdUDPListenerThread& listener = *received.listener;
  TIdSocketHandle& binding = listener.Binding();
  switch (received.kind) {
    case Received::Kind::Datagram:
      try {
        binding.PeerIP = PeerAddressText(&received.peer);
        binding.PeerPort = ntohs(received.peer.v4.sin_family == AF_INET6 ? received.peer.v6.sin6_port
                                                                         : received.peer.v4.sin_port);
        if (OnUDPRead) OnUDPRead(listener, received.data, binding);
      } catch (...) {
        Report(listener, std::current_exception());
      }
      break;
    case Received::Kind::Failure:
      Report(listener, std::make_exception_ptr(EIdSocketError(received.error)));
      break;
    case Received::Kind::Thrown:
      Report(listener, received.thrown);
      break;
    case Received::Kind::WaitFailed:
      // Closed here, on the thread that sends: the number is never closed while a send uses it.
      // The next search binds it again (RestartEndedListeners).
      listener.Join();
      binding.CloseSocket();
      break;
  }
}

void TIdUDPServer::Report(TIdUDPListenerThread& listener, std::exception_ptr failure) noexcept {
  try {
    const TFailureFacts facts = InspectFailure(failure);
    if (OnUDPException) OnUDPException(listener, listener.Binding(), facts.message, facts.kind);
  } catch (...) {
    // The error event's own failure ends here too.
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
  const bool limited = AIP.empty();
  if (limited) {
    destination.sin_addr.s_addr = htonl(INADDR_BROADCAST);
  } else if (::inet_pton(AF_INET, ToUtf8(AIP).c_str(), &destination.sin_addr) != 1) {
    throw EIdSocketError(EINVAL);
  }

  // One send; 0, or the error number (-1: fewer bytes went out than the datagram holds).
  const auto send = [&](unsigned interfaceIndex) {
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
      sent = ::sendmsg(binding->Handle(), &message, MSG_NOSIGNAL);
    } while (sent < 0 && errno == EINTR);
    if (sent < 0) return errno;
    return static_cast<std::size_t>(sent) == bytes.size() ? 0 : -1;
  };

  std::vector<unsigned> interfaces;
  if (limited) {
    for (const TBroadcastInterface& i : BroadcastInterfaces()) interfaces.push_back(i.index);
  }
  if (interfaces.empty()) interfaces.push_back(0);  // through the routing table

  binding->SetBroadcastFlag(true);
  bool carried = false;
  int failure = 0;
  for (const unsigned index : interfaces) {
    const int result = send(index);
    if (result == 0) {
      carried = true;
    } else {
      failure = result;
    }
  }
  binding->SetBroadcastFlag(binding->BroadcastEnabled);
  if (carried) return;
  if (failure == -1) throw EIdNotAllBytesSent(NotAllBytesSentMessage);
  if (failure == EMSGSIZE) throw EIdPackageSizeTooBig(PackageSizeTooBigMessage);
  throw EIdSocketError(failure);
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
  std::u16string text;
  // Digits of `value` in `base`, without leading zeros; upper-case hexadecimal.
  const auto append = [&text](unsigned value, unsigned base) {
    char16_t digits[8];
    int n = 0;
    do {
      const unsigned digit = value % base;
      digits[n++] = static_cast<char16_t>(digit < 10 ? u'0' + digit : u'A' + (digit - 10));
      value /= base;
    } while (value != 0);
    while (n > 0) text.push_back(digits[--n]);
  };
  if (storage->ss_family == AF_INET6) {
    const auto& a = *static_cast<const sockaddr_in6*>(address);
    text.reserve(39);
    for (int group = 0; group < 8; ++group) {
      if (group > 0) text.push_back(u':');
      append((unsigned{a.sin6_addr.s6_addr[2 * group]} << 8) | a.sin6_addr.s6_addr[2 * group + 1],
             16);
    }
  } else {
    const auto& a = *static_cast<const sockaddr_in*>(address);
    const auto* b = reinterpret_cast<const unsigned char*>(&a.sin_addr.s_addr);
    text.reserve(15);
    for (int octet = 0; octet < 4; ++octet) {
      if (octet > 0) text.push_back(u'.');
      append(b[octet], 10);
    }
  }
  return text;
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
