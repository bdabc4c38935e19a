#include "simulator/Simulator.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <sstream>
#include <thread>

#include "discovery/UdpServer.h"
#include "discovery/platform/posix/PosixAddress.h"  // WildcardAddress

namespace simulator {

namespace {

constexpr std::size_t ReceiveBufferSize = 65536;

// The endpoint's socket address of the family, with the address itself filled in.
socklen_t ToSockaddr(const IpAddress& address, std::uint16_t port, sockaddr_storage& storage) {
  const socklen_t length = WildcardAddress(address.family, port, storage);
  if (address.family == AF_INET6) {
    std::memcpy(&reinterpret_cast<sockaddr_in6&>(storage).sin6_addr, address.bytes.data(), 16);
    reinterpret_cast<sockaddr_in6&>(storage).sin6_scope_id = address.scope;
  } else {
    std::memcpy(&reinterpret_cast<sockaddr_in&>(storage).sin_addr, address.bytes.data(), 4);
  }
  return length;
}

Endpoint FromSockaddr(const sockaddr_storage& storage) {
  Endpoint endpoint;
  if (storage.ss_family == AF_INET6) {
    const auto& sa = reinterpret_cast<const sockaddr_in6&>(storage);
    endpoint.address.family = AF_INET6;
    std::memcpy(endpoint.address.bytes.data(), &sa.sin6_addr, 16);
    // A link-local sender keeps its zone, so that the answer goes back out of the same link.
    if (IN6_IS_ADDR_LINKLOCAL(&sa.sin6_addr)) endpoint.address.scope = sa.sin6_scope_id;
    endpoint.port = ntohs(sa.sin6_port);
  } else {
    const auto& sa = reinterpret_cast<const sockaddr_in&>(storage);
    endpoint.address.family = AF_INET;
    std::memcpy(endpoint.address.bytes.data(), &sa.sin_addr, 4);
    endpoint.port = ntohs(sa.sin_port);
  }
  return endpoint;
}

std::string KindName(DeviceKind kind) {
  return kind == DeviceKind::VoiceController ? "voice controller" : "touch panel";
}

std::string FamilyWildcard(int family) { return family == AF_INET6 ? "[::]" : "0.0.0.0"; }

// Makes room for one descriptor per device where the soft limit is lower than that.
void RaiseDescriptorLimit(std::size_t needed) {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= needed) return;
  limit.rlim_cur = std::min<rlim_t>(limit.rlim_max, needed);
  ::setrlimit(RLIMIT_NOFILE, &limit);
}

}  // namespace

Simulator::Simulator(Options options, std::ostream& log, std::ostream& errors)
    : options_(std::move(options)), log_(log), errors_(errors) {
  random_.seed(options_.seed ? *options_.seed : std::random_device{}());
}

Simulator::~Simulator() {
  for (const auto& socket : sockets_) ::close(socket.fd);
  if (signalFd_ >= 0) ::close(signalFd_);
}

void Simulator::Log(const std::string& line) {
  if (options_.quiet) return;
  log_ << line << std::endl;  // flushed: scripts wait for "ready"
}

void Simulator::Error(const std::string& line) {
  errors_ << "hadrel-seekwell-simulator: " << line << std::endl;
}

bool Simulator::OpenDeviceSocket(std::size_t index) {
  const Device& device = options_.devices[index];
  const int fd = ::socket(device.address.family, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    Error("cannot create a socket for device " + device.address.Text() + ": " +
          std::strerror(errno));
    return false;
  }
  sockets_.push_back({fd, device.address.family, index});
  deviceFds_[index] = fd;
  const int on = 1;
  if (device.address.family == AF_INET6)
    ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
  // Several simulators, and a device socket beside the wildcard listener, may share the port.
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  ::setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
  sockaddr_storage sa{};
  const socklen_t length = ToSockaddr(device.address, options_.sourcePort, sa);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&sa), length) != 0) {
    const int error = errno;
    Endpoint where{device.address, options_.sourcePort};
    Error("cannot bind device " + where.Text() + ": " + std::strerror(error) +
          (error == EADDRNOTAVAIL ? " (the address must be local to this host)" : ""));
    return false;
  }
  return true;
}

bool Simulator::OpenListener(int family) {
  const int fd = ::socket(family, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    Error("cannot create a socket to listen on " + FamilyWildcard(family) + ": " +
          std::strerror(errno));
    return false;
  }
  sockets_.push_back({fd, family, SIZE_MAX});
  const int on = 1;
  if (family == AF_INET6) ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_storage sa{};
  const socklen_t length = WildcardAddress(family, options_.listenPort, sa);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&sa), length) != 0) {
    Error("cannot listen on " + Endpoint{IpAddress::Wildcard(family), options_.listenPort}.Text() +
          ": " + std::strerror(errno) +
          " (is Hadrel-Seekwell running on this host? run the simulator on another one)");
    return false;
  }
  return true;
}

bool Simulator::OpenSockets() {
  RaiseDescriptorLimit(options_.devices.size() + 64);
  deviceFds_.assign(options_.devices.size(), -1);
  for (std::size_t i = 0; i < options_.devices.size(); ++i) {
    if (!OpenDeviceSocket(i)) return false;
  }
  if (options_.target) return true;  // nothing to listen for
  bool ipv6Devices = false;
  for (const auto& device : options_.devices) ipv6Devices |= device.address.family == AF_INET6;
  if (!OpenListener(AF_INET)) return false;
  if (ipv6Devices && !OpenListener(AF_INET6)) return false;
  return true;
}

bool Simulator::Interrupted() {
  if (interrupted_) return true;
  signalfd_siginfo info{};
  while (::read(signalFd_, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
    interrupted_ = true;
  }
  return interrupted_;
}

std::vector<Simulator::FloodEntry> Simulator::Answerers(const Socket& socket, const Bytes& data,
                                                        const Endpoint& sender) const {
  std::vector<FloodEntry> answerers;
  const std::uint16_t port = options_.replyToSourcePort ? sender.port : options_.replyPort;
  auto consider = [&](std::size_t index) {
    const Device& device = options_.devices[index];
    if (!Answers(device, data)) return;
    if (device.address.family == sender.address.family) {
      answerers.push_back({index, 0, Endpoint{sender.address, port}});
    } else if (device.address.family == AF_INET6 && options_.ipv6Peer) {
      answerers.push_back({index, 0, Endpoint{*options_.ipv6Peer, port}});
    }
  };
  if (socket.device != SIZE_MAX) {
    consider(socket.device);  // sent to this device's own address and port: only it answers
  } else {
    for (std::size_t i = 0; i < options_.devices.size(); ++i) consider(i);
  }
  return answerers;
}

void Simulator::Schedule(const std::vector<FloodEntry>& answerers, Clock::time_point now) {
  for (const auto& answerer : answerers) {
    std::uint64_t delay = options_.delayMs;
    if (options_.jitterMs > 0)
      delay += std::uniform_int_distribution<std::uint64_t>(0, options_.jitterMs)(random_);
    const auto start = now + std::chrono::milliseconds(delay);
    for (std::uint32_t copy = 0; copy < options_.repeat; ++copy) {
      const auto when =
          start + std::chrono::milliseconds(std::uint64_t{copy} * options_.intervalMs);
      const auto& datagrams = options_.devices[answerer.device].datagrams;
      for (std::size_t d = 0; d < datagrams.size(); ++d) {
        pending_.push({when, sequence_++, answerer.device, d, answerer.destination});
      }
    }
  }
}

void Simulator::Receive(const Socket& socket) {
  static Bytes buffer(ReceiveBufferSize);
  for (;;) {
    sockaddr_storage from{};
    socklen_t fromLength = sizeof from;
    const ssize_t n = ::recvfrom(socket.fd, buffer.data(), buffer.size(), 0,
                                 reinterpret_cast<sockaddr*>(&from), &fromLength);
    if (n < 0) {
      if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
        Error(std::string("receive failed: ") + std::strerror(errno));
      }
      return;
    }
    const Bytes data(buffer.begin(), buffer.begin() + n);
    const Endpoint sender = FromSockaddr(from);
    const bool limitReached = options_.maxProbes != 0 && probesAnswered_ >= options_.maxProbes;
    const bool flooding = options_.mode == Mode::Flood && !floodEntries_.empty();
    std::vector<FloodEntry> answerers;
    if (!limitReached && !flooding) answerers = Answerers(socket, data, sender);

    std::ostringstream line;
    line << "probe: " << n << " bytes \"" << Printable(data) << "\" from " << sender.Text()
         << " to "
         << (socket.device == SIZE_MAX ? FamilyWildcard(socket.family)
                                       : options_.devices[socket.device].address.Text());
    if (answerers.empty()) {
      line << (limitReached || flooding ? ", ignored: no more answers" : ", no device answers it");
    } else {
      line << ", answered by " << answerers.size()
           << (answerers.size() == 1 ? " device" : " devices");
    }
    Log(line.str());
    if (answerers.empty()) continue;

    ++probesAnswered_;
    if (options_.mode == Mode::Flood) {
      for (const auto& answerer : answerers) {
        for (std::size_t d = 0; d < options_.devices[answerer.device].datagrams.size(); ++d) {
          floodEntries_.push_back({answerer.device, d, answerer.destination});
        }
      }
      return;
    }
    Schedule(answerers, Clock::now());
  }
}

bool Simulator::SendOne(std::size_t device, const Bytes& datagram, const Endpoint& destination,
                        bool logIt) {
  sockaddr_storage sa{};
  const socklen_t length = ToSockaddr(destination.address, destination.port, sa);
  const int fd = deviceFds_[device];
  for (int attempt = 0;; ++attempt) {
    const ssize_t n =
        ::sendto(fd, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&sa), length);
    if (n == static_cast<ssize_t>(datagram.size())) break;
    if (n >= 0) {
      Error("sent only " + std::to_string(n) + " of " + std::to_string(datagram.size()) +
            " bytes to " + destination.Text());
      return false;
    }
    // A full send queue drains within moments on a local network; wait for it, but not forever.
    if ((errno == EAGAIN || errno == EWOULDBLOCK || errno == ENOBUFS || errno == EINTR) &&
        attempt < 2000) {
      pollfd p{fd, POLLOUT, 0};
      ::poll(&p, 1, 1);
      continue;
    }
    Error("cannot send " + std::to_string(datagram.size()) + " bytes from " +
          options_.devices[device].address.Text() + " to " + destination.Text() + ": " +
          std::strerror(errno));
    return false;
  }
  ++datagramsSent_;
  if (logIt && !options_.quiet) {
    sockaddr_storage local{};
    socklen_t localLength = sizeof local;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &localLength);
    std::ostringstream line;
    line << "sent: " << datagram.size() << " bytes from " << FromSockaddr(local).Text() << " to "
         << destination.Text() << " \"" << Printable(datagram) << "\"";
    Log(line.str());
  }
  return true;
}

bool Simulator::SendDue(Clock::time_point now) {
  bool ok = true;
  while (!pending_.empty() && pending_.top().when <= now) {
    const Pending next = pending_.top();
    pending_.pop();
    ok &= SendOne(next.device, options_.devices[next.device].datagrams[next.datagram],
                  next.destination, true);
  }
  return ok;
}

int Simulator::RunFlood(const std::vector<FloodEntry>& entries) {
  const auto start = Clock::now();
  const auto end = start + std::chrono::duration_cast<Clock::duration>(
                               std::chrono::duration<double>(options_.floodSeconds));
  const auto timeout = options_.timeoutSeconds > 0
                           ? start + std::chrono::duration_cast<Clock::duration>(
                                         std::chrono::duration<double>(options_.timeoutSeconds))
                           : Clock::time_point::max();
  const std::uint64_t before = datagramsSent_;
  std::string reason = "count limit";
  std::uint64_t k = 0;
  for (; k < options_.floodCount; ++k) {
    if (k % 64 == 0 || options_.floodRate != 0) {
      const auto now = Clock::now();
      if (now >= end) {
        reason = "time limit";
        break;
      }
      if (now >= timeout) {
        reason = "time-out";
        break;
      }
      if (Interrupted()) {
        reason = "signal";
        break;
      }
      if (options_.floodRate != 0) {
        const auto due =
            start + std::chrono::duration_cast<Clock::duration>(
                        std::chrono::duration<double>(static_cast<double>(k) / options_.floodRate));
        if (due > now) {
          std::this_thread::sleep_until(std::min({due, end, timeout}));
          --k;  // look at the clocks again before this datagram
          continue;
        }
      }
    }
    const FloodEntry& entry = entries[k % entries.size()];
    if (!SendOne(entry.device, options_.devices[entry.device].datagrams[entry.datagram],
                 entry.destination, false)) {
      sendFailed_ = true;
      reason = "send failure";
      break;
    }
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  std::ostringstream line;
  line << "done: flood sent " << (datagramsSent_ - before) << " datagrams to ";
  std::vector<std::string> targets;
  for (const auto& entry : entries) {
    const auto text = entry.destination.Text();
    if (std::find(targets.begin(), targets.end(), text) == targets.end()) targets.push_back(text);
  }
  for (std::size_t i = 0; i < targets.size(); ++i) line << (i ? ", " : "") << targets[i];
  line.setf(std::ios::fixed);
  line.precision(3);
  line << " in " << seconds << " s, stopped by the " << reason;
  Log(line.str());
  return sendFailed_ ? 1 : 0;
}

int Simulator::RunLoop() {
  const auto start = Clock::now();
  const auto deadline = options_.timeoutSeconds > 0
                            ? start + std::chrono::duration_cast<Clock::duration>(
                                          std::chrono::duration<double>(options_.timeoutSeconds))
                            : Clock::time_point::max();
  std::string reason;
  for (;;) {
    const auto now = Clock::now();
    if (!SendDue(now)) sendFailed_ = true;
    if (options_.mode == Mode::Send && pending_.empty()) {
      reason = "all sent";
      break;
    }
    if (options_.mode == Mode::Flood && !floodEntries_.empty()) return RunFlood(floodEntries_);
    if (options_.maxProbes != 0 && probesAnswered_ >= options_.maxProbes && pending_.empty()) {
      reason = std::to_string(probesAnswered_) + (probesAnswered_ == 1 ? " probe" : " probes") +
               " answered";
      break;
    }
    if (now >= deadline) {
      reason = "time-out";
      break;
    }
    if (Interrupted()) {
      reason = "signal";
      break;
    }

    auto wake = deadline;
    if (!pending_.empty()) wake = std::min(wake, pending_.top().when);
    int timeoutMs = -1;
    if (wake != Clock::time_point::max()) {
      const auto ms = std::chrono::ceil<std::chrono::milliseconds>(wake - now).count();
      timeoutMs = static_cast<int>(std::clamp<long long>(ms, 0, 60'000));
    }
    std::vector<pollfd> fds;
    fds.push_back({signalFd_, POLLIN, 0});
    const bool listening = options_.mode != Mode::Send;
    if (listening) {
      for (const auto& socket : sockets_) fds.push_back({socket.fd, POLLIN, 0});
    }
    const int ready = ::poll(fds.data(), fds.size(), timeoutMs);
    if (ready < 0 && errno != EINTR) {
      Error(std::string("poll failed: ") + std::strerror(errno));
      return 1;
    }
    if (ready <= 0 || !listening) continue;
    for (std::size_t i = 1; i < fds.size(); ++i) {
      if (fds[i].revents & (POLLIN | POLLERR)) Receive(sockets_[i - 1]);
    }
  }
  std::ostringstream line;
  line << "done: answered " << probesAnswered_ << (probesAnswered_ == 1 ? " probe" : " probes")
       << ", sent " << datagramsSent_ << (datagramsSent_ == 1 ? " datagram" : " datagrams") << " ("
       << reason << ")";
  Log(line.str());
  return sendFailed_ && options_.mode == Mode::Send ? 1 : 0;
}

int Simulator::Run() {
  sigset_t mask;
  sigemptyset(&mask);
  sigaddset(&mask, SIGINT);
  sigaddset(&mask, SIGTERM);
  sigaddset(&mask, SIGHUP);
  ::sigprocmask(SIG_BLOCK, &mask, nullptr);
  signalFd_ = ::signalfd(-1, &mask, SFD_NONBLOCK | SFD_CLOEXEC);
  if (signalFd_ < 0) {
    Error(std::string("signalfd failed: ") + std::strerror(errno));
    return 1;
  }
  if (!OpenSockets()) return 1;

  std::ostringstream line;
  line << "ready: " << options_.devices.size()
       << (options_.devices.size() == 1 ? " device" : " devices");
  for (std::size_t i = 0; i < options_.devices.size() && i < 8; ++i) {
    const Device& device = options_.devices[i];
    line << (i ? "; " : " (") << KindName(device.kind) << " " << device.address.Text();
  }
  if (options_.devices.size() > 8) line << "; ...";
  line << ")";
  if (options_.target) {
    line << ", sending to " << options_.target->Text();
  } else {
    line << ", listening on";
    for (const auto& socket : sockets_) {
      if (socket.device == SIZE_MAX)
        line << " " << Endpoint{IpAddress::Wildcard(socket.family), options_.listenPort}.Text();
    }
  }
  Log(line.str());

  if (options_.target) {
    std::vector<FloodEntry> entries;
    for (std::size_t i = 0; i < options_.devices.size(); ++i) {
      if (options_.mode == Mode::Flood) {
        for (std::size_t d = 0; d < options_.devices[i].datagrams.size(); ++d)
          entries.push_back({i, d, *options_.target});
      } else {
        entries.push_back({i, 0, *options_.target});
      }
    }
    if (options_.mode == Mode::Flood) return RunFlood(entries);
    Schedule(entries, Clock::now());
  }
  return RunLoop();
}

}  // namespace simulator
