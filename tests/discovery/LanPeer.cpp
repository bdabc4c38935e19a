#include "LanPeer.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <netinet/in.h>
#include <sstream>
#include <sys/socket.h>
#include <unistd.h>

#include "UdpServer.h"

namespace {

bool ToAddress(const std::string& text, std::uint16_t port, sockaddr_storage& out, socklen_t& length) {
  out = {};
  auto& v4 = reinterpret_cast<sockaddr_in&>(out);
  if (::inet_pton(AF_INET, text.c_str(), &v4.sin_addr) == 1) {
    v4.sin_family = AF_INET;
    v4.sin_port = htons(port);
    length = sizeof v4;
    return true;
  }
  auto& v6 = reinterpret_cast<sockaddr_in6&>(out);
  if (::inet_pton(AF_INET6, text.c_str(), &v6.sin6_addr) == 1) {
    v6.sin6_family = AF_INET6;
    v6.sin6_port = htons(port);
    length = sizeof v6;
    return true;
  }
  return false;
}

// The value of `field` in the line pair of /proc/net/snmp that starts with `prefix`.
std::uint64_t SnmpCounter(const char* prefix, const std::string& field) {
  std::ifstream in("/proc/net/snmp");
  std::string names, values;
  while (std::getline(in, names)) {
    if (names.rfind(prefix, 0) != 0) continue;
    std::getline(in, values);
    std::istringstream n(names), v(values);
    std::string name, value;
    while (n >> name && v >> value)
      if (name == field) return std::stoull(value);
  }
  return 0;
}

std::uint64_t Snmp6Counter(const std::string& field) {
  std::ifstream in("/proc/net/snmp6");
  std::string name;
  std::uint64_t value = 0;
  while (in >> name >> value)
    if (name == field) return value;
  return 0;
}

}  // namespace

LanPeer::LanPeer(const std::string& address, std::uint16_t port) {
  sockaddr_storage local{};
  socklen_t length = 0;
  if (!ToAddress(address, port, local, length)) {
    error_ = "not an address: " + address;
    return;
  }
  family_ = local.ss_family;
  fd_ = ::socket(family_, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0 || ::bind(fd_, reinterpret_cast<const sockaddr*>(&local), length) != 0) {
    error_ = "bind " + address + ": " + std::strerror(errno);
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    return;
  }
  sockaddr_storage bound{};
  socklen_t boundLength = sizeof bound;
  ::getsockname(fd_, reinterpret_cast<sockaddr*>(&bound), &boundLength);
  port_ = ntohs(family_ == AF_INET6 ? reinterpret_cast<sockaddr_in6&>(bound).sin6_port
                                    : reinterpret_cast<sockaddr_in&>(bound).sin_port);
}

LanPeer::~LanPeer() {
  if (fd_ >= 0) ::close(fd_);
}

bool LanPeer::SendTo(const std::string& address, std::uint16_t port,
                     std::span<const std::uint8_t> data) {
  sockaddr_storage to{};
  socklen_t length = 0;
  if (!ToAddress(address, port, to, length) || to.ss_family != family_) {
    error_ = "cannot send to " + address + " from this peer";
    return false;
  }
  const ssize_t sent =
      ::sendto(fd_, data.data(), data.size(), 0, reinterpret_cast<const sockaddr*>(&to), length);
  if (sent != static_cast<ssize_t>(data.size())) {
    errno_ = sent < 0 ? errno : 0;
    error_ = "send to " + address + ": " + (sent < 0 ? std::strerror(errno) : "cut short");
    return false;
  }
  return true;
}

bool LanPeer::SendTo(const std::string& address, std::uint16_t port, std::string_view text) {
  return SendTo(address, port,
                std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

PortHolder::PortHolder(int family, std::uint16_t port) {
  const int fd = ::socket(family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return;
  if (family == AF_INET6) {
    const int only = 1;
    ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &only, sizeof only);
  }
  sockaddr_storage local{};
  const socklen_t length = WildcardAddress(family, port, local);
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&local), length) != 0) {
    ::close(fd);
    return;
  }
  fd_ = fd;
}

void PortHolder::Release() noexcept {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

std::uint64_t SentDatagrams() {
  return SnmpCounter("Udp:", "OutDatagrams") + Snmp6Counter("Udp6OutDatagrams");
}
