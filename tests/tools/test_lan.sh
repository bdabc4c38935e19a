#!/usr/bin/env bash
# The private LAN harness (tools/lan/lan, tools/lan/with-lan): what it builds, that a limited
# broadcast from the host namespace reaches every device host, and that it leaves nothing behind:
# no namespace, no process, no interface, whether the command succeeds, fails or is killed.
#
#   test_lan.sh SIMULATOR
set -uo pipefail

simulator=${1:?usage: test_lan.sh SIMULATOR}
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
  for name in $("$lan" list | sed -E 's/-(host|sw|dev[0-9]+)$//' | sort -u | grep -E "^$prefix(-|$)"); do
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
namespaces() { "$lan" list | grep -E "^$1-(host|sw|dev[0-9]+)$" | sort | tr '\n' ' '; }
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
for ((i = 0; i < 200; i++)); do [[ -n "$(ip netns pids "$name-host" 2>/dev/null)" ]] && break; sleep 0.05; done
inner=$(ip netns pids "$name-host" 2>/dev/null | head -1)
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

# --- failures while building ------------------------------------------------------------------
name=$prefix-f
"$lan" up "$name" --devices 0 2>/dev/null
status=$?
check "up with no devices is a usage error (status $status)" test "$status" -eq 2
check "and makes nothing" no_namespaces "$name"
"$lan" up "$name" --devices 100 --addresses-per-device 3 2>/dev/null
check "up with more than 235 addresses is refused" test $? -eq 2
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
check "exec into an unknown place is a usage error" test $? -eq 2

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
