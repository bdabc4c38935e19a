// Runs a TPostedCallService's calls from Qt's event loop.
//
// The discovery library is Qt-free; this header-only part is the window's side of it and needs Qt
// Core alone.
#pragma once

#include <QCoreApplication>
#include <QEvent>
#include <QObject>
#include <QTimer>
#include <QtGlobal>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>

#include "discovery/PostedCalls.h"

// Runs a TPostedCallService's calls on the thread that creates it (the main thread), from Qt's
// event loop, also inside the loops of modal dialogs (Qt's own and the system's message boxes,
// which dispatch Qt's posted events too). A poster's wake-up posts one event to this thread;
// a "wake pending" flag merges the wake-ups that come before that event arrives, so a burst of
// posts costs one event. Each such event clears the flag and runs one round of RunPending: calls
// that PostLater queued during that round post the next event, so the event loop handles its own
// events (painting, input) between two rounds. Calls put off until a given time (PostAt) get a
// round of their own from a timer when they fall due.
class TPostedCallNotifier {
 public:
  // Installs the wake hook on `calls`, which must outlive this object. Needs the application
  // object to exist.
  explicit TPostedCallNotifier(TPostedCallService& calls)
      : calls_(calls), receiver_(std::make_unique<Receiver>(*this)) {
    // Called on a posting thread, under the service's lock: only wakes the main thread.
    calls_.SetWakeHook([this] {
      if (wakePending_.exchange(true, std::memory_order_acq_rel)) return;
      std::lock_guard lock(posting_);
      QCoreApplication::postEvent(receiver_.get(), new QEvent(WakeEvent()));
    });
    // Called on this thread by PostAt, for a call due before every other.
    timer_.setSingleShot(true);
    timer_.setTimerType(Qt::PreciseTimer);
    QObject::connect(&timer_, &QTimer::timeout, receiver_.get(), [this] { RunRound(); });
    calls_.SetTimerHook([this](TPostedCallService::Clock::time_point when) { Arm(when); });
  }
  // Removes the wake hook first (nobody posts a wake-up after that); wake-ups still queued go
  // with the receiver.
  ~TPostedCallNotifier() {
    calls_.SetWakeHook(nullptr);
    calls_.SetTimerHook(nullptr);
    timer_.stop();
    receiver_.reset();
  }
  TPostedCallNotifier(const TPostedCallNotifier&) = delete;
  TPostedCallNotifier& operator=(const TPostedCallNotifier&) = delete;

  // Main thread: called after every round that a wake-up ran (none by default).
  void SetAfterRound(std::function<void()> afterRound) { afterRound_ = std::move(afterRound); }

 private:
  // Receives the wake-ups on the main thread.
  class Receiver : public QObject {
   public:
    explicit Receiver(TPostedCallNotifier& owner) : owner_(owner) {}
    bool event(QEvent* event) override {
      // The event was made on a posting thread: Qt's queue hands it over safely, but its lock is
      // inside Qt; taking the lock it was posted under makes the order plain in this code too
      // (and to the race detector, which sees no lock inside Qt).
      { std::lock_guard lock(owner_.posting_); }
      if (event->type() != WakeEvent()) return QObject::event(event);
      owner_.RunRound();
      return true;
    }

   private:
    TPostedCallNotifier& owner_;
  };

  static QEvent::Type WakeEvent() {
    static const auto type = static_cast<QEvent::Type>(QEvent::registerEventType());
    return type;
  }

  void RunRound() {
    // Cleared before the round takes the queue: a call posted from here on wakes again.
    wakePending_.store(false, std::memory_order_release);
    calls_.RunPending();
    // A timed call the round left (or one the timer fired a little early for) keeps its time.
    Arm(calls_.NextDue());
    if (afterRound_) afterRound_();
  }

  // Main thread: a round at `when` (or at once, if it has passed), unless the timer already runs
  // for that time or an earlier one.
  void Arm(TPostedCallService::Clock::time_point when) {
    using namespace std::chrono;
    if (when == TPostedCallService::Clock::time_point::max()) return;
    if (timer_.isActive() && armedFor_ <= when) return;
    const auto wait = ceil<milliseconds>(when - TPostedCallService::Clock::now());
    armedFor_ = when;
    timer_.start(static_cast<int>(std::max<milliseconds::rep>(wait.count(), 0)));
  }

  TPostedCallService& calls_;
  std::atomic<bool> wakePending_{false};
  std::mutex posting_;                  // held while a wake-up event is made and posted
  std::unique_ptr<Receiver> receiver_;  // the wake-ups are events posted to it
  QTimer timer_;                        // a round for the timed calls, when the first falls due
  TPostedCallService::Clock::time_point armedFor_{};
  std::function<void()> afterRound_;
};
