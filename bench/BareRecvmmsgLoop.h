// The yardstick of the receiving benchmarks: a bare receiver, one thread in a loop of blocking
// recvmmsg() (MSG_WAITFORONE, 64 slots of 8193 bytes, where the endpoint's listener takes up to
// 128) on a socket it is given, doing nothing with what it takes but counting it. With a hand-over,
// each receive's datagrams go to a second thread that sleeps until then, woken through a condition
// variable: the least that any receiver which gives its datagrams to another thread costs (one
// wake-up per receive, taken by a thread that slept). Linux only.
#pragma once

#include <sys/socket.h>
#include <sys/types.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace bench {

class BareRecvmmsgLoop {
 public:
  static constexpr unsigned Slots = 64;
  static constexpr std::size_t SlotBytes = 8192 + 1;

  // Takes `fd` (a bound datagram socket; -1: nothing runs) and closes it at the end.
  explicit BareRecvmmsgLoop(int fd, bool handOver = false) : fd_(fd), handOver_(handOver) {
    if (fd_ < 0) return;
    if (handOver_) {
      taker_ = std::thread([this] { Take(); });
      while (takerTid_.load() == 0) std::this_thread::yield();
    }
    thread_ = std::thread([this] { Run(); });
    while (tid_.load() == 0) std::this_thread::yield();
  }
  ~BareRecvmmsgLoop() {
    if (fd_ < 0) return;
    ::shutdown(fd_, SHUT_RDWR);  // ends the blocking receive
    thread_.join();
    if (handOver_) {
      {
        std::lock_guard lock(mutex_);
        ended_ = true;
      }
      woken_.notify_one();
      taker_.join();
    }
    ::close(fd_);
  }
  BareRecvmmsgLoop(const BareRecvmmsgLoop&) = delete;
  BareRecvmmsgLoop& operator=(const BareRecvmmsgLoop&) = delete;

  bool Ok() const { return fd_ >= 0; }
  int Socket() const { return fd_; }
  // Datagrams taken (with a hand-over: by the second thread) so far; any thread.
  std::int64_t Taken() const { return taken_.load(std::memory_order_relaxed); }
  // The receiving thread, and with a hand-over the thread it wakes.
  std::vector<pid_t> Threads() const {
    if (handOver_) return {tid_.load(), takerTid_.load()};
    return {tid_.load()};
  }

 private:
  void Run() {
    tid_ = static_cast<pid_t>(::gettid());
    std::vector<std::uint8_t> bytes(Slots * SlotBytes);
    std::array<iovec, Slots> parts{};
    std::array<sockaddr_storage, Slots> from{};
    std::array<mmsghdr, Slots> headers{};
    for (unsigned i = 0; i < Slots; ++i) {
      parts[i] = iovec{bytes.data() + i * SlotBytes, SlotBytes};
      headers[i].msg_hdr.msg_name = &from[i];
      headers[i].msg_hdr.msg_iov = &parts[i];
      headers[i].msg_hdr.msg_iovlen = 1;
    }
    for (;;) {
      for (unsigned i = 0; i < Slots; ++i) headers[i].msg_hdr.msg_namelen = sizeof from[i];
      const int n = ::recvmmsg(fd_, headers.data(), Slots, MSG_WAITFORONE, nullptr);
      if (n < 0) {
        if (errno == EINTR) continue;
        return;
      }
      int datagrams = 0;
      bool shut = false;
      for (int i = 0; i < n; ++i) {
        // No sender: the socket shut for reading by the destructor.
        if (headers[i].msg_len == 0 && headers[i].msg_hdr.msg_namelen == 0) {
          shut = true;
          break;
        }
        // Read, as any receiver reads what it took.
        sink_.store(bytes[i * SlotBytes], std::memory_order_relaxed);
        ++datagrams;
      }
      if (!handOver_) {
        taken_.fetch_add(datagrams, std::memory_order_relaxed);
      } else if (datagrams > 0) {
        bool wake;
        {
          std::lock_guard lock(mutex_);
          wake = handed_ == 0;
          handed_ += datagrams;
        }
        if (wake) woken_.notify_one();
      }
      if (shut || n == 0) return;
    }
  }

  // The second thread: sleeps until datagrams are handed to it, then counts them taken.
  void Take() {
    takerTid_ = static_cast<pid_t>(::gettid());
    std::unique_lock lock(mutex_);
    for (;;) {
      woken_.wait(lock, [this] { return handed_ != 0 || ended_; });
      if (handed_ == 0) return;
      taken_.fetch_add(std::exchange(handed_, 0), std::memory_order_relaxed);
    }
  }

  const int fd_;
  const bool handOver_;
  std::atomic<std::int64_t> taken_{0};
  std::atomic<std::uint8_t> sink_{0};
  std::atomic<pid_t> tid_{0};
  std::atomic<pid_t> takerTid_{0};
  std::mutex mutex_;
  std::condition_variable woken_;
  std::int64_t handed_ = 0;  // under mutex_
  bool ended_ = false;       // under mutex_
  std::thread thread_;
  std::thread taker_;
};

}  // namespace bench
