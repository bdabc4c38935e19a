// Whether this process runs inside a private network namespace, where nothing it binds or sends
// reaches the machine's real network. The tests, the benchmarks and the simulator ask here before
// they touch a socket.
#pragma once

// The environment variable that marks a private namespace: tools/lan/netns-run and `tools/lan/lan
// exec` set it to the identity of the namespace they run their command in (the target of
// /proc/self/ns/net, such as "net:[4026532281]"). The scripts spell it themselves.
inline constexpr char PrivateNetnsVariable[] = "SEEKWELL_PRIVATE_NETNS";

// True when this process's network namespace is marked by PrivateNetnsVariable, or else differs
// from that of PID 1 (the machine's own). False when neither can be told: where PID 1's namespace
// cannot be read, the process is taken to share it.
bool InPrivateNetworkNamespace();
