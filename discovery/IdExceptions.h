// Failure kinds of the discovery endpoint. Each carries a UTF-16 message and names its own kind,
// since the start-up failure box shows the kind by name.
#pragma once

#include <cstdint>
#include <exception>
#include <string>

class EIdException : public std::exception {
 public:
  explicit EIdException(std::u16string message);

  const std::u16string& Message() const noexcept { return message_; }
  // The kind's name, e.g. "EIdSocketError".
  virtual const char* ClassName() const noexcept { return "EIdException"; }
  // Where the failure was raised: the code address of the throwing function's caller frame, as an
  // offset into the module that holds it (stable between runs of the same binary).
  std::uintptr_t CodeAddress() const noexcept { return codeAddress_; }
  // UTF-8 form of the message.
  const char* what() const noexcept override { return utf8_.c_str(); }

 private:
  std::u16string message_;
  std::string utf8_;
  std::uintptr_t codeAddress_ = 0;
};

#define SEEKWELL_EXCEPTION_KIND(Name, Base)                                    \
  class Name : public Base {                                                   \
   public:                                                                     \
    using Base::Base;                                                          \
    const char* ClassName() const noexcept override { return #Name; }          \
  }

SEEKWELL_EXCEPTION_KIND(EIdSocketHandleError, EIdException);
// The system's socket library cannot be loaded or started (Windows Sockets).
SEEKWELL_EXCEPTION_KIND(EIdStackInitializationFailed, EIdException);
// Binding the discovery port failed, whatever the reason.
SEEKWELL_EXCEPTION_KIND(EIdCouldNotBindSocket, EIdSocketHandleError);
SEEKWELL_EXCEPTION_KIND(EIdPackageSizeTooBig, EIdSocketHandleError);
SEEKWELL_EXCEPTION_KIND(EIdNotAllBytesSent, EIdSocketHandleError);

// A failure reported by the operating system, with its error number.
class EIdSocketError : public EIdException {
 public:
  // Builds "Socket Error # " + number + CR LF + description.
  explicit EIdSocketError(int lastError);
  EIdSocketError(int lastError, std::u16string message);
  const char* ClassName() const noexcept override { return "EIdSocketError"; }
  int LastError() const noexcept { return lastError_; }

 private:
  int lastError_;
};

#undef SEEKWELL_EXCEPTION_KIND

inline constexpr char16_t CouldNotBindSocketMessage[] =
    u"Could not bind socket. Address and port are already in use.";
inline constexpr char16_t PackageSizeTooBigMessage[] = u"Package Size Too Big.";
inline constexpr char16_t NotAllBytesSentMessage[] = u"Not all bytes sent.";

// The description of an operating-system error number, as the "Socket Error # " message shows it:
// the endpoint's own wording for the errors a search meets, else the system's, else empty.
std::u16string SocketErrorDescription(int error);
// "Socket Error # " + error + CR LF + description.
std::u16string SocketErrorMessage(int error);

// What a caught failure says about itself. The listener's error event and the program's error
// display both read a failure through this one function, so both name it alike.
struct TFailureFacts {
  // ClassName() for the endpoint's own kinds, the demangled type (e.g. "std::runtime_error") for
  // any other standard exception, NonStandardFailureKind for anything else thrown.
  std::string kind;
  std::u16string message;       // Message(), what() read as UTF-8, or empty for a non-standard one
  std::uintptr_t address = 0;   // CodeAddress() for the endpoint's own kinds, else 0 (unknown)
  std::exception_ptr inner;     // the failure it wraps (std::nested_exception), or none
};

// The kind of a thrown object that is no std::exception: it has no class name of its own, so it
// takes the name of the most general kind of failure, the one every named kind refines.
inline constexpr char NonStandardFailureKind[] = "Exception";

// Reads kind, message, address and wrapped failure of `failure`; all empty for none.
TFailureFacts InspectFailure(const std::exception_ptr& failure);
