// Calls that background threads hand to the main thread, waiting for them (Post) or not
// (PostLater), and calls the main thread puts off until a given time (PostAt). The main thread runs
// them from its event loop (RunPending) and while it waits for a background thread (RunUntil).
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
  using Clock = std::chrono::steady_clock;
  using Call = std::function<void()>;
  using WakeHook = std::function<void()>;
  using TimerHook = std::function<void(Clock::time_point)>;

  TPostedCallService() = default;
  TPostedCallService(const TPostedCallService&) = delete;
  TPostedCallService& operator=(const TPostedCallService&) = delete;

  // Installed by the host event loop; called on the posting thread after each append. It must only
  // schedule a later RunPending on the main thread, never run calls itself.
  void SetWakeHook(WakeHook hook);
  // Installed by the host event loop; called on the main thread whenever PostAt queues a call that
  // falls due before every other call it queued. It must schedule a round of RunPending at that
  // time or soon after, never run calls itself. A host that runs RunPending only when woken needs
  // one; RunUntil keeps the times by itself.
  void SetTimerHook(TimerHook hook);

  // Any thread but the main thread: appends `call` to the queue, wakes the main thread through the
  // wake hook and waits until the call has run there. Rethrows what the call threw.
  void Post(Call call);

  // Any thread: queues `call` to run on the main thread and returns at once. It runs in the first
  // round of RunPending that begins after it was queued, never in a round already running, so that
  // the event loop handles its own events (painting, input) between the two rounds. A failure it
  // raises is dropped, so it must handle its own. Where waking the main thread fails, the call is
  // not queued and the wake hook's failure is raised.
  void PostLater(Call call);

  // Main thread: queues `call` to run in the first round of RunPending that begins at `when` or
  // later, after the round's other calls; calls that fall due together run in the order queued.
  // Nothing wakes the main thread for it but the timer hook (or RunUntil's own wait).
  void PostAt(Clock::time_point when, Call call);
  // Main thread: when the earliest call PostAt queued falls due; Clock::time_point::max() when
  // there is none.
  Clock::time_point NextDue() const noexcept;

  // Main thread: runs every call posted so far (and any posted while they run), in order, then the
  // calls that PostLater queued before this round began, in order, then those of PostAt that were
  // due when the round began. Returns how many ran.
  std::size_t RunPending();

  // Main thread: runs posted calls (and calls queued for later, and timed calls as they fall due)
  // until `done()` holds, so that a poster never deadlocks a main thread that waits for it. `done`
  // is evaluated under the service's lock after every change announced with Notify() and after
  // each batch of calls.
  void RunUntil(const std::function<bool()>& done);
  // Main thread: the same, but returns at `deadline` at the latest (once the calls due by then have
  // run); true when `done()` held.
  bool RunUntil(const std::function<bool()>& done, Clock::time_point deadline);

  // Any thread: a condition that RunUntil waits for may have changed.
  void Notify();

 private:
  struct Pending;
  // Runs the calls of PostAt due at `now`; returns how many ran.
  std::size_t RunDue(Clock::time_point now);
  struct Timed {
    Clock::time_point when;
    Call call;
  };

  std::mutex mutex_;
  std::condition_variable changed_;  // main thread waits here in RunUntil
  std::deque<Pending*> queue_;
  // A vector, not a deque: a round takes it whole and gives its storage back once run, so that a
  // round allocates nothing (a deque makes its map and first block whenever one is made).
  std::vector<Call> later_;
  WakeHook wake_;
  // PostAt's calls, in the order queued, and the round's own list of those that fell due; both
  // keep their storage, so that a timed call costs no allocation once they have grown. Main
  // thread only, like the timer hook.
  std::vector<Timed> timed_;
  std::vector<Timed> due_;
  TimerHook timer_;
};
