#include "tests/discovery/LanPeer.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#ifdef _WIN32
// clang-format off
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <iphlpapi.h>
// clang-format on
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include "discovery/UdpServer.h"

namespace {

#ifdef _WIN32
using socklen_t = int;
constexpr int CloseOnExec = 0;
int CloseSocket(TNativeSocket s) { return ::closesocket(s); }
int LastSocketError() { return ::WSAGetLastError(); }
std::string ErrorText(int error) { return "error " + std::to_string(error); }
// Winsock must be started once in the process before the first socket; the endpoint starts it too.
const bool WinsockStarted = [] {
  WSADATA data;
  return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
}();
#else
constexpr int CloseOnExec = SOCK_CLOEXEC;
int CloseSocket(TNativeSocket s) { return ::close(s); }
int LastSocketError() { return errno; }
std::string ErrorText(int error) { return std::strerror(error); }
#endif

bool ToAddress(const std::string& text, std::uint16_t port, sockaddr_storage& out,
               socklen_t& length) {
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

#ifndef _WIN32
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
#endif

}  // namespace

LanPeer::LanPeer(const std::string& address, std::uint16_t port) {
  sockaddr_storage local{};
  socklen_t length = 0;
  if (!ToAddress(address, port, local, length)) {
    error_ = "not an address: " + address;
    return;
  }
  family_ = local.ss_family;
  fd_ = ::socket(family_, SOCK_DGRAM | CloseOnExec, 0);
  if (fd_ == SocketSystem::NoSocket ||
      ::bind(fd_, reinterpret_cast<const sockaddr*>(&local), length) != 0) {
    error_ = "bind " + address + ": " + ErrorText(LastSocketError());
    if (fd_ != SocketSystem::NoSocket) CloseSocket(fd_);
    fd_ = SocketSystem::NoSocket;
    return;
  }
  sockaddr_storage bound{};
  socklen_t boundLength = sizeof bound;
  ::getsockname(fd_, reinterpret_cast<sockaddr*>(&bound), &boundLength);
  port_ = ntohs(family_ == AF_INET6 ? reinterpret_cast<sockaddr_in6&>(bound).sin6_port
                                    : reinterpret_cast<sockaddr_in&>(bound).sin_port);
}

LanPeer::~LanPeer() {
  if (fd_ != SocketSystem::NoSocket) CloseSocket(fd_);
}

bool LanPeer::SendTo(const std::string& address, std::uint16_t port,
                     std::span<const std::uint8_t> data) {
  sockaddr_storage to{};
  socklen_t length = 0;
  if (!ToAddress(address, port, to, length) || to.ss_family != family_) {
    error_ = "cannot send to " + address + " from this peer";
    return false;
  }
  const auto sent =
      ::sendto(fd_, reinterpret_cast<const char*>(data.data()), static_cast<int>(data.size()), 0,
               reinterpret_cast<const sockaddr*>(&to), length);
  if (sent < 0 || static_cast<std::size_t>(sent) != data.size()) {
    errno_ = sent < 0 ? LastSocketError() : 0;
    error_ = "send to " + address + ": " + (sent < 0 ? ErrorText(errno_) : "cut short");
    return false;
  }
  return true;
}

bool LanPeer::SendTo(const std::string& address, std::uint16_t port, std::string_view text) {
  return SendTo(address, port,
                std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

PortHolder::PortHolder(int family, std::uint16_t port) {
  const TNativeSocket fd = ::socket(family, SOCK_DGRAM | CloseOnExec, 0);
  if (fd == SocketSystem::NoSocket) return;
  if (family == AF_INET6) {
    const int only = 1;
    ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, reinterpret_cast<const char*>(&only), sizeof only);
  }
  sockaddr_storage local{};
  socklen_t length = 0;
  ToAddress(family == AF_INET6 ? "::" : "0.0.0.0", port, local, length);
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&local), length) != 0) {
    CloseSocket(fd);
    return;
  }
  fd_ = fd;
}

void PortHolder::Release() noexcept {
  if (fd_ != SocketSystem::NoSocket) CloseSocket(fd_);
  fd_ = SocketSystem::NoSocket;
}

std::uint64_t SentDatagrams() {
#ifdef _WIN32
  MIB_UDPSTATS v4{}, v6{};
  ::GetUdpStatisticsEx(&v4, AF_INET);
  ::GetUdpStatisticsEx(&v6, AF_INET6);
  return std::uint64_t{v4.dwOutDatagrams} + v6.dwOutDatagrams;
#else
  return SnmpCounter("Udp:", "OutDatagrams") + Snmp6Counter("Udp6OutDatagrams");
#endif
}
