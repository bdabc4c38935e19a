// Runs a TPostedCallService's calls from Qt's event loop.
//
// The discovery library itself is Qt-free; this header-only part needs Qt Core alone, so whatever
// links the discovery library and Qt Core can include it as "qt/PostedCallNotifier.h".
#pragma once

#include <QMetaObject>
#include <QObject>
#include <QtGlobal>

#include <atomic>
#include <functional>
#include <memory>
#include <utility>

#include "PostedCalls.h"

// Runs a TPostedCallService's calls on the thread that creates it (the main thread), from Qt's
// event loop, also inside the loops of modal dialogs (Qt's own and the system's message boxes,
// which dispatch Qt's posted events too). A poster's wake-up posts one queued call to this thread;
// a "wake pending" flag merges the wake-ups that come before that call runs, so a burst of posts
// costs one event. Each such event clears the flag and runs one round of RunPending: calls that
// PostLater queued during that round post the next event, so the event loop handles its own events
// (painting, input) between two rounds.
class TPostedCallNotifier {
 public:
  // Installs the wake hook on `calls`, which must outlive this object. Needs the application
  // object to exist.
  explicit TPostedCallNotifier(TPostedCallService& calls)
      : calls_(calls), context_(std::make_unique<QObject>()) {
    // Called on a posting thread, under the service's lock: only wakes the main thread.
    calls_.SetWakeHook([this] {
      if (!wakePending_.exchange(true, std::memory_order_acq_rel))
        QMetaObject::invokeMethod(context_.get(), [this] { RunRound(); }, Qt::QueuedConnection);
    });
  }
  // Removes the wake hook first (nobody posts a wake-up after that); wake-ups still queued go
  // with the context object.
  ~TPostedCallNotifier() {
    calls_.SetWakeHook(nullptr);
    context_.reset();
  }
  TPostedCallNotifier(const TPostedCallNotifier&) = delete;
  TPostedCallNotifier& operator=(const TPostedCallNotifier&) = delete;

  // Main thread: called after every round that a wake-up ran (none by default).
  void SetAfterRound(std::function<void()> afterRound) { afterRound_ = std::move(afterRound); }

 private:
  void RunRound() {
    // Cleared before the round takes the queue: a call posted from here on wakes again.
    wakePending_.store(false, std::memory_order_release);
    calls_.RunPending();
    if (afterRound_) afterRound_();
  }

  TPostedCallService& calls_;
  std::atomic<bool> wakePending_{false};
  std::unique_ptr<QObject> context_;  // the wake-ups are queued calls on this object
  std::function<void()> afterRound_;
};
