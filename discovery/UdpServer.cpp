#include "discovery/UdpServer.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <deque>
#include <mutex>
#include <type_traits>

#include "discovery/Address.h"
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
// thread: one record of a slab, its bytes in the slab's storage.
//
// Kept small and plain: in a flood the records are most of what the listener writes and the main
// thread reads (a reply is some 30 bytes), and with a large receive queue those writes compete with
// the kernel's own for the caches. With 48 bytes instead of 64 the listener took 0.97 of what a
// bare receiver takes at saturation with an 8 MiB queue, where it took 0.94 (medians of 12 runs,
// alternated).
struct TIdUDPServer::Received {
  enum class Kind : std::uint8_t {
    Datagram,    // `length` bytes at `offset` of the slab's storage, from `peer`
    Failure,     // the receive failed with `error` (a datagram too long: EMSGSIZE)
    Thrown,      // the listener's own code failed with the slab's thrown[`error`]; it goes on
    WaitFailed,  // the listener's wait failed and the listener has ended
  };
  Kind kind = Kind::Datagram;
  bool fromPeer = false;  // Failure: `peer` sent the datagram that failed
  int error = 0;
  TIdUDPListenerThread* listener = nullptr;
  std::uint32_t offset = 0;
  std::uint32_t length = 0;
  SocketSystem::TPeer peer;
};

// Storage for many received datagrams, made once and used again and again: their bytes one after
// the other, and one record each. The listeners fill the newest slab of the queue; the main thread
// takes the queue's slabs whole and gives them back once handed over, so that receiving allocates
// nothing per datagram.
struct TIdUDPServer::Slab {
  static_assert(std::is_trivially_copyable_v<Received> && sizeof(Received) <= 48);
  static constexpr std::size_t Records = SlabDatagrams;
  static constexpr std::size_t Bytes = 256 * 1024;

  explicit Slab(std::size_t largest)
      : capacity(std::max(Bytes, largest)), bytes(new std::uint8_t[capacity]) {
    records.reserve(Records);
  }
  bool Fits(std::size_t length) const noexcept {
    return records.size() < Records && capacity - used >= length;
  }
  void Clear() noexcept {
    records.clear();
    thrown.clear();
    used = 0;
  }

  const std::size_t capacity;
  std::unique_ptr<std::uint8_t[]> bytes;
  std::size_t used = 0;
  std::vector<Received> records;
  std::vector<std::exception_ptr> thrown;  // what the Thrown records name, rare
};

// Shared by the endpoint, its listeners and the delivery calls it has queued on the main thread;
// a delivery call that runs after the endpoint is gone finds `server` none and does nothing.
struct TIdUDPServer::Inbox {
  // Emptied slabs kept for the listeners beyond those in use: SpareSlabs; more are released, so
  // that a flood once queued does not hold its memory afterwards. While a flood is paced, as many
  // are kept as the last pace handed over, so that the listeners fill the same slabs pace after
  // pace instead of having fresh memory faulted in for every pace (at 1.2 M/s some 20 slabs, 8 MB,
  // a pace); the first round that does not go on pacing releases them.

  mutable std::mutex mutex;
  std::size_t largest = 8192;                // the longest datagram a slab must hold (BufferSize)
  std::deque<std::unique_ptr<Slab>> queue;   // filled by the listeners, the newest last
  std::vector<std::unique_ptr<Slab>> spare;  // emptied by the main thread
  // Taken from `queue` by the main thread in one move and handed over from here without the lock,
  // so that the main thread and a listener meet on the lock once per round, not once per datagram;
  // `next` is the first record of taken.front() not yet handed over. Main thread only.
  std::deque<std::unique_ptr<Slab>> taken;
  std::size_t next = 0;
  std::vector<std::unique_ptr<Slab>> handed;  // handed over, given back at the next lock
  // Main thread: datagrams and slabs handed over since the queue last ran empty, and whether a
  // paced call began handing them over (the slices after it go on with the pace).
  std::size_t handedDatagrams = 0;
  std::size_t handedSlabs = 0;
  bool pacedRun = false;
  std::size_t spareKept = SpareSlabs;  // under the lock
  TIdBytes scratch;  // the handler's view of a datagram, kept between rounds; main thread only
  // Everything in `queue` and `taken` not yet handed over: what the limits apply to.
  std::size_t queuedCount = 0;
  std::size_t queuedBytes = 0;
  std::size_t dropped = 0;
  // A delivery call is queued on the main thread: one the listeners asked for, or the paced one
  // after a round that handed everything over; either way the listeners need not ask.
  bool deliveryQueued = false;
  // Main thread only: the paced call is queued, and the pace it waits (or waited) for; the rounds
  // in a row that handed datagrams over, each within a pace of the one before, and when the last
  // of them ended.
  bool paceQueued = false;
  std::chrono::milliseconds pace = DeliveryPace;
  unsigned quickRounds = 0;
  std::chrono::steady_clock::time_point lastRound{};
  TIdUDPServer* server = nullptr;  // main thread only

  // Under the lock: the slab at the end of the queue, with room for a record of `length` bytes.
  Slab& Tail(std::size_t length) {
    if (queue.empty() || !queue.back()->Fits(length)) {
      std::unique_ptr<Slab> slab;
      // A spare slab made for a smaller BufferSize than today's is left to go.
      while (!slab && !spare.empty()) {
        if (spare.back()->capacity >= length) slab = std::move(spare.back());
        spare.pop_back();
      }
      if (!slab) slab = std::make_unique<Slab>(std::max(largest, length));
      queue.push_back(std::move(slab));
    }
    return *queue.back();
  }

  // Under the lock: a record at the end of the queue with room for `length` bytes.
  Received& Add(std::size_t length) {
    Slab& slab = Tail(length);
    // Never grows the vector: a slab's records are reserved, and Fits() stops short of them.
    Received& received = slab.records.emplace_back();
    received.offset = static_cast<std::uint32_t>(slab.used);
    received.length = static_cast<std::uint32_t>(length);
    slab.used += length;
    ++queuedCount;
    queuedBytes += length;
    return received;
  }

  // Under the lock: whether a report or datagram of `length` bytes is within the limits; counts it
  // dropped when not. Reports of failed receives count against the limits like datagrams, so that
  // a socket failing over and over cannot grow the queue without bound.
  bool Admits(std::size_t length) {
    if (queuedCount < QueuedDatagramsLimit && queuedBytes + length <= QueuedBytesLimit) return true;
    ++dropped;
    return false;
  }

  Received& AddEvent(Received::Kind kind, int error, TIdUDPListenerThread* listener) {
    Received& received = Add(0);
    received.kind = kind;
    received.error = error;
    received.listener = listener;
    return received;
  }

  // Under the lock: true when the main thread must be asked to deliver (it has not been asked for
  // what the queue holds). The main thread is asked once per hand-over, never per datagram.
  bool TakeDeliveryRequest() {
    if (deliveryQueued || queue.empty()) return false;
    deliveryQueued = true;
    return true;
  }

  // Listener thread: copies what `receiver` took (and its failure) into the queue, keeping the
  // limits; true when the main thread must be asked to deliver. With `holdBack` it is not asked
  // yet: the listener asks after its next receive.
  bool Append(const SocketSystem::TReceiver& receiver, const SocketSystem::TReceiver::Taken& taken,
              TIdUDPListenerThread* listener, bool holdBack) {
    std::lock_guard lock(mutex);
    for (unsigned i = 0; i < taken.count; ++i) {
      const SocketSystem::TReceiver::Slot slot = receiver.At(i);
      // Longer than the buffer: dropped whole, never handed over in part.
      // Its sender is kept, so that the report can name it.
      if (slot.tooLong) {
        if (Admits(0)) {
          Received& failed = AddEvent(
              Received::Kind::Failure,
              SocketSystem::ErrorNumber(SocketSystem::Condition::MessageTooLong), listener);
          failed.peer = *slot.peer;
          failed.fromPeer = true;
        }
        continue;
      }
      if (!Admits(slot.data.size())) continue;
      Received& received = Add(slot.data.size());
      received.listener = listener;
      received.peer = *slot.peer;
      if (!slot.data.empty())
        std::memcpy(queue.back()->bytes.get() + received.offset, slot.data.data(),
                    slot.data.size());
    }
    if (taken.error != 0 && Admits(0)) AddEvent(Received::Kind::Failure, taken.error, listener);
    return !holdBack && TakeDeliveryRequest();
  }

  // Listener thread: records the end of a listener whose wait failed; always kept, whatever the
  // limits (at most one per listener). True when the main thread must be asked to deliver.
  bool AppendWaitFailed(int error, TIdUDPListenerThread* listener) {
    std::lock_guard lock(mutex);
    AddEvent(Received::Kind::WaitFailed, error, listener);
    return TakeDeliveryRequest();
  }

  // Listener thread: records a failure of the listener's own code, within the limits; true when
  // the main thread must be asked to deliver. Never throws: where even that cannot be recorded,
  // the failure ends here.
  bool AppendThrown(TIdUDPListenerThread* listener, std::exception_ptr thrown) noexcept {
    try {
      std::lock_guard lock(mutex);
      if (Admits(0)) {
        // The failure is stored first, so that no record is left without it.
        Slab& slab = Tail(0);
        slab.thrown.push_back(std::move(thrown));
        Received& received = Add(0);
        received.kind = Received::Kind::Thrown;
        received.listener = listener;
        received.error = static_cast<int>(slab.thrown.size() - 1);
      }
      return TakeDeliveryRequest();
    } catch (...) {
      return false;
    }
  }

  // Under the lock: the slabs handed over become spare again, up to as many as the last paced
  // run of rounds handed over or this one has so far (at least SpareSlabs); the others are moved
  // to `released`, to be freed after the lock.
  void GiveBack(std::vector<std::unique_ptr<Slab>>& released) {
    const std::size_t kept = std::max(spareKept, handedSlabs);
    for (auto& slab : handed) {
      if (spare.size() < kept) {
        slab->Clear();
        spare.push_back(std::move(slab));
      } else {
        released.push_back(std::move(slab));
      }
    }
    handed.clear();
  }

  // Under the lock, once the queue ran empty: keeps as many spare slabs as were handed over since
  // it last did where the next round is paced, SpareSlabs otherwise; the others are moved to
  // `released`. The counts of what is handed over start again from here.
  void KeepSpare(bool paced, std::vector<std::unique_ptr<Slab>>& released) {
    spareKept = paced ? std::max(SpareSlabs, handedSlabs) : SpareSlabs;
    handedSlabs = 0;
    handedDatagrams = 0;
    pacedRun = false;
    while (spare.size() > spareKept) {
      released.push_back(std::move(spare.back()));
      spare.pop_back();
    }
  }

  // Main thread: drops everything queued.
  void Discard() {
    std::vector<std::unique_ptr<Slab>> released;
    {
      std::lock_guard lock(mutex);
      for (auto& slab : queue) handed.push_back(std::move(slab));
      for (auto& slab : taken) handed.push_back(std::move(slab));
      queue.clear();
      taken.clear();
      next = 0;
      KeepSpare(false, released);
      GiveBack(released);
      queuedCount = 0;
      queuedBytes = 0;
    }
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

std::size_t TIdUDPServer::SpareSlabsHeld() const {
  std::lock_guard lock(inbox_->mutex);
  return inbox_->spare.size();
}

// ---------------------------------------------------------------- TIdUDPListenerThread

TIdUDPListenerThread::TIdUDPListenerThread(TIdUDPServer& server, TIdSocketHandle& binding)
    : server_(server), binding_(binding) {}

TIdUDPListenerThread::~TIdUDPListenerThread() {
  Stop();
  Join();
}

void TIdUDPListenerThread::Start() {
  // The receive buffers are made here, on the starting thread, so that a lack of memory fails the
  // activation instead of ending the listener.
  receiver_ = std::make_unique<SocketSystem::TReceiver>(binding_.Handle(), server_.BufferSize);
  thread_ = std::thread([this] { Run(); });
  SocketSystem::NameThread(
      thread_, binding_.IPVersion == TIdIPVersion::Id_IPv6 ? "skw-udp-ipv6" : "skw-udp-ipv4");
}

void TIdUDPListenerThread::Stop() noexcept {
  stopped_.store(true, std::memory_order_release);
  // Wakes the listener's receive at once. Only while the socket is open: once the main thread
  // closed it, its number may belong to another socket.
  if (receiver_ && binding_.HandleAllocated()) receiver_->Wake();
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
  receiver_->Prepare();
  // Whatever the listener's own code throws (out of memory, a wake-up of the main thread that
  // failed) is reported through the error event like a failed receive, and the listener goes on:
  // a listener that ended here would leave its socket bound and never read again.
  while (!stopped_.load(std::memory_order_acquire)) {
    try {
      Receive();
      break;
    } catch (...) {
      // The slots are ready for the next receive whatever the failure left in them.
      receiver_->Release(SocketSystem::TReceiver::Batch);
      if (server_.inbox_->AppendThrown(this, std::current_exception())) {
        try {
          TIdUDPServer::QueueDelivery(server_.calls_, server_.inbox_);
        } catch (...) {
          // The main thread cannot be asked now; the next datagram asks again.
        }
      }
    }
  }
  server_.calls_.Notify();
}

void TIdUDPListenerThread::Receive() {
  SocketSystem::TReceiver& receiver = *receiver_;
  TIdUDPServer::Inbox& inbox = *server_.inbox_;
  // One wait in the kernel per wake-up, which then takes everything the socket holds, as a bare
  // receiver does: between datagrams the listener sleeps, and in a burst each receive returns at
  // once with what came meanwhile. The datagrams go straight from the receive buffers into the
  // queue's storage.
  //
  // Where datagrams come a few every GatherFor (tens of thousands a second), a receive that
  // emptied the socket is followed by a pause of GatherFor before the next: a sleep in the kernel,
  // during which the next few datagrams gather in the socket's queue, to be taken with one receive
  // and handed to the main thread with one wake-up instead of one each. A stock kernel's queue
  // holds a few hundred datagrams, and a pause lets at most a few dozen gather; where they come
  // faster still, there is no pause: every receive then finds several, and the queue keeps all its
  // room for a moment when the listener waits for a processor. A socket that did not run dry is
  // read again at once.
  //
  // A receive that came back full leaves more in the socket: the main thread is asked to deliver
  // only after every HoldBackFull + 1 full receives in a row, or after the first receive that is
  // not full, which then does not wait (it returns at once where the socket ran dry). In a flood
  // the listener then wakes the main thread, and meets it on the locks, a few times less often.
  auto lastReturn = std::chrono::steady_clock::now();
  unsigned fullInRow = 0;
  bool heldBack = false;  // a request to deliver is owed for what the last receive took
  while (!stopped_.load(std::memory_order_acquire)) {
    const SocketSystem::TReceiver::Taken taken = receiver.Receive(!heldBack);
    if (taken.waitFailed != 0) {
      // The wait itself failed: this listener ends, and the main thread closes its socket. Once
      // the end is queued the listener must end, since the main thread then joins it; if the
      // request to deliver fails, the other listener's next datagram asks again.
      if (inbox.AppendWaitFailed(taken.waitFailed, this)) {
        try {
          TIdUDPServer::QueueDelivery(server_.calls_, server_.inbox_);
        } catch (...) {
        }
      }
      return;
    }
    const bool full = taken.count == SocketSystem::TReceiver::Batch && taken.error == 0;
    fullInRow = full ? fullInRow + 1 : 0;
    heldBack = full && fullInRow % (HoldBackFull + 1) != 0;
    const bool request = inbox.Append(receiver, taken, this, heldBack);
    receiver.Release(taken.count);
    if (request) TIdUDPServer::QueueDelivery(server_.calls_, server_.inbox_);
    // Shut by Stop(): nothing can arrive any more.
    if (taken.woken) return;
    const auto now = std::chrono::steady_clock::now();
    // `count` datagrams since the last return: from GatherTarget to GatherMost in GatherFor.
    const auto since = now - lastReturn;
    if (taken.count > 0 && taken.count < SocketSystem::TReceiver::Batch &&
        taken.count * GatherFor >= GatherTarget * since &&
        taken.count * GatherFor < GatherMost * since)
      SocketSystem::SleepBriefly(GatherFor);
    lastReturn = now;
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
  {
    // Made here, on the main thread, so that the first burst finds its storage ready.
    std::lock_guard lock(inbox_->mutex);
    inbox_->largest = BufferSize;
    while (inbox_->spare.size() < 2) inbox_->spare.push_back(std::make_unique<Slab>(BufferSize));
  }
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

void TIdUDPServer::DeliverQueued() {
  std::size_t most = 0;
  {
    std::lock_guard lock(inbox_->mutex);
    // Nothing is queued unless a delivery is (the listeners ask whenever they add to an empty
    // queue).
    if (inbox_->deliveryQueued) most = inbox_->queuedCount;
  }
  if (most > 0) Deliver(inbox_, most);
}

void TIdUDPServer::PaceNext(const std::shared_ptr<Inbox>& inbox) {
  if (inbox->paceQueued) return;
  try {
    calls_.PostAt(TPostedCallService::Clock::now() + inbox->pace, [inbox] {
      inbox->paceQueued = false;
      if (inbox->server != nullptr) inbox->server->Deliver(inbox, 0, true);
    });
    inbox->paceQueued = true;
  } catch (...) {
    // Without the paced call the listeners must ask for what comes next, and for what came
    // meanwhile, which they did not ask for.
    bool ask = false;
    {
      std::lock_guard lock(inbox->mutex);
      ask = !inbox->queue.empty();
      inbox->deliveryQueued = ask;
    }
    // Where even this fails, the next datagram asks again.
    if (ask) QueueDelivery(calls_, inbox);
  }
}

bool TIdUDPServer::PaceAfter(Inbox& inbox) {
  const std::size_t handed = inbox.handedDatagrams;
  const bool paced = inbox.pacedRun;
  const auto now = std::chrono::steady_clock::now();
  if (handed == 0) {
    // A pace in which nothing came ends the run.
    if (paced) inbox.quickRounds = 0;
    return false;
  }
  // A paced round that handed something over goes on pacing; another round counts in the run.
  if (!paced) inbox.quickRounds = now - inbox.lastRound < DeliveryPace ? inbox.quickRounds + 1 : 1;
  inbox.lastRound = now;
  if (!paced && inbox.quickRounds < PaceAfterRounds) return false;
  // A paced call that found a trickle puts the next one off longer; anything else, the first
  // pace of a run included, the shorter pace.
  const bool trickle = paced && handed * DeliveryPace < TrickleDatagrams * inbox.pace;
  inbox.pace = trickle ? TricklePace : DeliveryPace;
  return true;
}

void TIdUDPServer::Deliver(const std::shared_ptr<Inbox>& inbox, std::size_t most, bool paced) {
  const auto start = std::chrono::steady_clock::now();
  // A paced call whose hand-over takes several slices: the last slice, which finds the queue
  // empty, judges the pace as the paced call would have.
  if (paced) inbox->pacedRun = true;
  // What this round handed over, taken off the queue's counts under the lock in one go.
  std::size_t handedCount = 0;
  std::size_t handedBytes = 0;
  std::vector<std::unique_ptr<Slab>> released;  // freed after the lock
  const auto account = [&] {
    inbox->queuedCount -= handedCount;
    inbox->queuedBytes -= handedBytes;
    handedCount = handedBytes = 0;
    inbox->GiveBack(released);
  };
  // The handler's view of each datagram, in storage kept from one round to the next (a round run
  // from inside a handler, in a modal loop, makes its own: the outer handler's view stays).
  struct Scratch {
    Inbox& inbox;
    TIdBytes bytes = std::move(inbox.scratch);
    ~Scratch() {
      if (inbox.scratch.capacity() == 0) inbox.scratch = std::move(bytes);
    }
  } scratch{*inbox};
  TIdBytes& data = scratch.bytes;
  if (data.capacity() == 0) data.reserve(std::min<std::size_t>(BufferSize, 8192));
  for (std::size_t handed = 0;;) {
    // A slab handed over whole goes back to the listeners at the next lock.
    while (!inbox->taken.empty() && inbox->next >= inbox->taken.front()->records.size()) {
      inbox->handed.push_back(std::move(inbox->taken.front()));
      ++inbox->handedSlabs;
      inbox->taken.pop_front();
      inbox->next = 0;
    }
    if (most != 0 && handed >= most) {
      // The rest goes with the delivery already queued.
      std::lock_guard lock(inbox->mutex);
      account();
      return;
    }
    if (inbox->taken.empty()) {
      bool pace = false;
      {
        std::lock_guard lock(inbox->mutex);
        account();
        if (inbox->queue.empty()) {
          // Handed over to the last datagram. Within a run of quick rounds what comes next waits
          // for the paced call, and the listeners do not ask meanwhile; otherwise the next
          // datagram is asked for, and handed over, at once.
          pace = PaceAfter(*inbox);
          inbox->deliveryQueued = pace;
          inbox->KeepSpare(pace, released);
        } else {
          inbox->taken.swap(inbox->queue);
        }
      }
      if (inbox->taken.empty()) {
        if (pace) PaceNext(inbox);
        return;
      }
      released.clear();
    }
    // No yield of the processor in here: the system runs a listener woken meanwhile at once
    // anyway (on Linux through the short slice it asked for, RequestShortSlice; Windows raises the
    // priority of a thread whose wait ends). On kernels with the EEVDF scheduler each yield moves
    // the yielding thread's deadline one slice later: yields every few dozen datagrams left the
    // main thread runnable but off the processors on a busy machine, handing a flood over at a
    // tenth of the rate the listener took it off the socket.
    // Copied out of the slab before the handler runs: a handler may end the endpoint, which drops
    // the slabs.
    const Slab& slab = *inbox->taken.front();
    const Received received = slab.records[inbox->next++];
    std::exception_ptr thrown;
    if (received.kind == Received::Kind::Thrown) thrown = slab.thrown[received.error];
    data.assign(slab.bytes.get() + received.offset,
                slab.bytes.get() + received.offset + received.length);
    ++handedCount;
    handedBytes += received.length;
    ++handed;
    ++inbox->handedDatagrams;
    HandOver(received, data, thrown);
    // A handler may have ended the endpoint (which dropped the queue and its counts).
    if (inbox->server != this) return;
    // The clock is read every few datagrams: a datagram takes microseconds, the slice milliseconds.
    if (most == 0 && handed % 8 == 0 && std::chrono::steady_clock::now() - start >= SliceDuration) {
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

void TIdUDPServer::HandOver(const Received& received, const TIdBytes& data,
                            const std::exception_ptr& thrown) {
  TIdUDPListenerThread& listener = *received.listener;
  TIdSocketHandle& binding = listener.Binding();
  switch (received.kind) {
    case Received::Kind::Datagram:
      try {
        // Written into the binding's own string, whose storage stays from one datagram to the next.
        WritePeerAddressText(received.peer, binding.PeerIP);
        binding.PeerPort = received.peer.port;
        binding.PeerScopeId = received.peer.scopeId;
        if (OnUDPRead) OnUDPRead(listener, data, binding);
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
    case Received::Kind::Thrown: Report(listener, thrown); break;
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
  WritePeerAddressText(peer, text);
  return text;
}

void WritePeerAddressText(const SocketSystem::TPeer& peer, std::u16string& text) {
  WriteWindowAddress(peer.v6, peer.address, text);
}
