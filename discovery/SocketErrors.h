// The message of a failure that the operating system reported by its error number.
#pragma once

#include <string>

// The description of an operating-system error number, as the "Socket Error # " message shows it:
// the endpoint's own wording for the errors a search meets, else the system's, else empty.
std::u16string SocketErrorDescription(int error);
// "Socket Error # " + error + CR LF + description.
std::u16string SocketErrorMessage(int error);
