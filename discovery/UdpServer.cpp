#include "discovery/UdpServer.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <deque>
#include <mutex>

#include "discovery/BroadcastInterfaces.h"
#include "discovery/FailureInspection.h"
#include "discovery/IdExceptions.h"
#include "discovery/TextConversion.h"

// ---------------------------------------------------------------- TIdSocketHandle

TIdSocketHandle::~TIdSocketHandle() { CloseSocket(); }

void TIdSocketHandle::AllocateAndBind(int receiveQueueBytes) {
  CloseSocket();
  const bool v6 = IPVersion == TIdIPVersion::Id_IPv6;
  handle_ = SocketSystem::OpenDatagramSocket(v6);
  try {
    SocketSystem::PrepareDiscoverySocket(handle_, v6, receiveQueueBytes);
    if (!SocketSystem::BindWildcard(handle_, v6, Port))
      throw EIdCouldNotBindSocket(CouldNotBindSocketMessage);
  } catch (...) {
    CloseSocket();
    throw;
  }
}

void TIdSocketHandle::SetBroadcastFlag(bool enabled) {
  SocketSystem::SetBroadcast(handle_, enabled);
}

void TIdSocketHandle::CloseSocket() noexcept {
  if (HandleAllocated()) SocketSystem::Close(handle_);
  handle_ = SocketSystem::NoSocket;
}

// ---------------------------------------------------------------- the queue of received datagrams

// A datagram taken off a socket, or what happened to the socket instead, on its way to the main
// thread.
struct TIdUDPServer::Received {
  enum class Kind : std::uint8_t {
    Datagram,    // `data` from `peer`
    Failure,     // the receive failed with `error` (a datagram too long: EMSGSIZE)
    Thrown,      // the listener's own code failed with `thrown`; the listener goes on
    WaitFailed,  // the listener's wait failed and the listener has ended
  };
  Kind kind = Kind::Datagram;
  int error = 0;
  TIdUDPListenerThread* listener = nullptr;
  std::exception_ptr thrown;
  SocketSystem::TPeer peer;
  bool fromPeer = false;  // Failure: `peer` sent the datagram that failed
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
  bool deliveryQueued = false;     // a delivery call is queued on the main thread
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

struct TIdUDPListenerThread::Intake {
  Intake(TNativeSocket socket, std::size_t largest) : receiver(socket, largest) {
    batch.reserve(SocketSystem::TReceiver::Batch);
  }
  SocketSystem::TReceiver receiver;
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
  intake_ = std::make_unique<Intake>(binding_.Handle(), server_.BufferSize);
  thread_ = std::thread([this] { Run(); });
  SocketSystem::NameThread(
      thread_, binding_.IPVersion == TIdIPVersion::Id_IPv6 ? "skw-udp-ipv6" : "skw-udp-ipv4");
}

void TIdUDPListenerThread::Stop() noexcept {
  stopped_.store(true, std::memory_order_release);
  // Wakes the listener's wait at once. Only while the socket is open: once the main thread closed
  // it, its number may belong to another socket.
  if (intake_ && binding_.HandleAllocated()) intake_->receiver.Wake();
}

void TIdUDPListenerThread::Join() {
  if (thread_.joinable()) thread_.join();
}

void TIdUDPListenerThread::Run() noexcept {
  // A burst fills a stock kernel's receive queue within a few milliseconds: a listener that waits
  // for the end of another thread's time slice each time it wakes can come too late.
  SocketSystem::RequestShortSlice();
  // Off the main thread and before any datagram comes, so that the first burst does not wait for
  // the system to give the buffers' pages one by one.
  intake_->receiver.Prepare();
  // Whatever the listener's own code throws (out of memory, a wake-up of the main thread that
  // failed) is reported through the error event like a failed receive, and the listener goes on:
  // a listener that ended here would leave its socket bound and never read again.
  while (!stopped_.load(std::memory_order_acquire)) {
    try {
      Receive();
      break;
    } catch (...) {
      intake_->batch.clear();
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
  if (server_.inbox_->Append(intake_->batch))
    TIdUDPServer::QueueDelivery(server_.calls_, server_.inbox_);
}

void TIdUDPListenerThread::Receive() {
  using Received = TIdUDPServer::Received;
  SocketSystem::TReceiver& receiver = intake_->receiver;
  std::vector<Received>& batch = intake_->batch;

  while (!stopped_.load(std::memory_order_acquire)) {
    int error = 0;
    const auto waited = receiver.Wait(AcceptWait, error);
    if (waited == SocketSystem::TReceiver::Waited::Failed) {
      // The wait itself failed: this listener ends, and the main thread closes its socket. Once
      // the end is queued the listener must end, since the main thread then joins it; if the
      // request to deliver fails, the other listener's next datagram asks again.
      batch.push_back(Received::Event(Received::Kind::WaitFailed, error, this));
      if (server_.inbox_->Append(batch)) {
        try {
          TIdUDPServer::QueueDelivery(server_.calls_, server_.inbox_);
        } catch (...) {
        }
      }
      return;
    }
    if (waited == SocketSystem::TReceiver::Waited::TimedOut) continue;

    // Take what the socket holds, a batch at a time, then sleep in the wait again; but stay awake a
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
      const SocketSystem::TReceiver::Taken taken = receiver.Take();
      for (unsigned i = 0; i < taken.count; ++i) {
        const SocketSystem::TReceiver::Slot slot = receiver.At(i);
        // Longer than the buffer: dropped whole, never handed over in part.
        if (slot.tooLong) {
          batch.push_back(Received::Event(
              Received::Kind::Failure,
              SocketSystem::ErrorNumber(SocketSystem::Condition::MessageTooLong), this));
          batch.back().peer = *slot.peer;
          batch.back().fromPeer = true;
          continue;
        }
        Received& received = batch.emplace_back();
        received.listener = this;
        received.peer = *slot.peer;
        received.data.assign(slot.data.begin(), slot.data.end());
      }
      receiver.Release(taken.count);
      if (taken.error != 0)
        batch.push_back(Received::Event(Received::Kind::Failure, taken.error, this));
      if (!batch.empty()) Queue();
      // Shut by Stop(): nothing can arrive any more.
      if (taken.woken) return;
      if (taken.error != 0) break;
      if (taken.count == 0) {
        if (found > 0 && std::chrono::steady_clock::now() - lastFound < StayAwake(found)) continue;
        break;
      }
      found += taken.count;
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
    if (SocketSystem::OffersIPv6())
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
        binding.PeerIP = PeerAddressText(received.peer);
        binding.PeerPort = received.peer.port;
        binding.PeerScopeId = received.peer.scopeId;
        if (OnUDPRead) OnUDPRead(listener, received.data, binding);
      } catch (...) {
        Report(listener, std::current_exception());
      }
      break;
    case Received::Kind::Failure:
      binding.PeerIP = received.fromPeer ? PeerAddressText(received.peer) : std::u16string();
      binding.PeerPort = received.fromPeer ? received.peer.port : 0;
      binding.PeerScopeId = received.fromPeer ? received.peer.scopeId : 0;
      Report(listener, std::make_exception_ptr(EIdSocketError(received.error)));
      break;
    case Received::Kind::Thrown: Report(listener, received.thrown); break;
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
    const TFailureLink link = InspectFailure(failure);
    if (OnUDPException) OnUDPException(listener, listener.Binding(), link.message, link.kind);
  } catch (...) {
    // The error event's own failure ends here too.
  }
}

void TIdUDPServer::Broadcast(std::u16string_view AData, std::uint16_t APort,
                             std::u16string_view AIP) {
  Broadcast(TextToBytes(AData), APort, AIP);
}

void TIdUDPServer::Broadcast(std::span<const std::uint8_t> AData, std::uint16_t APort,
                             std::u16string_view AIP) {
  using SocketSystem::Condition;
  using SocketSystem::ErrorNumber;
  const bool limited = AIP.empty();
  std::uint32_t destination = 0xFFFFFFFFu;  // 255.255.255.255
  if (!limited && !SocketSystem::ParseIPv4(ToUtf8(AIP), destination))
    throw EIdSocketError(ErrorNumber(Condition::InvalidArgument));

  std::vector<unsigned> interfaces;
  if (limited) {
    for (const TBroadcastInterface& i : BroadcastInterfaces()) interfaces.push_back(i.index);
  }
  if (interfaces.empty()) interfaces.push_back(0);  // through the routing table
  SendOut(AData, destination, APort, interfaces);
}

void TIdUDPServer::BroadcastThrough(std::span<const std::uint8_t> AData, std::uint16_t APort,
                                    const std::vector<unsigned>& interfaceIndexes) {
  using SocketSystem::Condition;
  using SocketSystem::ErrorNumber;
  if (interfaceIndexes.empty()) throw EIdSocketError(ErrorNumber(Condition::NetworkUnreachable));
  SendOut(AData, 0xFFFFFFFFu, APort, interfaceIndexes);
}

void TIdUDPServer::SendOut(std::span<const std::uint8_t> AData, std::uint32_t destination,
                           std::uint16_t APort, const std::vector<unsigned>& interfaces) {
  using SocketSystem::Condition;
  using SocketSystem::ErrorNumber;
  TIdSocketHandle* binding = binding_;
  if (binding == nullptr || !binding->HandleAllocated())
    throw EIdSocketError(ErrorNumber(Condition::NotConnected));

  binding->SetBroadcastFlag(true);
  bool carried = false;
  int failure = 0;
  for (const unsigned index : interfaces) {
    const int result = SocketSystem::SendTo(binding->Handle(), destination, APort, AData, index);
    if (result == 0) {
      carried = true;
    } else {
      failure = result;
    }
  }
  binding->SetBroadcastFlag(binding->BroadcastEnabled);
  if (carried) return;
  if (failure == -1) throw EIdNotAllBytesSent(NotAllBytesSentMessage);
  if (failure == ErrorNumber(Condition::MessageTooLong))
    throw EIdPackageSizeTooBig(PackageSizeTooBigMessage);
  throw EIdSocketError(failure);
}

// ---------------------------------------------------------------- helpers

std::u16string PeerAddressText(const SocketSystem::TPeer& peer) {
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
  const auto& b = peer.address;
  if (peer.v6) {
    text.reserve(39);
    for (int group = 0; group < 8; ++group) {
      if (group > 0) text.push_back(u':');
      append((unsigned{b[2 * group]} << 8) | b[2 * group + 1], 16);
    }
  } else {
    text.reserve(15);
    for (int octet = 0; octet < 4; ++octet) {
      if (octet > 0) text.push_back(u'.');
      append(b[octet], 10);
    }
  }
  return text;
}
