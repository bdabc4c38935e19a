#include "ui/RunHandler.h"

#include <utility>

namespace {

// Set and read on the main thread only, as every event handler runs there.
THandlerFailureSink& Sink() {
  static THandlerFailureSink sink;
  return sink;
}

}  // namespace

void SetHandlerFailureSink(THandlerFailureSink sink) { Sink() = std::move(sink); }

void RunHandler(const std::function<void()>& handler) {
  try {
    handler();
  } catch (...) {
    const THandlerFailureSink& sink = Sink();
    if (!sink) throw;
    sink(std::current_exception());
  }
}
