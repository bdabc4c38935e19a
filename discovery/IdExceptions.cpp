#include "discovery/IdExceptions.h"

#include <utility>

#include "discovery/SocketErrors.h"
#include "discovery/TextConversion.h"
#include "discovery/platform/SocketSystem.h"

EIdException::EIdException(std::u16string message)
    : message_(std::move(message)),
      utf8_(ToUtf8(message_)),
      codeAddress_(SocketSystem::ModuleOffset(__builtin_return_address(0))) {}

EIdSocketError::EIdSocketError(int lastError)
    : EIdSocketError(lastError, SocketErrorMessage(lastError)) {}

EIdSocketError::EIdSocketError(int lastError, std::u16string message)
    : EIdException(std::move(message)), lastError_(lastError) {}
