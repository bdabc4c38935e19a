#include "discovery/FailureInspection.h"

#include <cxxabi.h>
#include <cstdlib>
#include <memory>
#include <typeinfo>

#include "discovery/IdExceptions.h"
#include "discovery/TextConversion.h"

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

TFailureLink InspectFailure(const std::exception_ptr& failure) {
  TFailureLink link;
  if (!failure) return link;
  try {
    std::rethrow_exception(failure);
  } catch (const EIdException& e) {
    link.kind = e.ClassName();
    link.message = e.Message();
    link.address = e.CodeAddress();
    link.inner = Wrapped(e);
  } catch (const std::exception& e) {
    link.kind = StandardKindName(e);
    link.message = FromUtf8(e.what());
    link.inner = Wrapped(e);
  } catch (...) {
    link.kind = NonStandardFailureKind;
  }
  return link;
}
