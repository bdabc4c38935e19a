/*
 * Paces animation frames with a one-shot timer or a hand-moved clock, and blends colours channel
 * by channel. The timer does not repeat, so whoever is still animating requests the next frame
 * after each tick.
 */
#include "ui/looks/LookClock.h"

#include <cmath>

namespace {
int Channel(int from, int to, qreal progress) {
  // Halfway from 130 to 255 is 192.5, which rounds to 193.
  return int(std::lround(from + (to - from) * progress));
}
}  // namespace

TSystemLookClock::TSystemLookClock(QObject* parent) : TLookClock(parent) {
  elapsed_.start();
  frame_.setSingleShot(true);
  frame_.setInterval(FrameIntervalMs);
  frame_.setTimerType(Qt::PreciseTimer);
  connect(&frame_, &QTimer::timeout, this, &TLookClock::Ticked);
}

void TSystemLookClock::RequestFrame() {
  // Restarting a running timer would push the tick back with every request.
  if (!frame_.isActive()) frame_.start();
}

void TManualLookClock::Advance(qint64 ms) {
  now_ += ms;
  // Cleared before the signal, so that a request made by a receiver during the tick survives.
  requested_ = false;
  emit Ticked();
}

TLookClock& DefaultLookClock() {
  static TSystemLookClock* clock = new TSystemLookClock;  // lives as long as the process
  return *clock;
}

QRgb Interpolate(QRgb from, QRgb to, qreal progress) {
  return qRgba(Channel(qRed(from), qRed(to), progress), Channel(qGreen(from), qGreen(to), progress),
               Channel(qBlue(from), qBlue(to), progress),
               Channel(qAlpha(from), qAlpha(to), progress));
}
