// The scan program on Linux: signals waited for on a thread of their own, the port's
// holder from Linux's /proc, the resolver's reasons as getaddrinfo's own texts, the neighbour
// table over rtnetlink, the send queue's room from SIOCOUTQ.
#include "scan/ScanSystem.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <linux/neighbour.h>
#include <linux/rtnetlink.h>
#include <linux/sockios.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <thread>
#include <tuple>

#include "discovery/platform/linux/Netlink.h"

namespace ScanSystem {

void MarkRunning() noexcept {}

struct InterruptWatch::State {
  std::function<void(int)> interrupted;
  std::atomic<bool> stopping{false};
  sigset_t signals{};
  sigset_t previous{};
  std::thread thread;
};

InterruptWatch::InterruptWatch(std::function<void(int status)> interrupted)
    : state_(std::make_unique<State>()) {
  State& state = *state_;
  state.interrupted = std::move(interrupted);
  sigemptyset(&state.signals);
  sigaddset(&state.signals, SIGINT);
  sigaddset(&state.signals, SIGTERM);
  // SIGUSR2, sent to the watch's thread alone, ends the watch.
  sigaddset(&state.signals, SIGUSR2);
  // Blocked here, so in every thread started from now on: only the watch takes them.
  pthread_sigmask(SIG_BLOCK, &state.signals, &state.previous);
  state.thread = std::thread([&state] {
    bool told = false;
    while (!state.stopping.load()) {
      const int signal = sigwaitinfo(&state.signals, nullptr);
      if (signal < 0 || signal == SIGUSR2) continue;  // look at `stopping` again
      const int status = signal == SIGINT ? InterruptedStatus : TerminatedStatus;
      // The first asks the program to end; a second one ends it at once.
      if (told) _exit(status);
      told = true;
      state.interrupted(status);
    }
  });
}

InterruptWatch::~InterruptWatch() {
  state_->stopping = true;
  pthread_kill(state_->thread.native_handle(), SIGUSR2);
  state_->thread.join();
  pthread_sigmask(SIG_SETMASK, &state_->previous, nullptr);
}

namespace {

// The inodes of the sockets bound to local `port` in one of Linux's socket tables.
void BoundInodes(const char* table, std::uint16_t port, std::set<unsigned long>& inodes) {
  std::ifstream file(table);
  std::string line;
  std::getline(file, line);  // the heading
  while (std::getline(file, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout;
    unsigned long inode = 0;
    if (!(fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >>
          timeout >> inode))
      continue;
    const auto colon = local.rfind(':');
    if (colon == std::string::npos) continue;
    if (std::stoul(local.substr(colon + 1), nullptr, 16) == port && inode != 0)
      inodes.insert(inode);
  }
}

}  // namespace

std::optional<std::string> PortHolder(std::uint16_t port) {
  std::set<unsigned long> inodes;
  try {
    BoundInodes("/proc/net/udp", port, inodes);
    BoundInodes("/proc/net/udp6", port, inodes);
  } catch (const std::exception&) {
    return std::nullopt;  // a table not as expected
  }
  if (inodes.empty()) return std::nullopt;
  DIR* processes = ::opendir("/proc");
  if (processes == nullptr) return std::nullopt;
  std::optional<std::string> holder;
  const std::string self = std::to_string(::getpid());
  while (const dirent* entry = ::readdir(processes)) {
    const std::string pid = entry->d_name;
    if (pid.empty() || pid.find_first_not_of("0123456789") != std::string::npos || pid == self)
      continue;
    const std::string fds = "/proc/" + pid + "/fd";
    DIR* descriptors = ::opendir(fds.c_str());
    if (descriptors == nullptr) continue;  // gone, or another user's
    while (const dirent* fd = ::readdir(descriptors)) {
      char target[64];
      const std::string link = fds + "/" + fd->d_name;
      const ssize_t length = ::readlink(link.c_str(), target, sizeof target - 1);
      if (length <= 0) continue;
      target[length] = '\0';
      unsigned long inode = 0;
      if (std::sscanf(target, "socket:[%lu]", &inode) == 1 && inodes.count(inode) != 0) {
        // The program's file name from its command line; the kernel's own name for it is cut
        // to 15 characters.
        std::string name;
        std::ifstream commandLine("/proc/" + pid + "/cmdline", std::ios::binary);
        std::getline(commandLine, name, '\0');
        name = name.substr(name.find_last_of('/') + 1);
        if (name.empty()) {
          std::ifstream comm("/proc/" + pid + "/comm");
          std::getline(comm, name);
        }
        holder = (name.empty() ? std::string("a program") : name) + " (process " + pid + ")";
        break;
      }
    }
    ::closedir(descriptors);
    if (holder) break;
  }
  ::closedir(processes);
  return holder;
}

std::string ResolverError(int result) {
  return result == EAI_SYSTEM ? std::string(std::strerror(errno)) : ::gai_strerror(result);
}

void PrepareOutput() {}

bool GuardStandardDescriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // The lowest free descriptor is this one.
    const int opened = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    if (opened < 0) return false;
    if (opened != fd) {
      const bool moved = ::dup2(opened, fd) == fd;
      ::close(opened);
      if (!moved) return false;
    }
  }
  return true;
}

bool OutputReaderGone() {
  pollfd output{STDOUT_FILENO, 0, 0};  // no events asked: only an error or a hang-up wakes it
  if (::poll(&output, 1, 0) != 1) return false;
  return (output.revents & (POLLERR | POLLHUP)) != 0;
}

void EndAsBrokenPipe() {
  std::fflush(stderr);
  ::signal(SIGPIPE, SIG_DFL);
  sigset_t pipe;
  sigemptyset(&pipe);
  sigaddset(&pipe, SIGPIPE);
  pthread_sigmask(SIG_UNBLOCK, &pipe, nullptr);
  ::raise(SIGPIPE);
}

std::optional<std::string> ReplaceWhole(const std::string& path, std::string_view contents) {
  // What a newly made file gets: 0666 less the umask, which is read by setting it.
  static const mode_t mode = [] {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return static_cast<mode_t>(0666 & ~mask);
  }();
  // Beside it, hidden, and not ending as it does: a collector that reads "*.prom" skips it.
  const std::size_t slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  std::string temporary = folder + "." + name + ".XXXXXX";
  const int fd = ::mkstemp(temporary.data());
  if (fd < 0) return std::string(std::strerror(errno));
  const auto fail = [&](int error) {
    ::close(fd);
    ::unlink(temporary.c_str());
    return std::optional<std::string>(std::strerror(error));
  };
  if (::fchmod(fd, mode) != 0) return fail(errno);
  for (std::size_t done = 0; done < contents.size();) {
    const ssize_t wrote = ::write(fd, contents.data() + done, contents.size() - done);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) return fail(wrote < 0 ? errno : ENOSPC);
    done += static_cast<std::size_t>(wrote);
  }
  // On the disk before the name points at it, so that a crash leaves the old file or the new.
  if (::fsync(fd) != 0 && errno != EINVAL) return fail(errno);
  if (::close(fd) != 0) {
    const int error = errno;
    ::unlink(temporary.c_str());
    return std::string(std::strerror(error));
  }
  if (::rename(temporary.c_str(), path.c_str()) != 0) {
    const int error = errno;
    ::unlink(temporary.c_str());
    return std::string(std::strerror(error));
  }
  return std::nullopt;
}

// The table as rtnetlink tells it: dumped once (RTM_GETNEIGH), then kept current by the kernel's
// notifications of new, changed and removed entries (the RTNLGRP_NEIGH group), taken at each
// Find(). A notification is queued when the entry changes, so an entry that a reply's arrival
// made (the device asked for this machine's address before sending) is read before that reply.
struct NeighbourTable::State {
  int fd = -1;
  bool dumped = false;
  // (family, address) -> interface index -> hardware address.
  std::map<std::pair<int, std::array<std::uint8_t, 16>>, std::map<unsigned, std::string>> entries;
  // (family, address, interface index) of the entries being resolved now.
  std::set<std::tuple<int, std::array<std::uint8_t, 16>, unsigned>> resolving;

  ~State() {
    if (fd >= 0) ::close(fd);
  }

  bool Open() {
    fd = Netlink::OpenRoute(RTMGRP_NEIGH, true);
    return fd >= 0;
  }

  // Asks for the whole table and reads it to its end (notifications that come meanwhile too).
  bool Dump() {
    entries.clear();
    resolving.clear();
    ndmsg request{};
    request.ndm_family = AF_UNSPEC;
    if (!Netlink::RequestDump(fd, RTM_GETNEIGH, request)) return false;
    for (;;) {
      pollfd wait{fd, POLLIN, 0};
      if (::poll(&wait, 1, 1000) <= 0) return false;
      const int read = Read();
      if (read < 0) return false;
      if (read > 0) return true;
    }
  }

  // Takes what the socket holds: 1 when the dump's end was among it, 0 when the socket ran dry,
  // -1 when it failed (or notifications were lost: the table must be dumped again).
  int Read() {
    const auto take = [this](const nlmsghdr& header) {
      if (header.nlmsg_type == RTM_NEWNEIGH || header.nlmsg_type == RTM_DELNEIGH) Take(header);
    };
    for (;;) {
      switch (Netlink::ReadBatch(fd, MSG_DONTWAIT, take)) {
        case Netlink::Batch::Messages: continue;
        case Netlink::Batch::End: return 1;
        case Netlink::Batch::Nothing: return 0;
        case Netlink::Batch::Error:
        case Netlink::Batch::Failed: return -1;
      }
    }
  }

  void Take(const nlmsghdr& header) {
    const auto* message = static_cast<const ndmsg*>(NLMSG_DATA(&header));
    if (message->ndm_family != AF_INET && message->ndm_family != AF_INET6) return;
    std::array<std::uint8_t, 16> address{};
    bool hasAddress = false;
    std::string mac;
    int left = static_cast<int>(header.nlmsg_len) - static_cast<int>(NLMSG_LENGTH(sizeof *message));
    for (auto* attribute = reinterpret_cast<const rtattr*>(reinterpret_cast<const char*>(message) +
                                                           NLMSG_ALIGN(sizeof *message));
         RTA_OK(attribute, left); attribute = RTA_NEXT(attribute, left)) {
      const auto* data = static_cast<const std::uint8_t*>(RTA_DATA(attribute));
      const std::size_t payload = RTA_PAYLOAD(attribute);
      const std::size_t size = message->ndm_family == AF_INET ? 4 : 16;
      if (attribute->rta_type == NDA_DST && payload == size) {
        std::memcpy(address.data(), data, size);
        hasAddress = true;
      } else if (attribute->rta_type == NDA_LLADDR && payload == 6) {
        static constexpr char Hex[] = "0123456789abcdef";
        bool zero = true;
        for (std::size_t k = 0; k < 6; ++k) {
          if (k > 0) mac += ':';
          mac += Hex[data[k] >> 4];
          mac += Hex[data[k] & 0xF];
          zero = zero && data[k] == 0;
        }
        if (zero) mac.clear();
      }
    }
    if (!hasAddress) return;
    const auto key = std::pair(int{message->ndm_family}, address);
    const unsigned index = static_cast<unsigned>(message->ndm_ifindex);
    if (header.nlmsg_type == RTM_NEWNEIGH && (message->ndm_state & NUD_INCOMPLETE) != 0) {
      resolving.emplace(key.first, key.second, index);
    } else {
      resolving.erase({key.first, key.second, index});
    }
    constexpr unsigned Usable = NUD_REACHABLE | NUD_STALE | NUD_DELAY | NUD_PROBE | NUD_PERMANENT;
    if (header.nlmsg_type == RTM_NEWNEIGH && (message->ndm_state & Usable) != 0 && !mac.empty()) {
      entries[key][index] = mac;
      return;
    }
    const auto known = entries.find(key);
    if (known == entries.end()) return;
    known->second.erase(index);
    if (known->second.empty()) entries.erase(known);
  }
};

NeighbourTable::NeighbourTable() : state_(std::make_unique<State>()) {}

NeighbourTable::~NeighbourTable() = default;

std::optional<NeighbourTable::Entry> NeighbourTable::Find(std::span<const std::uint8_t> address,
                                                          std::uint32_t scope) {
  State& state = *state_;
  if (address.size() != 4 && address.size() != 16) return std::nullopt;
  if (state.fd < 0 && !state.Open()) return std::nullopt;
  if (!state.dumped || state.Read() < 0) state.dumped = state.Dump();
  if (!state.dumped) return std::nullopt;
  std::array<std::uint8_t, 16> bytes{};
  std::memcpy(bytes.data(), address.data(), address.size());
  const auto known = state.entries.find({address.size() == 4 ? AF_INET : AF_INET6, bytes});
  if (known == state.entries.end()) return std::nullopt;
  if (scope != 0) {
    const auto on = known->second.find(scope);
    if (on == known->second.end()) return std::nullopt;
    return Entry{on->second, on->first};
  }
  const auto& [index, mac] = *known->second.begin();
  return Entry{mac, index};
}

bool NeighbourTable::Resolving(std::span<const std::uint8_t> address) {
  State& state = *state_;
  if (address.size() != 4 && address.size() != 16) return false;
  if (state.fd < 0 && !state.Open()) return false;
  if (!state.dumped || state.Read() < 0) state.dumped = state.Dump();
  if (!state.dumped) return false;
  std::array<std::uint8_t, 16> bytes{};
  std::memcpy(bytes.data(), address.data(), address.size());
  const int family = address.size() == 4 ? AF_INET : AF_INET6;
  const auto at = state.resolving.lower_bound({family, bytes, 0});
  return at != state.resolving.end() && std::get<0>(*at) == family && std::get<1>(*at) == bytes;
}

std::string ZoneOf(unsigned index) {
  char name[IF_NAMESIZE] = {};
  return ::if_indextoname(index, name) != nullptr ? std::string(name) : std::string();
}

void PrepareSending(TNativeSocket socket, int bytes) {
  ::setsockopt(socket, SOL_SOCKET, SO_SNDBUF, &bytes, sizeof bytes);  // best effort
}

bool SendRoom(TNativeSocket socket, unsigned datagrams) {
  // A send waits only while the queue's bytes (each datagram counted with the kernel's share for
  // it, some 830 bytes for a probe) have reached the queue's size: the first datagram needs the
  // queue below its size, each further one room for the one before it (at most 1.5 KiB).
  int size = 0;
  socklen_t length = sizeof size;
  int queued = 0;
  if (::getsockopt(socket, SOL_SOCKET, SO_SNDBUF, &size, &length) != 0 ||
      ::ioctl(socket, SIOCOUTQ, &queued) != 0)
    return true;  // nothing to go by: send, as before
  const long before = datagrams > 0 ? 1536L * (datagrams - 1) : 0;
  return static_cast<long>(queued) + before < static_cast<long>(size);
}

}  // namespace ScanSystem
