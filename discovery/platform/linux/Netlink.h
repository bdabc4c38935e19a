// rtnetlink for the Linux code that reads the kernel's tables (the routes, the neighbours): the
// socket, the request to dump a table, and the messages of each datagram that comes back.
#pragma once

#include <linux/netlink.h>

#include <cstddef>
#include <cstdint>
#include <functional>

namespace Netlink {

// A NETLINK_ROUTE socket, close-on-exec (`nonBlocking`: reads never wait), that also receives the
// kernel's notifications of `groups` (RTMGRP_ bits; 0: none). -1 when it cannot be had.
int OpenRoute(unsigned groups = 0, bool nonBlocking = false);

// Asks the kernel for one whole table: a request of `type` (RTM_GETROUTE, RTM_GETNEIGH) with the
// table's own message after its header (an rtmsg, an ndmsg) saying what to dump. False when the
// request could not be sent.
bool RequestDump(int fd, std::uint16_t type, const void* message, std::size_t size);
template <typename Message>
bool RequestDump(int fd, std::uint16_t type, const Message& message) {
  return RequestDump(fd, type, &message, sizeof message);
}

// What one datagram read from the socket held.
enum class Batch {
  Messages,  // messages, each handed on
  End,       // the dump's end (NLMSG_DONE), after the messages before it
  Error,     // an error message (NLMSG_ERROR): the request failed
  Nothing,   // nothing to read: a non-blocking socket ran dry, or the socket was shut
  Failed,    // the read failed (ENOBUFS: notifications were lost)
};

// Reads one datagram (`flags` for recv(): MSG_DONTWAIT, or 0 to wait for it) and hands each of
// its messages to `take`, in order, up to the dump's end or an error message.
Batch ReadBatch(int fd, int flags, const std::function<void(const nlmsghdr& message)>& take);

}  // namespace Netlink
