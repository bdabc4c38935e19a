#!/usr/bin/env bash
# The private LAN harness (tools/lan/lan, tools/lan/with-lan): what it builds, that a limited
# broadcast from the host namespace reaches every device host, the field's shapes (a host without
# a default route, a second LAN reached on-link only, a link that comes up later, one LAN reached
# through two interfaces, a link without a carrier, two links with link-local addresses, devices
# behind a router) and what a probe meets in each, and that it leaves nothing behind: no
# namespace, no process, no interface, whether the command succeeds, fails or is killed.
#
#   tst_lan.sh SIMULATOR
# shellcheck disable=SC2016  # the LAN's variables are expanded by the commands run inside it
set -uo pipefail

simulator=${1:?usage: tst_lan.sh SIMULATOR}
here=$(dirname "$(readlink -f "${BASH_SOURCE[0]}")")
lan=$here/../../tools/lan/lan
with_lan=$here/../../tools/lan/with-lan

if [[ $(id -u) -ne 0 ]]; then
  echo "SKIP: making network namespaces needs root"
  exit 77
fi

prefix=skw-$$
work=$(mktemp -d)
failures=0
cleanup() {
  local name
  for name in $("$lan" list | sed -E 's/-(host|sw|sw2|sw3|rt|dev[0-9]+)$//' | sort -u | grep -E "^$prefix(-|$)"); do
    "$lan" down "$name" || true
  done
  rm -rf "$work"
}
trap cleanup EXIT

ok() { echo "ok - $*"; }
fail() { echo "FAIL - $*"; failures=$((failures + 1)); }
check() {  # check DESCRIPTION COMMAND...
  local what=$1; shift
  if "$@"; then ok "$what"; else fail "$what"; fi
}
namespaces() { "$lan" list | grep -E "^$1-(host|sw|sw2|sw3|rt|dev[0-9]+)$" | sort | tr '\n' ' '; }
no_namespaces() { [[ -z "$(namespaces "$1")" ]]; }
# A process that is gone, or a zombie whose parent has not reaped it yet.
gone() { [[ -n "$1" ]] && { [[ ! -e /proc/$1 ]] || grep -q '^State:.*Z' "/proc/$1/status" 2>/dev/null; }; }
# The machine's own namespace, read only: interface names and addresses.
machine_view() { { ip -o link | awk '{print $2}'; ip -o addr | awk '{print $2, $4}'; } | sort; }

machine_before=$(machine_view)

# --- up, exec, down -------------------------------------------------------------------------
name=$prefix-a
"$lan" up "$name" --devices 3 --addresses-per-device 2
check "up makes the host, the switch and three device namespaces" \
  test "$(namespaces "$name")" == "$name-dev1 $name-dev2 $name-dev3 $name-host $name-sw "

host_addrs=$("$lan" exec "$name" host ip -o -4 addr show dev eth0 | awk '{print $4}')
check "the host has 192.0.2.1/24 on eth0" test "$host_addrs" == "192.0.2.1/24"
dev2_addrs=$("$lan" exec "$name" dev2 ip -o addr show dev eth0 scope global | awk '{print $4}' | sort | tr '\n' ' ')
check "dev2 has its two IPv4 and two IPv6 addresses" \
  test "$dev2_addrs" == "192.0.2.22/24 192.0.2.23/24 fd00::22/64 fd00::23/64 "
routes=$("$lan" exec "$name" dev3 ip -4 route | awk '{print $1, $2, $3}' | sort | tr '\n' ';')
check "a device host routes only over its LAN interface" test "$routes" == "192.0.2.0/24 dev eth0;default dev eth0;"
routes6=$("$lan" exec "$name" host ip -6 route | awk '{print $1, $2, $3}' | sort | tr '\n' ';')
check "the host routes IPv6 only over its LAN interface" test "$routes6" == "default dev eth0;fd00::/64 dev eth0;fe80::/64 dev eth0;"
inner_ns=$("$lan" exec "$name" host readlink /proc/self/ns/net)
check "exec runs in a namespace other than the caller's" test "$inner_ns" != "$(readlink /proc/self/ns/net)"
# The mark that PrivateNetnsVariable (tools/lan/PrivateNetworkNamespace.h) reads.
marked=$("$lan" exec "$name" host printenv SEEKWELL_PRIVATE_NETNS)
check "exec marks the namespace it runs in" test "$marked" == "$inner_ns"
dev3_ip=$("$lan" exec "$name" host printenv SKW_LAN_DEV3_IPS)
check "exec describes the devices in the environment" test "$dev3_ip" == "192.0.2.24 192.0.2.25"
check "up refuses a name that exists" bash -c "! '$lan' up '$name' --devices 1 2>/dev/null"
check "the refused up leaves the LAN in place" test "$(namespaces "$name")" == "$name-dev1 $name-dev2 $name-dev3 $name-host $name-sw "

# A limited broadcast from the host reaches every device host, and only there.
pids=()
for dev in 1 2 3; do
  "$lan" exec "$name" "dev$dev" "$simulator" --probes 1 --timeout 60 \
    --device "voice@192.0.2.$((18 + 2 * dev))" >"$work/dev$dev.log" 2>&1 &
  pids+=($!)
done
for dev in 1 2 3; do
  for ((i = 0; i < 600; i++)); do grep -q '^ready:' "$work/dev$dev.log" && break; sleep 0.05; done
done
"$lan" exec "$name" host "$simulator" --quiet --send 255.255.255.255:2198 --payload 'Searching prln\n' \
  --device panel@192.0.2.1
for dev in 1 2 3; do
  wait "${pids[$((dev - 1))]}"
  status=$?
  check "dev$dev ended by itself (status $status)" test "$status" -eq 0
  check "dev$dev answered the broadcast from the host" \
    grep -q '^probe: 15 bytes "Searching prln\\n" from 192.0.2.1:[0-9]* to 0.0.0.0, answered by 1 device' "$work/dev$dev.log"
done

"$lan" exec "$name" dev1 sleep 300 &
sleeper=$!
for ((i = 0; i < 100; i++)); do [[ -n "$(ip netns pids "$name-dev1")" ]] && break; sleep 0.05; done
"$lan" down "$name"
check "down removes every namespace" no_namespaces "$name"
check "down ends the processes inside" gone "$sleeper"
wait "$sleeper" 2>/dev/null
check "down removes the state directory" test ! -e "${TMPDIR:-/tmp}/$name.lan"
check "down of a LAN that is gone succeeds" "$lan" down "$name"

# --- with-lan ---------------------------------------------------------------------------------
name=$prefix-b
"$with_lan" --name "$name" --devices 2 -- bash -c 'test -n "$SKW_LAN_DEV2_NS" && exit 7'
status=$?
check "with-lan passes the command's failure on (status $status)" test "$status" -eq 7
check "with-lan tears down after a failing command" no_namespaces "$name"

name=$prefix-c
"$with_lan" --name "$name" --devices 1 -- bash -c \
  '"$SKW_LAN_TOOL" exec "$SKW_LAN" dev1 sleep 300 & echo $! >'"$work/left.pid"'; exit 0'
status=$?
check "with-lan succeeds with its command" test "$status" -eq 0
check "with-lan tears down after success" no_namespaces "$name"
check "with-lan ends what the command left running in a device" gone "$(cat "$work/left.pid")"

name=$prefix-d
"$with_lan" --name "$name" --devices 1 -- sleep 300 &
runner=$!
# The command itself, not one of the short-lived processes that build the host namespace.
sleeper_in() {
  local pid
  for pid in $(ip netns pids "$1" 2>/dev/null); do
    [[ "$(cat "/proc/$pid/comm" 2>/dev/null)" == sleep ]] && { echo "$pid"; return 0; }
  done
  return 1
}
for ((i = 0; i < 200; i++)); do sleeper_in "$name-host" >/dev/null && break; sleep 0.05; done
inner=$(sleeper_in "$name-host")
kill -TERM "$runner"
wait "$runner"
status=$?
check "with-lan killed by SIGTERM reports it (status $status)" test "$status" -eq 143
check "with-lan tears down when killed" no_namespaces "$name"
check "with-lan's command ends when with-lan is killed" gone "$inner"

name=$prefix-e
"$with_lan" --name "$name" --devices 2 --web -- python3 -c '
import urllib.request
for address in ("192.0.2.20", "192.0.2.21"):
    page = urllib.request.urlopen("http://%s/" % address, timeout=10).read().decode()
    assert "Hadrel device %s" % address in page, page
' >"$work/web.log" 2>&1
status=$?
check "with-lan --web serves a page at every device address (status $status)" test "$status" -eq 0
check "with-lan --web tears the web servers down" no_namespaces "$name"

# --- the field's shapes -------------------------------------------------------------------------
# A prober in the host: binds 0.0.0.0:2198, sends one voice-controller probe to 255.255.255.255:2198
# through the routing table (with --to ADDRESS: to that address instead), or with --via IF out of
# interface IF (IP_PKTINFO naming it), and prints
# "reply from ADDRESS:PORT" for each reply until --expect N of them came (or --wait seconds, 10
# unless given, passed). A send that fails prints "send failed: REASON" and exits with 3.
cat >"$work/probe.py" <<'PY'
import argparse, socket, struct, sys, time
parser = argparse.ArgumentParser()
parser.add_argument("--via")
parser.add_argument("--to", default="255.255.255.255")
parser.add_argument("--expect", type=int, default=0)
parser.add_argument("--wait", type=float, default=10)
args = parser.parse_args()
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.setsockopt(socket.SOL_SOCKET, socket.SO_BROADCAST, 1)
s.bind(("0.0.0.0", 2198))
probe, to = b"Searching prln\n", (args.to, 2198)
try:
    if args.via:
        info = struct.pack("@i4s4s", socket.if_nametoindex(args.via), bytes(4), bytes(4))
        s.sendmsg([probe], [(socket.IPPROTO_IP, getattr(socket, "IP_PKTINFO", 8), info)], 0, to)
    else:
        s.sendto(probe, to)
except OSError as e:
    print("send failed: " + e.strerror, flush=True)
    sys.exit(3)
end = time.monotonic() + args.wait
replies = 0
while replies < args.expect and time.monotonic() < end:
    s.settimeout(max(0.01, end - time.monotonic()))
    try:
        data, sender = s.recvfrom(8192)
    except socket.timeout:
        break
    if data.startswith(b"Here I am"):  # not the host's own probe, which comes back to it
        replies += 1
        print("reply from %s:%d" % sender, flush=True)
PY

# start_device LAN DEVICE ADDRESS LOG [PROBES]: a voice controller at ADDRESS in device host DEVICE
# that answers PROBES probes (one unless given), ready when this returns.
start_device() {
  "$lan" exec "$1" "$2" "$simulator" --probes "${5:-1}" --timeout 60 --device "voice@$3" >"$4" 2>&1 &
  local i
  for ((i = 0; i < 600; i++)); do grep -qs '^ready:' "$4" && return 0; sleep 0.05; done
  return 1
}
probe() { local name=$1; shift; "$lan" exec "$name" host python3 "$work/probe.py" "$@"; }
routes() {  # routes NAME WHERE [-6]: "PREFIX dev IF;" for each route, sorted
  "$lan" exec "$1" "$2" ip "${3:--4}" route | awk '{print $1, $2, $3}' | sort | tr '\n' ';'
}
link_state() { "$lan" exec "$1" "$2" ip -o link show dev "$3" | sed -nE 's/.* state ([A-Z]+) .*/\1/p'; }
lan_var() { "$lan" env "$1" | sed -n "s/^$2=//p"; }
# replied_from ADDRESS OUTPUT: the prober got exactly one reply, from ADDRESS (any source port).
replied_from() { [[ "$2" =~ ^"reply from $1:"[0-9]+$ ]]; }

# A host without a default route: the routing table has no way for a limited broadcast, but a
# probe that names its interface reaches the device, whose answer comes back on-link.
name=$prefix-i
"$lan" up "$name" --devices 1 --no-gateway
check "--no-gateway leaves the host only its IPv4 on-link route" \
  test "$(routes "$name" host)" == "192.0.2.0/24 dev eth0;"
check "--no-gateway leaves the host only its IPv6 on-link routes" \
  test "$(routes "$name" host -6)" == "fd00::/64 dev eth0;fe80::/64 dev eth0;"
check "--no-gateway keeps the devices' default routes" \
  test "$(routes "$name" dev1)" == "192.0.2.0/24 dev eth0;default dev eth0;"
check "--no-gateway is described as SKW_LAN_GATEWAY=0" test "$(lan_var "$name" SKW_LAN_GATEWAY)" == 0
check "a LAN without a second one describes none" test -z "$(lan_var "$name" SKW_LAN2_DEVICES)"
check "dev1 starts" start_device "$name" dev1 192.0.2.20 "$work/i-dev1.log"
out=$(probe "$name")
check "without a default route a routed broadcast fails ($out)" \
  test "$out" == "send failed: Network is unreachable"
out=$(probe "$name" --via eth0 --expect 1)
check "without a default route a broadcast out of eth0 is answered by dev1 ($out)" \
  replied_from 192.0.2.20 "$out"
"$lan" down "$name"

# Two LANs: the routing table sends a limited broadcast out of eth0 alone; the device host on the
# second LAN answers a probe sent out of eth1, from its own address to the probe's source.
name=$prefix-j
"$lan" up "$name" --devices 1 --second-lan 2 --addresses-per-device 2 --web
check "--second-lan adds a second switch and device hosts numbered after the first LAN's" \
  test "$(namespaces "$name")" == "$name-dev1 $name-dev2 $name-dev3 $name-host $name-sw $name-sw2 "
check "the host has 198.51.100.1/24 on eth1" \
  test "$("$lan" exec "$name" host ip -o -4 addr show dev eth1 | awk '{print $4}')" == "198.51.100.1/24"
check "the host reaches the second LAN by its on-link route alone" \
  test "$(routes "$name" host)" == "192.0.2.0/24 dev eth0;198.51.100.0/24 dev eth1;default dev eth0;"
check "the host's IPv6 default route stays on eth0" test "$(routes "$name" host -6)" == \
  "default dev eth0;fd00:2::/64 dev eth1;fd00::/64 dev eth0;fe80::/64 dev eth0;fe80::/64 dev eth1;"
check "the host's eth1 is up" test "$(link_state "$name" host eth1)" == UP
dev3_addrs=$("$lan" exec "$name" dev3 ip -o addr show dev eth0 scope global |
  awk '{print $4}' | sort | tr '\n' ' ')
check "dev3 has its addresses on the second LAN" \
  test "$dev3_addrs" == "198.51.100.22/24 198.51.100.23/24 fd00:2::22/64 fd00:2::23/64 "
legs=$("$lan" exec "$name" switch2 ip -o link show master br0 |
  awk '{print $2}' | sed 's/@.*//' | sort | tr '\n' ' ')
check "the second switch has a leg for the host and each of its device hosts ($legs)" \
  test "$legs" == "dev2 dev3 host0 "
env_out=$("$lan" exec "$name" host bash -c 'echo "$SKW_LAN_DEVICES $SKW_LAN_DEV1_LAN $SKW_LAN_DEV2_LAN
  $SKW_LAN_DEV2_IPS $SKW_LAN_DEV3_IP6 $SKW_LAN2_DEVICES $SKW_LAN2_HOST_IF $SKW_LAN2_HOST_IP
  $SKW_LAN2_HOST_IP6 $SKW_LAN2_LINK $SKW_LAN2_SWITCH_NS $SKW_LAN_GATEWAY"' | tr -s ' \n' '  ')
check "exec describes both LANs in the environment ($env_out)" test "$env_out" == \
  "3 1 2 198.51.100.20 198.51.100.21 fd00:2::22 2 eth1 198.51.100.1 fd00:2::1 up $name-sw2 1 "
check "dev1 starts" start_device "$name" dev1 192.0.2.20 "$work/j-dev1.log"
check "dev2 starts" start_device "$name" dev2 198.51.100.20 "$work/j-dev2.log"
out=$(probe "$name" --expect 1)
check "a routed broadcast is answered by the first LAN's device ($out)" \
  replied_from 192.0.2.20 "$out"
check "a routed broadcast does not reach the second LAN" bash -c "! grep -q '^probe:' '$work/j-dev2.log'"
out=$(probe "$name" --via eth1 --expect 1)
check "a broadcast out of eth1 is answered by dev2 from its own address ($out)" \
  replied_from 198.51.100.20 "$out"
check "dev2 saw the probe come from the host's address on the second LAN" grep -q \
  '^probe: 15 bytes "Searching prln\\n" from 198.51.100.1:2198 to 0.0.0.0, answered by 1 device' \
  "$work/j-dev2.log"
check "dev2 answered from its own address to the probe's source" grep -q \
  '^sent: [0-9]* bytes from 198.51.100.20:[0-9]* to 198.51.100.1:2198 "Here I am' "$work/j-dev2.log"
check "dev2 sent one reply in all" test "$(grep -c '^sent:' "$work/j-dev2.log")" -eq 1
check "--web serves pages on the second LAN" "$lan" exec "$name" host python3 -c '
import urllib.request
for address in ("198.51.100.20", "198.51.100.23", "192.0.2.21"):
    page = urllib.request.urlopen("http://%s/" % address, timeout=10).read().decode()
    assert "Hadrel device %s" % address in page, page
'
"$lan" down "$name"

# A second LAN whose link comes up later, and links going down and up again.
name=$prefix-k
"$lan" up "$name" --devices 1 --second-lan 1 --second-lan-down
check "--second-lan-down starts the host's eth1 down" test "$(link_state "$name" host eth1)" == DOWN
check "--second-lan-down is described as SKW_LAN2_LINK=down" test "$(lan_var "$name" SKW_LAN2_LINK)" == down
check "with eth1 down the host has no route to the second LAN" \
  test "$(routes "$name" host)" == "192.0.2.0/24 dev eth0;default dev eth0;"
check "dev2 starts" start_device "$name" dev2 198.51.100.20 "$work/k-dev2.log"
out=$(probe "$name" --via eth1)
check "nothing goes out of eth1 while it is down ($out)" \
  test "$out" == "send failed: Network is unreachable"
check "lan link brings the host's eth1 up" "$lan" link "$name" host eth1 up
check "eth1 is up" test "$(link_state "$name" host eth1)" == UP
check "eth1's switch leg is up" test "$(link_state "$name" switch2 host0)" == UP
check "with eth1 up the host has its route to the second LAN" \
  test "$(routes "$name" host)" == "192.0.2.0/24 dev eth0;198.51.100.0/24 dev eth1;default dev eth0;"
out=$(probe "$name" --via eth1 --expect 1)
check "once eth1 is up a broadcast out of it is answered by dev2 ($out)" \
  replied_from 198.51.100.20 "$out"
check "lan link takes eth1 down again" "$lan" link "$name" host eth1 down
check "eth1 is down" test "$(link_state "$name" host eth1)" == DOWN
check "taking eth1 down removes its route" \
  test "$(routes "$name" host)" == "192.0.2.0/24 dev eth0;default dev eth0;"
"$lan" link "$name" host eth1 up
addr6=$("$lan" exec "$name" host ip -o -6 addr show dev eth1 scope global | awk '{print $4}')
check "eth1 keeps its IPv6 address over down and up ($addr6)" test "$addr6" == "fd00:2::1/64"
"$lan" link "$name" host eth0 down
"$lan" link "$name" host eth0 up
check "eth0 down and up gives the host its default routes back" \
  test "$(routes "$name" host)" == "192.0.2.0/24 dev eth0;198.51.100.0/24 dev eth1;default dev eth0;"
check "and its IPv6 default route" test "$(routes "$name" host -6)" == \
  "default dev eth0;fd00:2::/64 dev eth1;fd00::/64 dev eth0;fe80::/64 dev eth0;fe80::/64 dev eth1;"
"$lan" link "$name" dev2 eth0 down
"$lan" link "$name" dev2 eth0 up
check "a device host's link down and up gives it its default route back" \
  test "$(routes "$name" dev2)" == "198.51.100.0/24 dev eth0;default dev eth0;"
"$lan" link "$name" host eth2 up 2>/dev/null
check "lan link of an interface the host has not is refused (status $?)" test $? -eq 1
"$lan" link "$name" host eth1 sideways 2>/dev/null
check "lan link to a state other than up or down is a usage error" test $? -eq 2
"$lan" link "$name" switch br0 down 2>/dev/null
check "lan link of a switch is a usage error" test $? -eq 2
"$lan" down "$name"
check "down removes both switches" no_namespaces "$name"

name=$prefix-l
"$with_lan" --name "$name" --devices 2 --second-lan 1 --second-lan-down --no-gateway -- bash -c \
  'echo "$SKW_LAN_DEVICES $SKW_LAN_GATEWAY $SKW_LAN2_LINK $SKW_LAN_DEV3_IP" \
     "$(ip -o link show dev eth1 | grep -c "state DOWN") $(ip route | grep -c default)"' \
  >"$work/with-lan-shapes.log" 2>&1
status=$?
check "with-lan passes the shapes' options on ($(cat "$work/with-lan-shapes.log"))" \
  test "$status $(cat "$work/with-lan-shapes.log")" == "0 3 0 down 198.51.100.20 1 0"
check "with-lan tears down both LANs" no_namespaces "$name"

# One LAN reached through two interfaces of the host: both have an address in 192.0.2.0/24 and an
# on-link route to it of the same metric; a probe out of either reaches the device, from that
# interface's own address, and the device's answer comes back.
name=$prefix-m
"$lan" up "$name" --devices 1 --second-link
check "--second-link gives the host 192.0.2.2/24 on eth1" \
  test "$("$lan" exec "$name" host ip -o -4 addr show dev eth1 | awk '{print $4}')" == "192.0.2.2/24"
check "--second-link gives eth1 fd00::2/64" test "$("$lan" exec "$name" host \
  ip -o -6 addr show dev eth1 scope global | awk '{print $4}')" == "fd00::2/64"
check "--second-link adds an on-link route over eth1 and keeps the default route on eth0" \
  test "$(routes "$name" host)" == "192.0.2.0/24 dev eth0;192.0.2.0/24 dev eth1;default dev eth0;"
check "both on-link routes to 192.0.2.0/24 have the same metric" test "$("$lan" exec "$name" host \
  ip -4 route show 192.0.2.0/24 | sed -nE 's/.* metric ([0-9]+).*/\1/p;t;s/.*/0/p' | sort -u)" == 0
eth0_index=$("$lan" exec "$name" host cat /sys/class/net/eth0/ifindex)
eth1_index=$("$lan" exec "$name" host cat /sys/class/net/eth1/ifindex)
check "eth0 has the lower interface index ($eth0_index, eth1 $eth1_index)" \
  test "$eth0_index" -lt "$eth1_index"
legs=$("$lan" exec "$name" switch ip -o link show master br0 |
  awk '{print $2}' | sed 's/@.*//' | sort | tr '\n' ' ')
check "the switch has a second leg for the host ($legs)" test "$legs" == "dev1 host0 host1 "
check "--second-link is described in the environment" test \
  "$(lan_var "$name" SKW_LAN_SECOND_LINK_IF) $(lan_var "$name" SKW_LAN_SECOND_LINK_IP) $(lan_var \
  "$name" SKW_LAN_SECOND_LINK_IP6)" == "eth1 192.0.2.2 fd00::2"
check "dev1 starts" start_device "$name" dev1 192.0.2.20 "$work/m-dev1.log" 2
out=$(probe "$name" --via eth1 --expect 1)
check "a broadcast out of the second link is answered by dev1 ($out)" replied_from 192.0.2.20 "$out"
check "dev1 saw that probe come from the second link's address" grep -q \
  '^probe: 15 bytes "Searching prln\\n" from 192.0.2.2:2198 to 0.0.0.0, answered by 1 device' \
  "$work/m-dev1.log"
out=$(probe "$name" --via eth0 --expect 1)
check "a broadcast out of eth0 is answered by dev1 ($out)" replied_from 192.0.2.20 "$out"
check "dev1 saw that probe come from eth0's address" grep -q \
  '^probe: 15 bytes "Searching prln\\n" from 192.0.2.1:2198 to 0.0.0.0, answered by 1 device' \
  "$work/m-dev1.log"
"$lan" down "$name"

name=$prefix-n
"$lan" up "$name" --devices 1 --second-lan 1 --second-link
check "with a second LAN on eth1 the second link is eth2" \
  test "$(lan_var "$name" SKW_LAN_SECOND_LINK_IF)" == eth2
check "and eth2 has 192.0.2.2/24" \
  test "$("$lan" exec "$name" host ip -o -4 addr show dev eth2 | awk '{print $4}')" == "192.0.2.2/24"
check "and eth1 still has the second LAN" \
  test "$("$lan" exec "$name" host ip -o -4 addr show dev eth1 | awk '{print $4}')" == "198.51.100.1/24"
"$lan" down "$name"

# The host's only link without a carrier, and no gateway: eth0 is up, keeps its address and its
# on-link route, but the routing table has no way for a limited broadcast, and what goes out of
# eth0 reaches nobody.
name=$prefix-o
"$lan" up "$name" --devices 1 --no-gateway --no-carrier
flags=$("$lan" exec "$name" host ip -o link show dev eth0 | sed -nE 's/^[0-9]+: [^ ]+ <([^>]*)>.*/\1/p')
check "--no-carrier leaves eth0 up without a carrier ($flags)" \
  bash -c "[[ ,$flags, == *,UP,* && ,$flags, == *,NO-CARRIER,* && ,$flags, != *,LOWER_UP,* ]]"
check "--no-carrier takes the host's switch leg down" test "$(link_state "$name" switch host0)" == DOWN
check "--no-carrier is described as SKW_LAN_HOST_CARRIER=0" \
  test "$(lan_var "$name" SKW_LAN_HOST_CARRIER)" == 0
check "eth0 keeps its address" \
  test "$("$lan" exec "$name" host ip -o -4 addr show dev eth0 | awk '{print $4}')" == "192.0.2.1/24"
check "eth0 keeps its on-link route, marked linkdown" \
  test "$("$lan" exec "$name" host ip -4 route | tr -s ' ' | sed 's/ $//')" == \
  "192.0.2.0/24 dev eth0 proto kernel scope link src 192.0.2.1 linkdown"
check "dev1 starts" start_device "$name" dev1 192.0.2.20 "$work/o-dev1.log"
out=$(probe "$name")
check "without a carrier or a gateway a routed broadcast fails ($out)" \
  test "$out" == "send failed: Network is unreachable"
out=$(probe "$name" --via eth0 --expect 1 --wait 2)
check "a broadcast out of eth0 is sent without an error but answered by nobody ($out)" test -z "$out"
check "dev1 got no probe" bash -c "! grep -q '^probe:' '$work/o-dev1.log'"
"$lan" down "$name"
check "a LAN with a carrier is described as SKW_LAN_HOST_CARRIER=1" \
  "$with_lan" --name "$name" --devices 1 -- bash -c '[[ $SKW_LAN_HOST_CARRIER == 1 ]]'

name=$prefix-p
"$with_lan" --name "$name" --devices 1 --second-link --no-carrier -- bash -c \
  'echo "$SKW_LAN_SECOND_LINK_IF $SKW_LAN_HOST_CARRIER $(ip -o -4 addr show dev eth1 | awk "{print \$4}")"' \
  >"$work/with-lan-link.log" 2>&1
status=$?
check "with-lan passes --second-link and --no-carrier on ($(cat "$work/with-lan-link.log"))" \
  test "$status $(cat "$work/with-lan-link.log")" == "0 eth1 0 192.0.2.2/24"
check "with-lan tears that LAN down" no_namespaces "$name"

# Two links without DHCP, each numbered from 169.254.0.0/16 as link-local addresses are: the host
# has two on-link routes to the same prefix, and the routing table sends a limited broadcast, or a
# page request to a device of the second link, out of eth0 alone. A probe out of eth1 reaches the
# second link's device, whose answer is taken in although the route back to it leads out of eth0.
name=$prefix-q
"$lan" up "$name" --devices 1 --second-lan 1 --link-local
check "--link-local gives the host 169.254.10.1/16 on eth0" \
  test "$("$lan" exec "$name" host ip -o -4 addr show dev eth0 | awk '{print $4}')" == "169.254.10.1/16"
check "--link-local gives the host 169.254.20.1/16 on eth1" \
  test "$("$lan" exec "$name" host ip -o -4 addr show dev eth1 | awk '{print $4}')" == "169.254.20.1/16"
check "--link-local numbers the devices of each LAN on its link" test \
  "$("$lan" exec "$name" dev1 ip -o -4 addr show dev eth0 | awk '{print $4}') $("$lan" exec \
  "$name" dev2 ip -o -4 addr show dev eth0 | awk '{print $4}')" == "169.254.10.20/16 169.254.20.20/16"
check "--link-local gives the host two on-link routes to 169.254.0.0/16" \
  test "$(routes "$name" host)" == "169.254.0.0/16 dev eth0;169.254.0.0/16 dev eth1;default dev eth0;"
check "--link-local keeps IPv6 as it is" \
  test "$(routes "$name" host -6)" == \
  "default dev eth0;fd00:2::/64 dev eth1;fd00::/64 dev eth0;fe80::/64 dev eth0;fe80::/64 dev eth1;"
check "--link-local is described in the environment" test "$(lan_var "$name" SKW_LAN_LINK_LOCAL) \
$(lan_var "$name" SKW_LAN_HOST_IP) $(lan_var "$name" SKW_LAN2_HOST_IP) $(lan_var "$name" \
  SKW_LAN_DEV2_IP)" == "1 169.254.10.1 169.254.20.1 169.254.20.20"
check "--link-local sets the host's source filter loose" test "$("$lan" exec "$name" host \
  sysctl -n net.ipv4.conf.all.rp_filter net.ipv4.conf.eth1.rp_filter | tr '\n' ' ')" == "2 2 "
check "unicast to the second link's device leaves through eth0" \
  bash -c "'$lan' exec '$name' host ip -o route get 169.254.20.20 | grep -q ' dev eth0 '"
check "dev1 starts" start_device "$name" dev1 169.254.10.20 "$work/q-dev1.log"
check "dev2 starts" start_device "$name" dev2 169.254.20.20 "$work/q-dev2.log" 2
out=$(probe "$name" --expect 1)
check "a routed broadcast is answered by the first link's device ($out)" \
  replied_from 169.254.10.20 "$out"
check "a routed broadcast does not reach the second link" \
  bash -c "! grep -q '^probe:' '$work/q-dev2.log'"
out=$(probe "$name" --via eth1 --expect 1)
check "a broadcast out of eth1 is answered by dev2 ($out)" replied_from 169.254.20.20 "$out"
check "dev2 saw the probe come from the host's address on its link" grep -q \
  '^probe: 15 bytes "Searching prln\\n" from 169.254.20.1:2198 to 0.0.0.0, answered by 1 device' \
  "$work/q-dev2.log"
# A strict source filter (rp_filter 1) drops that answer: its route back leads out of eth0.
"$lan" exec "$name" host sysctl -qw net.ipv4.conf.all.rp_filter=1 net.ipv4.conf.eth1.rp_filter=1
out=$(probe "$name" --via eth1 --expect 1 --wait 2)
check "with a strict source filter dev2's answer is dropped ($out)" test -z "$out"
check "although dev2 heard that probe and answered it" \
  test "$(grep -c '^sent:' "$work/q-dev2.log")" -eq 2
"$lan" down "$name"

name=$prefix-r
"$with_lan" --name "$name" --devices 1 --second-link --link-local -- bash -c \
  'echo "$SKW_LAN_LINK_LOCAL $SKW_LAN_SECOND_LINK_IP $(ip -o -4 addr show dev eth1 | awk "{print \$4}")"' \
  >"$work/with-lan-ll.log" 2>&1
status=$?
check "with-lan passes --link-local on ($(cat "$work/with-lan-ll.log"))" \
  test "$status $(cat "$work/with-lan-ll.log")" == "0 1 169.254.10.2 169.254.10.2/16"
check "a LAN without --link-local is described as SKW_LAN_LINK_LOCAL=0" \
  "$with_lan" --name "$name" --devices 1 -- bash -c '[[ $SKW_LAN_LINK_LOCAL == 0 ]]'

# --- failures while building ------------------------------------------------------------------
name=$prefix-f
"$lan" up "$name" --devices 0 2>/dev/null
status=$?
check "up with no devices is a usage error (status $status)" test "$status" -eq 2
check "and makes nothing" no_namespaces "$name"
"$lan" up "$name" --devices 100 --addresses-per-device 3 2>/dev/null
check "up with more than 235 addresses is refused" test $? -eq 2
"$lan" up "$name" --devices 1 --second-lan 118 --addresses-per-device 2 2>/dev/null
check "up with more than 235 addresses on the second LAN is refused" test $? -eq 2
"$lan" up "$name" --devices 1 --second-lan-down 2>/dev/null
check "up with --second-lan-down but no second LAN is a usage error" test $? -eq 2
"$lan" up "$name" --devices 1 --second-lan x 2>/dev/null
check "up with a second LAN of no number is a usage error" test $? -eq 2
"$lan" up "$name" --devices 1 --routed 1 --link-local 2>/dev/null
check "up with --routed and --link-local together is a usage error" test $? -eq 2
check "and none of them made anything" no_namespaces "$name"
"$lan" up "other-name" 2>/dev/null
check "up refuses names without the skw- prefix" test $? -eq 2

# A failure halfway through (no web server can start) leaves nothing behind.
mkdir -p "$work/bin"
printf '#!/bin/sh\nexit 1\n' >"$work/bin/python3"
chmod +x "$work/bin/python3"
PATH=$work/bin:$PATH "$lan" up "$name" --devices 2 --web 2>/dev/null
status=$?
check "up fails when its web servers cannot start (status $status)" test "$status" -ne 0
check "the failed up removes what it had made" no_namespaces "$name"
name_g=$prefix-g
PATH=$work/bin:$PATH "$with_lan" --name "$name_g" --devices 1 --web -- touch "$work/ran" 2>/dev/null
status=$?
check "with-lan reports a failed build (status $status)" test "$status" -ne 0
check "with-lan does not run the command after a failed build" test ! -e "$work/ran"
check "with-lan leaves nothing after a failed build" no_namespaces "$name_g"

"$lan" exec "$prefix-nothere" host true 2>/dev/null
check "exec into a missing LAN fails" test $? -eq 1
name=$prefix-h
"$lan" up "$name" --devices 1
"$lan" exec "$name" dev2 true 2>/dev/null
check "exec into a missing device fails" test $? -eq 1
"$lan" exec "$name" router true 2>/dev/null
check "exec into the router of a LAN without one fails" test $? -eq 1
"$lan" exec "$name" gateway true 2>/dev/null
check "exec into an unknown place is a usage error" test $? -eq 2

# Devices behind a router: the host reaches their subnet through the router's address on the first
# LAN; a probe sent to a device's address is answered from it through the router, a limited
# broadcast does not reach it, and the host's neighbour table holds the router, never the device.
routed=$prefix-r
"$lan" up "$routed" --devices 1 --routed 1
check "--routed adds a router, a third switch and the device hosts behind it" \
  test "$(namespaces "$routed")" == "$routed-dev1 $routed-dev2 $routed-host $routed-rt $routed-sw $routed-sw3 "
check "the host reaches the routed subnet through the router" \
  test "$("$lan" exec "$routed" host ip -4 route show 203.0.113.0/24)" == \
  "203.0.113.0/24 via 192.0.2.254 dev eth0 "
check "dev2 is behind the router" test "$(lan_var "$routed" SKW_LAN_DEV2_LAN) \
$(lan_var "$routed" SKW_LAN_DEV2_IP) $(lan_var "$routed" SKW_LAN_DEV2_IP6)" == "3 203.0.113.20 fd00:3::20"
check "dev2 starts" start_device "$routed" dev2 203.0.113.20 "$work/r-dev2.log"
out=$(probe "$routed" --expect 1 --wait 1)
check "a limited broadcast does not reach behind the router ($out)" test -z "$out"
out=$(probe "$routed" --to 203.0.113.20 --expect 1)
check "a probe to dev2's address is answered from it, through the router ($out)" \
  replied_from 203.0.113.20 "$out"
check "the host's neighbour table holds the router and not dev2" bash -c "
  [[ -n \$('$lan' exec '$routed' host ip neigh show to 192.0.2.254) &&
     -z \$('$lan' exec '$routed' host ip neigh show to 203.0.113.20) ]]"
"$lan" down "$routed"
check "lan down removes the router and the third switch" no_namespaces "$routed"

# --- gc ---------------------------------------------------------------------------------------
dead=$(bash -c 'echo $$')
"$lan" up "skw-$dead-gc" --devices 1
"$lan" gc 2>/dev/null
check "gc removes a LAN whose process has ended" no_namespaces "skw-$dead-gc"
check "gc keeps a LAN whose process lives" test -n "$(namespaces "$name")"
"$lan" down "$name"

check "the machine's own namespace is unchanged" test "$(machine_view)" == "$machine_before"

if ((failures)); then
  echo "$failures check(s) failed"
  exit 1
fi
echo "all checks passed"
