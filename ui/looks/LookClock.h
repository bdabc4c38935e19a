// Time for the looks' animations. Every animated value is computed from the clock's current time,
// so a test that drives a TManualLookClock sees the value at 0, 0.1 and 0.2 s without waiting; the
// program uses the system clock, which also paces the repaints while something runs.
#pragma once

#include <QColor>
#include <QElapsedTimer>
#include <QObject>
#include <QRgb>
#include <QTimer>

#include <algorithm>

// How long one frame of the window lasts, in milliseconds (about 60 frames a second): what animates
// or lays itself out again and again does so at most once a frame.
inline constexpr int FrameIntervalMs = 16;

class TLookClock : public QObject {
  Q_OBJECT
 public:
  using QObject::QObject;

  // Milliseconds on this clock; only differences matter.
  virtual qint64 NowMs() const = 0;
  // Asks for one Ticked() soon, so that whoever is animating can repaint. The system clock answers
  // about once a frame; a manual clock on its next Advance().
  virtual void RequestFrame() = 0;

 signals:
  void Ticked();
};

class TSystemLookClock final : public TLookClock {
  Q_OBJECT
 public:
  explicit TSystemLookClock(QObject* parent = nullptr);
  qint64 NowMs() const override { return elapsed_.elapsed(); }
  void RequestFrame() override;

 private:
  QElapsedTimer elapsed_;
  QTimer frame_;
};

class TManualLookClock final : public TLookClock {
  Q_OBJECT
 public:
  using TLookClock::TLookClock;
  qint64 NowMs() const override { return now_; }
  void RequestFrame() override { requested_ = true; }

  // Moves the time on and delivers a tick to everyone.
  void Advance(qint64 ms);
  bool FrameRequested() const { return requested_; }

 private:
  qint64 now_ = 0;
  bool requested_ = false;
};

// The clock the looks use unless they are given one: the process's system clock.
TLookClock& DefaultLookClock();

inline qreal Interpolate(qreal from, qreal to, qreal progress) {
  return from + (to - from) * progress;
}
QRgb Interpolate(QRgb from, QRgb to, qreal progress);

// One animated value: it holds still (at T's zero value, or the value Set() gave it) until Run()
// starts it from one value to another over a duration; afterwards it keeps the value it stopped
// at until it is run or set again.
template <typename T>
class TLookRun {
 public:
  // Starts at `from` (jumping there from wherever the value was) and reaches `to` after
  // `durationMs`.
  void Run(T from, T to, int durationMs, qint64 now) {
    from_ = from;
    to_ = to;
    start_ = now;
    duration_ = std::max(durationMs, 0);
  }
  // Stops any run and holds `value` from now on.
  void Set(T value) {
    from_ = to_ = value;
    duration_ = 0;
  }
  T ValueAt(qint64 now) const {
    if (duration_ <= 0 || now >= start_ + duration_) return to_;
    if (now <= start_) return from_;
    return Interpolate(from_, to_, qreal(now - start_) / duration_);
  }
  bool RunningAt(qint64 now) const { return duration_ > 0 && now < start_ + duration_; }
  // When the running value reaches its end; meaningless while no run was started.
  qint64 EndMs() const { return start_ + duration_; }
  bool Started() const { return duration_ > 0; }

 private:
  T from_{};
  T to_{};
  qint64 start_ = 0;
  int duration_ = 0;
};
