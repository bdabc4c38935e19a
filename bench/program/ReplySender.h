// Many devices played from inside the program's own process: replies to the discovery port of
// 192.0.2.1 from the local addresses of a private network namespace (tools/lan/netns-run makes
// 192.0.2.0/24 local; a benchmark may make more ranges local).
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "discovery/Address.h"
#include "discovery/UdpServer.h"

namespace bench {

inline constexpr char Reply[] = "Here I am\nPN 1.0.4\n";
inline constexpr std::size_t ReplySize = sizeof Reply - 1;

// `offset` added to the IPv4 address `base`, in network order.
inline in_addr_t Address(const char* base, std::uint32_t offset) {
  return htonl(ParseIpv4(base).value_or(0) + offset);
}

// Datagrams the kernel has dropped so far at the UDP sockets of this network namespace bound to
// local `port` (the last column of /proc/net/udp and /proc/net/udp6): a full receive queue.
inline long KernelDrops(std::uint16_t port) {
  char local[8];
  std::snprintf(local, sizeof local, ":%04X", unsigned(port));
  long drops = 0;
  for (const char* table : {"/proc/net/udp", "/proc/net/udp6"}) {
    std::ifstream in(table);
    std::string line;
    std::getline(in, line);  // the heading
    while (std::getline(in, line)) {
      std::istringstream fields(line);
      std::string slot, address, field;
      fields >> slot >> address;
      if (address.size() < 5 || address.compare(address.size() - 5, 5, local) != 0) continue;
      std::string last;
      while (fields >> field) last = field;
      drops += std::atol(last.c_str());
    }
  }
  return drops;
}

// One socket that sends each datagram to 192.0.2.1, the discovery port, from a chosen local address
// (IP_PKTINFO).
class Sender {
 public:
  Sender() {
    fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    to_.sin_family = AF_INET;
    to_.sin_port = htons(DiscoveryPort);
    to_.sin_addr.s_addr = Address("192.0.2.1", 0);
  }
  ~Sender() {
    if (fd_ >= 0) ::close(fd_);
  }
  Sender(const Sender&) = delete;
  Sender& operator=(const Sender&) = delete;

  bool Send(in_addr_t from, const char* data = Reply, std::size_t size = ReplySize) {
    iovec io{const_cast<char*>(data), size};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(in_pktinfo))] = {};
    msghdr message{};
    message.msg_name = &to_;
    message.msg_namelen = sizeof to_;
    message.msg_iov = &io;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    cmsghdr* c = CMSG_FIRSTHDR(&message);
    c->cmsg_level = IPPROTO_IP;
    c->cmsg_type = IP_PKTINFO;
    c->cmsg_len = CMSG_LEN(sizeof(in_pktinfo));
    in_pktinfo info{};
    info.ipi_spec_dst.s_addr = from;
    std::memcpy(CMSG_DATA(c), &info, sizeof info);
    return ::sendmsg(fd_, &message, 0) == ssize_t(size);
  }

 private:
  int fd_ = -1;
  sockaddr_in to_{};
};

// Main thread, outside its event loop (as if busy): sends `count` replies from 250 addresses of
// 192.0.2.0/24 and waits until the endpoint's queue holds them all, so that the event loop, once
// back, finds them all waiting. The sender stays at most 2000 replies ahead of the queue, so that
// the kernel's receive queue never overflows. Returns how many the queue gained (fewer than
// `count` when the queue stopped growing for 2 s).
inline std::size_t FillQueue(const TIdUDPServer& endpoint, std::size_t count) {
  using Steady = std::chrono::steady_clock;
  const std::size_t base = endpoint.QueuedDatagrams();
  const auto gained = [&] {
    const std::size_t now = endpoint.QueuedDatagrams();
    return now > base ? now - base : 0;
  };
  std::thread sender([&] {
    Sender socket;
    for (std::size_t k = 0; k < count; ++k) {
      const auto waitFrom = Steady::now();
      while (k - std::min(k, gained()) >= 2000) {
        if (Steady::now() - waitFrom > std::chrono::seconds(2)) return;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
      }
      socket.Send(Address("192.0.2.2", std::uint32_t(k % 250)));
    }
  });
  sender.join();
  std::size_t last = gained();
  auto changed = Steady::now();
  while (last < count && Steady::now() - changed < std::chrono::seconds(2)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const std::size_t now = gained();
    if (now != last) changed = Steady::now();
    last = now;
  }
  return last;
}

}  // namespace bench
