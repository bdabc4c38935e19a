// Simulated devices for the endpoint's tests: plain UDP sockets bound to an address of the private
// namespace (192.0.2.x, fd00::x, the loopback addresses), sending datagrams to the discovery port.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "discovery/platform/SocketSystem.h"  // TNativeSocket

class LanPeer {
 public:
  // Binds a socket of the address's family to `address` and `port` (0: any free port).
  // Check Ok() and Error() before use.
  explicit LanPeer(const std::string& address, std::uint16_t port = 0);
  ~LanPeer();
  LanPeer(const LanPeer&) = delete;
  LanPeer& operator=(const LanPeer&) = delete;

  bool Ok() const noexcept { return fd_ != SocketSystem::NoSocket; }
  const std::string& Error() const noexcept { return error_; }
  int LastErrno() const noexcept { return errno_; }
  std::uint16_t Port() const noexcept { return port_; }
  TNativeSocket Handle() const noexcept { return fd_; }

  // One datagram to `address`:`port`. False (and Error()) when the send fails or is cut short.
  bool SendTo(const std::string& address, std::uint16_t port, std::span<const std::uint8_t> data);
  bool SendTo(const std::string& address, std::uint16_t port, std::string_view text);

 private:
  TNativeSocket fd_ = SocketSystem::NoSocket;
  int family_ = 0;
  std::uint16_t port_ = 0;
  std::string error_;
  int errno_ = 0;
};

// A socket that holds `port` on the wildcard address of one family (IPv6 ones IPv6 only), as
// another program would, until it is released or destroyed.
class PortHolder {
 public:
  PortHolder(int family, std::uint16_t port);
  ~PortHolder() { Release(); }
  PortHolder(const PortHolder&) = delete;
  PortHolder& operator=(const PortHolder&) = delete;

  bool Ok() const noexcept { return fd_ != SocketSystem::NoSocket; }
  void Release() noexcept;

 private:
  TNativeSocket fd_ = SocketSystem::NoSocket;
};

// UDP datagrams this network namespace has sent so far (IPv4 and IPv6 together), from the kernel's
// counters. Only sends that succeeded count.
std::uint64_t SentDatagrams();
