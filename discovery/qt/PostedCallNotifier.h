// The posted-call service woken through Qt's event loop: the one wake-up that the program's
// application object and the endpoint's tests both use.
//
// The discovery library itself is Qt-free; this header is its only Qt side (Qt Core alone). It is
// header-only, so that whatever links the discovery library and Qt Core can include it as
// "qt/PostedCallNotifier.h".
#pragma once

#include <QSocketNotifier>
#include <QtGlobal>

#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <functional>
#include <memory>
#include <utility>

#include "PostedCalls.h"

// Runs a TPostedCallService's calls on the thread that creates it (the main thread) from Qt's
// event loop, also inside the loops of modal dialogs. A poster's wake-up is one write to an eventfd
// that a socket notifier watches; the calls themselves pass only through the service's own lock.
// Each time the notifier fires, the wake-ups counted so far are taken and one round of RunPending
// runs: calls that PostLater queued during that round wait for the next wake-up, so the event loop
// handles its own events (painting, input) between two rounds.
class TPostedCallNotifier {
 public:
  // Installs the wake hook on `calls`, which must outlive this object. Needs the application
  // object (the thread's event dispatcher) to exist.
  explicit TPostedCallNotifier(TPostedCallService& calls)
      : calls_(calls), fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    if (fd_ < 0) qFatal("cannot create the event that wakes the main thread");
    notifier_ = std::make_unique<QSocketNotifier>(fd_, QSocketNotifier::Read);
    QObject::connect(notifier_.get(), &QSocketNotifier::activated, notifier_.get(),
                     [this] { RunRound(); });
    // Called on a posting thread, under the service's lock: only wakes the main thread.
    calls_.SetWakeHook([fd = fd_] {
      const std::uint64_t one = 1;
      while (::write(fd, &one, sizeof one) < 0 && errno == EINTR) {
      }
    });
  }
  // Removes the wake hook first (no poster writes to the eventfd after that), then closes it.
  ~TPostedCallNotifier() {
    calls_.SetWakeHook(nullptr);
    notifier_.reset();
    ::close(fd_);
  }
  TPostedCallNotifier(const TPostedCallNotifier&) = delete;
  TPostedCallNotifier& operator=(const TPostedCallNotifier&) = delete;

  // Main thread: called after every round that a wake-up ran (none by default).
  void SetAfterRound(std::function<void()> afterRound) { afterRound_ = std::move(afterRound); }

 private:
  void RunRound() {
    std::uint64_t wakes = 0;
    while (::read(fd_, &wakes, sizeof wakes) < 0 && errno == EINTR) {
    }
    calls_.RunPending();
    if (afterRound_) afterRound_();
  }

  TPostedCallService& calls_;
  int fd_;
  std::unique_ptr<QSocketNotifier> notifier_;
  std::function<void()> afterRound_;
};
