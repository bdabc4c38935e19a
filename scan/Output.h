// Where hadrel-seekwell-scan's records go, checked: a stream whose every write and whose close are
// looked at (standard output: a full disk, a closed pipe).
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

#include "scan/ScanRecords.h"

namespace scan {

// A stdio stream written through, each piece at once. The first failure is kept, with the
// system's reason, and the stream takes nothing after it.
class CheckedStream {
 public:
  // `name` says what the stream is in a message ("standard output").
  CheckedStream(std::FILE* stream, std::string name);

  // Writes `text` whole and flushes it; false once a write has failed.
  bool Write(std::string_view text);
  // Flushes and closes the stream, the last place a failure can show (some file systems report
  // one only there); false when it or an earlier write failed. Only the first call closes.
  bool Close();

  bool Failed() const { return !failure_.empty(); }
  // The failure was that nobody reads any more (a closed pipe: EPIPE).
  bool ReaderGone() const { return readerGone_; }
  // "cannot write to standard output: No space left on device"; empty while nothing failed.
  const std::string& Failure() const { return failure_; }

 private:
  void Fail(int error);

  std::FILE* stream_;
  std::string name_;
  bool closed_ = false;
  bool readerGone_ = false;
  std::string failure_;
};

}  // namespace scan
