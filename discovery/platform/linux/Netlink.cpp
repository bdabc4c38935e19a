/*
 * Fetches kernel tables over netlink: one request goes out, and the answer returns as datagrams
 * holding one or more messages. The caller opens a socket, requests the dump, calls ReadBatch
 * until it returns something other than Messages, then closes the descriptor.
 */
#include "discovery/platform/linux/Netlink.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace Netlink {

int OpenRoute(unsigned groups, bool nonBlocking) {
  const int fd = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | (nonBlocking ? SOCK_NONBLOCK : 0),
                          NETLINK_ROUTE);
  // Without groups no bind is needed: the kernel assigns an address at the first send.
  if (fd < 0 || groups == 0) return fd;
  sockaddr_nl local{};
  local.nl_family = AF_NETLINK;
  local.nl_groups = groups;
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

bool RequestDump(int fd, std::uint16_t type, const void* message, std::size_t size) {
  // The header, then the message, as the kernel aligns them.
  alignas(nlmsghdr) char request[NLMSG_SPACE(64)] = {};
  // At most 64 bytes fit: a 12-byte rtmsg gives nlmsg_len 16 + 12 = 28, while 65 bytes would need
  // 84 of the 80 available.
  if (NLMSG_SPACE(size) > sizeof request) return false;
  auto* header = reinterpret_cast<nlmsghdr*>(request);
  header->nlmsg_len = NLMSG_LENGTH(size);
  header->nlmsg_type = type;
  header->nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
  header->nlmsg_seq = 1;
  std::memcpy(NLMSG_DATA(header), message, size);
  // nl_pid stays 0, which addresses the kernel.
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  return ::sendto(fd, request, header->nlmsg_len, 0, reinterpret_cast<const sockaddr*>(&kernel),
                  sizeof kernel) >= 0;
}

Batch ReadBatch(int fd, int flags, const std::function<void(const nlmsghdr& message)>& take) {
  alignas(nlmsghdr) char buffer[32768];
  ssize_t length;
  do {
    length = ::recv(fd, buffer, sizeof buffer, flags);
  } while (length < 0 && errno == EINTR);
  if (length < 0) return errno == EAGAIN || errno == EWOULDBLOCK ? Batch::Nothing : Batch::Failed;
  if (length == 0) return Batch::Nothing;
  int left = static_cast<int>(length);
  for (auto* header = reinterpret_cast<nlmsghdr*>(buffer); NLMSG_OK(header, left);
       header = NLMSG_NEXT(header, left)) {
    // Messages taken earlier from this datagram stay with the caller, whichever result ends it.
    if (header->nlmsg_type == NLMSG_DONE) return Batch::End;
    if (header->nlmsg_type == NLMSG_ERROR) return Batch::Error;
    take(*header);
  }
  return Batch::Messages;
}

}  // namespace Netlink
