#include "IdExceptions.h"

#include <cstdlib>
#include <cxxabi.h>
#include <memory>
#include <typeinfo>

#include "SocketSystem.h"
#include "TextConversion.h"

EIdException::EIdException(std::u16string message)
    : message_(std::move(message)),
      utf8_(ToUtf8(message_)),
      codeAddress_(SocketSystem::ModuleOffset(__builtin_return_address(0))) {}

EIdSocketError::EIdSocketError(int lastError)
    : EIdSocketError(lastError, SocketErrorMessage(lastError)) {}

EIdSocketError::EIdSocketError(int lastError, std::u16string message)
    : EIdException(std::move(message)), lastError_(lastError) {}

std::u16string SocketErrorDescription(int error) { return SocketSystem::ErrorDescription(error); }

std::u16string SocketErrorMessage(int error) {
  const std::string number = std::to_string(error);
  return u"Socket Error # " + FromUtf8(number) + u"\r\n" + SocketErrorDescription(error);
}

namespace {

// ClassName() for the endpoint's own kinds, else the demangled type.
std::string StandardKindName(const std::exception& e) {
  if (const auto* id = dynamic_cast<const EIdException*>(&e)) return id->ClassName();
  int status = 0;
  const std::unique_ptr<char, decltype(&std::free)> demangled(
      abi::__cxa_demangle(typeid(e).name(), nullptr, nullptr, &status), &std::free);
  return status == 0 && demangled ? demangled.get() : typeid(e).name();
}

std::exception_ptr Wrapped(const std::exception& e) {
  const auto* nested = dynamic_cast<const std::nested_exception*>(&e);
  return nested != nullptr ? nested->nested_ptr() : nullptr;
}

}  // namespace

TFailureFacts InspectFailure(const std::exception_ptr& failure) {
  TFailureFacts facts;
  if (!failure) return facts;
  try {
    std::rethrow_exception(failure);
  } catch (const EIdException& e) {
    facts.kind = e.ClassName();
    facts.message = e.Message();
    facts.address = e.CodeAddress();
    facts.inner = Wrapped(e);
  } catch (const std::exception& e) {
    facts.kind = StandardKindName(e);
    facts.message = FromUtf8(e.what());
    facts.inner = Wrapped(e);
  } catch (...) {
    facts.kind = NonStandardFailureKind;
  }
  return facts;
}
