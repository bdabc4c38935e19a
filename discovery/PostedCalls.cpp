#include "discovery/PostedCalls.h"

#include <algorithm>
#include <exception>
#include <utility>

struct TPostedCallService::Pending {
  Call call;
  std::exception_ptr failure;
  bool done = false;
  std::condition_variable answered;
};

void TPostedCallService::SetWakeHook(WakeHook hook) {
  std::lock_guard lock(mutex_);
  wake_ = std::move(hook);
}

void TPostedCallService::SetTimerHook(TimerHook hook) { timer_ = std::move(hook); }

void TPostedCallService::PostAt(Clock::time_point when, Call call) {
  const bool earliest = when < NextDue();
  timed_.push_back(Timed{when, std::move(call)});
  if (earliest && timer_) timer_(when);
}

TPostedCallService::Clock::time_point TPostedCallService::NextDue() const noexcept {
  Clock::time_point next = Clock::time_point::max();
  for (const Timed& timed : timed_) next = std::min(next, timed.when);
  return next;
}

void TPostedCallService::Post(Call call) {
  Pending pending;
  pending.call = std::move(call);
  std::unique_lock lock(mutex_);
  queue_.push_back(&pending);
  if (wake_) wake_();  // only schedules; never runs calls, so holding the lock is safe
  changed_.notify_all();
  pending.answered.wait(lock, [&] { return pending.done; });
  lock.unlock();
  if (pending.failure) std::rethrow_exception(pending.failure);
}

void TPostedCallService::PostLater(Call call) {
  std::lock_guard lock(mutex_);
  later_.push_back(std::move(call));
  if (wake_) {
    try {
      wake_();
    } catch (...) {
      // Nothing would run the call: it is not queued after all, and the caller learns so.
      later_.pop_back();
      throw;
    }
  }
  changed_.notify_all();
}

std::size_t TPostedCallService::RunPending() {
  std::size_t ran = 0;
  const Clock::time_point began = timed_.empty() ? Clock::time_point::min() : Clock::now();
  std::unique_lock lock(mutex_);
  // Calls queued for later while this round runs belong to the next round.
  std::vector<Call> later;
  later.swap(later_);
  while (!queue_.empty()) {
    Pending* pending = queue_.front();
    queue_.pop_front();
    lock.unlock();
    try {
      pending->call();
    } catch (...) {
      pending->failure = std::current_exception();
    }
    lock.lock();
    // The poster may destroy `pending` as soon as the lock is released.
    pending->done = true;
    pending->answered.notify_one();
    ++ran;
  }
  lock.unlock();
  for (Call& call : later) {
    try {
      call();
    } catch (...) {
      // Nobody waits for it: its failure ends here.
    }
    ++ran;
  }
  if (later.capacity() != 0) {
    // The calls go before the lock (what they hold may post again); their storage goes back for
    // the next posts unless some came meanwhile (a round run from inside one of these calls, or
    // a post from another thread, has its own).
    later.clear();
    lock.lock();
    if (later_.capacity() == 0) later_.swap(later);
    lock.unlock();
  }
  if (began != Clock::time_point::min()) ran += RunDue(began);
  return ran;
}

std::size_t TPostedCallService::RunDue(Clock::time_point now) {
  // Those due leave the list before any runs, in the order queued; the others keep theirs.
  std::vector<Timed> due;
  due.swap(due_);
  auto kept = timed_.begin();
  for (auto timed = timed_.begin(); timed != timed_.end(); ++timed) {
    if (timed->when <= now) {
      due.push_back(std::move(*timed));
    } else {
      if (kept != timed) *kept = std::move(*timed);
      ++kept;
    }
  }
  timed_.erase(kept, timed_.end());
  for (Timed& timed : due) {
    try {
      timed.call();
    } catch (...) {
      // Nobody waits for it: its failure ends here.
    }
  }
  const std::size_t ran = due.size();
  // As for the calls queued for later: the storage goes back unless a round run from inside one
  // of these calls took its own meanwhile.
  due.clear();
  if (due_.capacity() == 0) due_.swap(due);
  return ran;
}

void TPostedCallService::RunUntil(const std::function<bool()>& done) {
  RunUntil(done, std::chrono::steady_clock::time_point::max());
}

bool TPostedCallService::RunUntil(const std::function<bool()>& done, Clock::time_point deadline) {
  std::unique_lock lock(mutex_);
  for (;;) {
    const Clock::time_point due = NextDue();
    const Clock::time_point now = Clock::now();
    if (!queue_.empty() || !later_.empty() || due <= now) {
      lock.unlock();
      RunPending();
      lock.lock();
      continue;
    }
    if (done()) return true;
    if (now >= deadline) return false;
    const Clock::time_point until = std::min(deadline, due);
    if (until == Clock::time_point::max()) {
      changed_.wait(lock);
    } else {
      changed_.wait_until(lock, until);
    }
  }
}

void TPostedCallService::Notify() {
  { std::lock_guard lock(mutex_); }
  changed_.notify_all();
}
