#include "discovery/SocketErrors.h"

#include <utility>

#include "discovery/TextConversion.h"
#include "discovery/platform/SocketSystem.h"

namespace {

using SocketSystem::Condition;

// The endpoint's own wording for the errors a search meets, by condition: the same on every system,
// whatever number the system gives the condition.
constexpr std::pair<Condition, const char16_t*> Descriptions[] = {
    {Condition::AccessDenied, u"Access denied."},
    {Condition::NotPermitted, u"Access denied."},
    {Condition::TooManyOpenFiles, u"Too many open files."},
    {Condition::MessageTooLong, u"Message too long."},
    {Condition::AddressFamilyNotSupported, u"Address family not supported by protocol family."},
    {Condition::AddressInUse, u"Address already in use."},
    {Condition::AddressNotAvailable, u"Cannot assign requested address."},
    {Condition::NetworkDown, u"Network is down."},
    {Condition::NetworkUnreachable, u"Network is unreachable."},
    {Condition::NoBufferSpace, u"No buffer space available."},
    {Condition::HostUnreachable, u"No route to host."},
};

}  // namespace

std::u16string SocketErrorDescription(int error) {
  for (const auto& [condition, text] : Descriptions)
    if (SocketSystem::ErrorNumber(condition) == error) return text;
  return SocketSystem::SystemErrorDescription(error);
}

std::u16string SocketErrorMessage(int error) {
  const std::string number = std::to_string(error);
  return u"Socket Error # " + FromUtf8(number) + u"\r\n" + SocketErrorDescription(error);
}
