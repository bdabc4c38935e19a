// How the program's event handlers run: what escapes one goes to the error display that the
// application object installs, never through Qt's event loop.
#pragma once

#include <exception>
#include <functional>

// Where a failure that escapes an event handler goes; the application object installs its error
// display here for its lifetime.
using THandlerFailureSink = std::function<void(std::exception_ptr)>;
void SetHandlerFailureSink(THandlerFailureSink sink);

// Runs one of the program's event handlers. A failure that escapes it goes to the sink; without one
// it passes on.
void RunHandler(const std::function<void()>& handler);
