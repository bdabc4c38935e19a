// Socket addresses for the POSIX-only tools beside the endpoint (the device simulator, the tests'
// simulated peers).
#pragma once

#include <sys/socket.h>

#include <cstdint>

// Fills `address` with the wildcard address of `family` (AF_INET or AF_INET6) and `port`; returns
// the length to bind with.
socklen_t WildcardAddress(int family, std::uint16_t port, sockaddr_storage& address);
