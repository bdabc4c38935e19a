// Guard for tests and benchmarks that bind sockets or send datagrams: they must run inside a
// private network namespace (tools/lan/netns-run), never in the machine's own.
#pragma once

// True when this process's network namespace differs from that of PID 1.
bool InPrivateNetworkNamespace();

// Aborts the process with a message unless InPrivateNetworkNamespace().
void RequirePrivateNetworkNamespace();
