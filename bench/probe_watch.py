#!/usr/bin/env python3
"""The probes as they leave a private namespace, for the start-up benchmarks (the Linux one,
bench/program/bench_program_window.cpp, and the Windows one under Wine,
tools/windows/seekwell_wine/startup.py): every UDP datagram to the discovery port that starts with
"Searching", seen by a packet socket on the namespace's silent veth end, with the kernel's receive
time (wall clock, SO_TIMESTAMPNS), so that the time a benchmark takes to ask does not count.

    probe_watch.py IFNAME

Says "ready" once it watches, or "unwatched: WHY" (it then answers with no probes). Then, for each
line "take" on its standard input, prints "probe NS" for each probe seen since the last take (NS:
its receive time, nanoseconds since the epoch) and "taken". Ends at the end of its input. Needs
CAP_NET_RAW (the benchmarks run as root inside tools/lan/netns-run).
"""
import socket
import struct
import sys
import time

DISCOVERY_PORT = 2198
ETH_P_IP = 0x0800
SO_TIMESTAMPNS = 35


def probe_time(packet, ancillary, now_ns):
    """The receive time (ns) of `packet` (an IPv4 packet from its IP header on) when it is a probe
    to the discovery port, else None: the kernel's time from `ancillary`, else `now_ns`."""
    if len(packet) < 20 or packet[0] >> 4 != 4:
        return None
    header = (packet[0] & 0x0F) * 4
    if packet[9] != socket.IPPROTO_UDP or len(packet) < header + 8 + len(b"Searching"):
        return None
    if struct.unpack("!H", packet[header + 2:header + 4])[0] != DISCOVERY_PORT:
        return None
    if not packet[header + 8:].startswith(b"Searching"):
        return None
    for level, kind, data in ancillary:
        if level == socket.SOL_SOCKET and kind == SO_TIMESTAMPNS and len(data) >= 16:
            seconds, nanoseconds = struct.unpack("qq", data[:16])
            return seconds * 1_000_000_000 + nanoseconds
    return now_ns


class Watch:
    def __init__(self, ifname):
        sock = socket.socket(socket.AF_PACKET, socket.SOCK_DGRAM, socket.htons(ETH_P_IP))
        try:
            sock.bind((ifname, ETH_P_IP))
            sock.setsockopt(socket.SOL_SOCKET, SO_TIMESTAMPNS, 1)
            sock.setblocking(False)
        except OSError:
            sock.close()
            raise
        self.sock = sock

    def take(self):
        seen = []
        while True:
            try:
                packet, ancillary, _, _ = self.sock.recvmsg(2048, 256)
            except BlockingIOError:
                return seen
            when = probe_time(packet, ancillary, time.time_ns())
            if when is not None:
                seen.append(when)


def main(argv):
    if len(argv) != 2:
        print("usage: probe_watch.py IFNAME", file=sys.stderr)
        return 2
    try:
        watch = Watch(argv[1])
        print("ready", flush=True)
    except OSError as failure:
        watch = None
        print(f"unwatched: {argv[1]}: {failure}", flush=True)
    for line in sys.stdin:
        if line.strip() != "take":
            continue
        for when in watch.take() if watch else []:
            print(f"probe {when}")
        print("taken", flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
