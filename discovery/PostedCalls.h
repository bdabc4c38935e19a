// Calls that background threads hand to the main thread, waiting for them (Post) or not
// (PostLater). The main thread runs them from its event loop (RunPending) and while it waits for a
// background thread (RunUntil).
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <vector>

class TPostedCallService {
 public:
  using Call = std::function<void()>;
  using WakeHook = std::function<void()>;

  TPostedCallService() = default;
  TPostedCallService(const TPostedCallService&) = delete;
  TPostedCallService& operator=(const TPostedCallService&) = delete;

  // Installed by the host event loop; called on the posting thread after each append. It must only
  // schedule a later RunPending on the main thread, never run calls itself.
  void SetWakeHook(WakeHook hook);

  // Any thread but the main thread: appends `call` to the queue, wakes the main thread through the
  // wake hook and waits until the call has run there. Rethrows what the call threw.
  void Post(Call call);

  // Any thread: queues `call` to run on the main thread and returns at once. It runs in the first
  // round of RunPending that begins after it was queued, never in a round already running, so that
  // the event loop handles its own events (painting, input) between the two rounds. A failure it
  // raises is dropped, so it must handle its own. Where waking the main thread fails, the call is
  // not queued and the wake hook's failure is raised.
  void PostLater(Call call);

  // Main thread: runs every call posted so far (and any posted while they run), in order, then the
  // calls that PostLater queued before this round began, in order. Returns how many ran.
  std::size_t RunPending();

  // Main thread: runs posted calls (and calls queued for later) until `done()` holds, so that a
  // poster never deadlocks a main thread that waits for it. `done` is evaluated under the service's
  // lock after every change announced with Notify() and after each batch of calls.
  void RunUntil(const std::function<bool()>& done);
  // Main thread: the same, but returns at `deadline` at the latest; true when `done()` held.
  bool RunUntil(const std::function<bool()>& done, std::chrono::steady_clock::time_point deadline);

  // Any thread: a condition that RunUntil waits for may have changed.
  void Notify();

 private:
  struct Pending;

  std::mutex mutex_;
  std::condition_variable changed_;  // main thread waits here in RunUntil
  std::deque<Pending*> queue_;
  // A vector, not a deque: a round takes it whole and gives its storage back once run, so that a
  // round allocates nothing (a deque makes its map and first block whenever one is made).
  std::vector<Call> later_;
  WakeHook wake_;
};
