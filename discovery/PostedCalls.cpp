#include "discovery/PostedCalls.h"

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
  }
  return ran;
}

void TPostedCallService::RunUntil(const std::function<bool()>& done) {
  RunUntil(done, std::chrono::steady_clock::time_point::max());
}

bool TPostedCallService::RunUntil(const std::function<bool()>& done,
                                  std::chrono::steady_clock::time_point deadline) {
  std::unique_lock lock(mutex_);
  for (;;) {
    if (!queue_.empty() || !later_.empty()) {
      lock.unlock();
      RunPending();
      lock.lock();
      continue;
    }
    if (done()) return true;
    if (deadline == std::chrono::steady_clock::time_point::max()) {
      changed_.wait(lock);
    } else if (changed_.wait_until(lock, deadline) == std::cv_status::timeout && queue_.empty() &&
               later_.empty()) {
      return done();
    }
  }
}

void TPostedCallService::Notify() {
  { std::lock_guard lock(mutex_); }
  changed_.notify_all();
}
