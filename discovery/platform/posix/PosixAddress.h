// Socket addresses for POSIX-only code that binds sockets of its own beside the endpoint.
#pragma once

#include <sys/socket.h>

#include <cstdint>

// Fills `address` with the wildcard address of `family` (AF_INET or AF_INET6) and `port`; returns
// the length to bind with.
socklen_t WildcardAddress(int family, std::uint16_t port, sockaddr_storage& address);
