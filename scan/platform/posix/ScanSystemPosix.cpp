// The scan program on POSIX systems: signals waited for on a thread of their own, the port's
// holder from Linux's /proc, the resolver's reasons as getaddrinfo's own texts.
#include "scan/ScanSystem.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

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

}  // namespace ScanSystem
