// How the program's event handlers run: what escapes one goes to the error display, never through
// Qt's event loop. Defined with the application object (Application.cpp), which shows the failure.
#pragma once

#include <functional>

// Runs one of the program's event handlers. A failure that escapes it goes to the running
// TApplication's error display; without one it passes on.
void RunHandler(const std::function<void()>& handler);
