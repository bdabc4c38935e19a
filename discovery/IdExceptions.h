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

#define SEEKWELL_EXCEPTION_KIND(Name, Base)                           \
  class Name : public Base {                                          \
   public:                                                            \
    using Base::Base;                                                 \
    const char* ClassName() const noexcept override { return #Name; } \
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
  // The message is SocketErrorMessage(lastError): "Socket Error # " + number + CR LF + description.
  explicit EIdSocketError(int lastError);
  EIdSocketError(int lastError, std::u16string message);
  const char* ClassName() const noexcept override { return "EIdSocketError"; }
  int LastError() const noexcept { return lastError_; }

 private:
  int lastError_;
};

#undef SEEKWELL_EXCEPTION_KIND

// The messages the endpoint throws its own kinds with.
inline constexpr char16_t CouldNotBindSocketMessage[] =
    u"Could not bind socket. Address and port are already in use.";
inline constexpr char16_t PackageSizeTooBigMessage[] = u"Package Size Too Big.";
inline constexpr char16_t NotAllBytesSentMessage[] = u"Not all bytes sent.";
