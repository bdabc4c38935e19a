#include "IdExceptions.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <cxxabi.h>
#include <dlfcn.h>
#include <memory>
#include <typeinfo>

namespace {

std::uintptr_t ModuleOffset(void* address) {
  const auto raw = reinterpret_cast<std::uintptr_t>(address);
  Dl_info info{};
  if (address != nullptr && dladdr(address, &info) != 0 && info.dli_fbase != nullptr)
    return raw - reinterpret_cast<std::uintptr_t>(info.dli_fbase);
  return raw;
}

}  // namespace

EIdException::EIdException(std::u16string message)
    : message_(std::move(message)),
      utf8_(ToUtf8(message_)),
      codeAddress_(ModuleOffset(__builtin_return_address(0))) {}

EIdSocketError::EIdSocketError(int lastError)
    : EIdSocketError(lastError, SocketErrorMessage(lastError)) {}

EIdSocketError::EIdSocketError(int lastError, std::u16string message)
    : EIdException(std::move(message)), lastError_(lastError) {}

std::u16string SocketErrorDescription(int error) {
  switch (error) {
    case EACCES:
    case EPERM: return u"Access denied.";
    case EMFILE: return u"Too many open files.";
    case EMSGSIZE: return u"Message too long.";
    case EAFNOSUPPORT: return u"Address family not supported by protocol family.";
    case EADDRINUSE: return u"Address already in use.";
    case EADDRNOTAVAIL: return u"Cannot assign requested address.";
    case ENETDOWN: return u"Network is down.";
    case ENETUNREACH: return u"Network is unreachable.";
    case ENOBUFS: return u"No buffer space available.";
    case EHOSTUNREACH: return u"No route to host.";
    default: {
      // Errors outside the table keep the system's own wording.
      char buffer[256];
      const char* text = strerror_r(error, buffer, sizeof buffer);
      return text != nullptr && std::strncmp(text, "Unknown error", 13) != 0
                 ? FromUtf8(text) + u"."
                 : std::u16string();
    }
  }
}

std::u16string SocketErrorMessage(int error) {
  const std::string number = std::to_string(error);
  return u"Socket Error # " + FromUtf8(number) + u"\r\n" + SocketErrorDescription(error);
}

std::string ExceptionKindName(const std::exception& e) {
  if (const auto* id = dynamic_cast<const EIdException*>(&e)) return id->ClassName();
  int status = 0;
  const std::unique_ptr<char, decltype(&std::free)> demangled(
      abi::__cxa_demangle(typeid(e).name(), nullptr, nullptr, &status), &std::free);
  return status == 0 && demangled ? demangled.get() : typeid(e).name();
}

std::string ToUtf8(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char32_t c = text[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
        text[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (text[++i] - 0xDC00);
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = 0xFFFD;
    }
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

std::u16string FromUtf8(std::string_view text) {
  std::u16string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const auto b = static_cast<unsigned char>(text[i]);
    char32_t c = 0xFFFD;
    std::size_t length = 1;
    if (b < 0x80) {
      c = b;
    } else if ((b & 0xE0) == 0xC0) {
      length = 2;
    } else if ((b & 0xF0) == 0xE0) {
      length = 3;
    } else if ((b & 0xF8) == 0xF0) {
      length = 4;
    }
    if (length > 1) {
      if (i + length > text.size()) {
        length = 1;
      } else {
        c = b & (0x7F >> length);
        for (std::size_t k = 1; k < length; ++k) {
          const auto cont = static_cast<unsigned char>(text[i + k]);
          if ((cont & 0xC0) != 0x80) { c = 0xFFFD; length = 1; break; }
          c = (c << 6) | (cont & 0x3F);
        }
      }
    }
    i += length;
    if (c >= 0x10000) {
      c -= 0x10000;
      out += static_cast<char16_t>(0xD800 + (c >> 10));
      out += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
    } else {
      out += static_cast<char16_t>(c);
    }
  }
  return out;
}
