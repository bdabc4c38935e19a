#include "scan/Output.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace scan {

CheckedStream::CheckedStream(std::FILE* stream, std::string name)
    : stream_(stream), name_(std::move(name)) {}

void CheckedStream::Fail(int error) {
  if (Failed()) return;
  readerGone_ = error == EPIPE;
  failure_ = "cannot write to " + name_ + ": " +
             (error != 0 ? std::string(std::strerror(error)) : std::string("an unknown error"));
}

bool CheckedStream::Write(std::string_view text) {
  if (Failed() || closed_) return false;
  errno = 0;
  if (!text.empty() && std::fwrite(text.data(), 1, text.size(), stream_) != text.size()) {
    Fail(errno);
    return false;
  }
  if (std::fflush(stream_) != 0) {
    Fail(errno);
    return false;
  }
  return true;
}

bool CheckedStream::Close() {
  if (closed_) return !Failed();
  closed_ = true;
  errno = 0;
  const bool flushed = std::fflush(stream_) == 0;
  const int flushError = errno;
  errno = 0;
  const bool closedWell = std::fclose(stream_) == 0;
  if (!flushed) {
    Fail(flushError);
  } else if (!closedWell) {
    Fail(errno);
  }
  return !Failed();
}

}  // namespace scan
