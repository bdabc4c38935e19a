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

void Inventory::Note(const Record& record) {
  const std::string key = record.mac ? "mac " + *record.mac : StandardAddress(record.reply.peerIP);
  if (record.event == Event::Lost) {
    devices_.erase(key);
  } else {
    devices_.insert_or_assign(key, record);
  }
}

std::vector<Record> Inventory::Devices() const {
  std::vector<Record> devices;
  devices.reserve(devices_.size());
  for (const auto& [key, record] : devices_) devices.push_back(record);
  std::stable_sort(devices.begin(), devices.end(), [](const Record& a, const Record& b) {
    return AddressLess(a.reply.peerIP, b.reply.peerIP);
  });
  return devices;
}

}  // namespace scan
