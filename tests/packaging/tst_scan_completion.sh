#!/usr/bin/env bash
# The bash completion of hadrel-seekwell-scan, driven as bash drives it: the words of the line in
# COMP_WORDS, the one being completed in COMP_CWORD, the completion function called, its COMPREPLY
# compared with what it must offer.
#
#   tst_scan_completion.sh COMPLETION-FILE
#
# Sends nothing and runs no program. The interface names are checked in a network namespace of the
# test's own, with /sys mounted afresh for it and two interfaces of known names (needs root, as the
# test command has); without root, against this machine's own /sys/class/net.
set -uo pipefail

completion=$(realpath "$1")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
checks=0

# shellcheck source=/dev/null
source "$completion" || { echo "FAIL: sourcing $completion"; exit 1; }

# compopt works only while bash itself runs a completion: record what the function asks for.
compopt_calls=()
compopt() { compopt_calls+=("$*"); }

# expect DESCRIPTION EXPECTED WORD...: completes the last WORD after the others and compares the
# replies, sorted and joined by blanks, with EXPECTED.
expect() {
  local what=$1 expected=$2 got
  shift 2
  COMP_WORDS=(hadrel-seekwell-scan "$@")
  COMP_CWORD=$#
  COMP_LINE="${COMP_WORDS[*]}"
  COMP_POINT=${#COMP_LINE}
  COMPREPLY=(unset)
  compopt_calls=()
  _hadrel_seekwell_scan
  got=$(printf '%s\n' "${COMPREPLY[@]}" | sed '/^$/d' | LC_ALL=C sort | paste -sd' ')
  expected=$(tr ' ' '\n' <<<"$expected" | sed '/^$/d' | LC_ALL=C sort | paste -sd' ')
  checks=$((checks + 1))
  if [[ "$got" == "$expected" ]]; then
    echo "ok: $what"
  else
    echo "FAIL: $what: completing '${COMP_WORDS[*]}' offered [$got], expected [$expected]"
    failures=$((failures + 1))
  fi
}

# expect_compopt DESCRIPTION OPTIONS: the last completion asked for exactly these compopt calls.
expect_compopt() {
  local got="${compopt_calls[*]}"
  checks=$((checks + 1))
  if [[ "$got" == "$2" ]]; then
    echo "ok: $1"
  else
    echo "FAIL: $1: compopt was called with [$got], expected [$2]"
    failures=$((failures + 1))
  fi
}

finish() {
  echo "$((checks - failures)) passed, $failures failed"
  ((failures == 0))
  exit
}

interfaces() {
  expect "-i offers every interface" "$1" -i ""
  expect "--interface=PREFIX (one word) offers the matching ones, option included" \
    "$(for n in $2; do printf -- '--interface=%s ' "$n"; done)" "--interface=${3}"
  expect "--interface = PREFIX (split at '=') offers the matching ones" "$2" --interface = "$3"
  expect "-wi PREFIX after bundled flags" "$2" -wi "$3"
}

if [[ "${2:-}" == --interfaces-in-namespace ]]; then
  # Inside the namespace made below: /sys shows this namespace's interfaces once mounted here.
  mount -t sysfs sysfs /sys || { echo "FAIL: cannot mount sysfs in the namespace"; exit 1; }
  ip link add skwc0 type veth peer name skwc1 || { echo "FAIL: cannot add interfaces"; exit 1; }
  interfaces "lo skwc0 skwc1" "skwc0 skwc1" skw
  expect "-i with a full name" "skwc1" -i skwc1
  expect "-i with no such interface" "" -i eth
  finish
fi

all_options="-i --interface= -r --retry= -t --timeout= --expect= --rate= -f --file= -w --watch
  --interval= --lost-after= -o --output= -j --json -H --no-header --sort --all-replies
  --list-interfaces -q --quiet -v --verbose --check --warning= --critical= --output-file= -h --help
  -V --version"
long_options=$(tr ' ' '\n' <<<"$all_options" | grep -- '^--' | paste -sd' ')
formats="text json json-pretty csv prometheus"

# Host names for targets come from the file HOSTFILE names (bash's own host name completion).
printf '192.0.2.20 hall-panel\n192.0.2.21 hall-voice lobby\n' >"$work/hosts"
HOSTFILE=$work/hosts

checks=$((checks + 1))
if complete -p hadrel-seekwell-scan 2>/dev/null |
  grep -q -- '-F _hadrel_seekwell_scan hadrel-seekwell-scan$'; then
  echo "ok: registered for hadrel-seekwell-scan"
else
  echo "FAIL: sourcing the file does not register _hadrel_seekwell_scan for hadrel-seekwell-scan"
  failures=$((failures + 1))
fi

# Options.
expect "- offers every option" "$all_options" -
expect "-- offers the long options" "$long_options" --
expect "a long option by its beginning, with its '='" "--timeout=" --ti
expect_compopt "no blank after a lone --option=" "-o nospace"
expect "a flag by its beginning" "--watch" --wat
expect_compopt "a blank after a flag" ""
expect "two long options by their common beginning" "--interface= --interval=" --int
expect "--watch and --warning= begin alike" "--watch --warning=" --wa
expect "the monitoring options" "--check --critical=" --c
expect "options after a target" "--rate= --retry=" 192.0.2.0/24 --r
expect "options after an option's value" "--sort" -o csv --so

# Formats.
expect "-o offers the formats" "$formats" -o ""
expect "--output PREFIX" "json json-pretty" --output js
expect "--output=PREFIX (one word)" "--output=json --output=json-pretty" --output=js
expect "--output = PREFIX (split at '=')" "json json-pretty" --output = js
expect "--output = (split at '=', nothing typed)" "$formats" --output =
expect "an abbreviated --out PREFIX" "csv" --out c
expect "an abbreviated --out=PREFIX" "--out=text" --out=t
expect "-jo after bundled flags" "$formats" -jo ""
expect "-t5o: 5o is -t's value, so a target follows" "hall-panel hall-voice" -t5o ha
expect "-o after -- as its value is still -o's" "$formats" -o -- -o ""

# Values that are numbers: nothing to offer, no files.
expect "--timeout takes a number" "" --timeout ""
expect "--rate= takes a number" "" --rate = ""
expect "-r takes a number" "" -r ""
expect "an ambiguous --in= offers nothing" "" --in=x

# Files.
mkdir -p "$work/files/sub"
touch "$work/files/targets.txt" "$work/files/tokyo.list" "$work/files/other"
(
  cd "$work/files" || exit 1
  expect "-f offers files" "targets.txt tokyo.list" -f t
  expect_compopt "file names are completed as file names" "-o filenames"
  expect "-f offers folders too" "sub" -f s
  expect "--file=PREFIX (one word)" "--file=targets.txt" --file=ta
  expect "--file = PREFIX (split at '=')" "other" --file = o
  expect "a file after bundled flags (-qf)" "targets.txt tokyo.list" -qf t
  expect "--output-file = PREFIX (split at '=')" "targets.txt tokyo.list" --output-file = t
  expect "--output-file PREFIX" "other" --output-file o
  expect "an abbreviated --output-f=PREFIX" "--output-f=targets.txt" --output-f=ta
  echo "$checks $failures" >"$work/counts"
)
read -r checks failures <"$work/counts"

# Targets: host names.
expect "targets: host names" "hall-panel hall-voice" ha
expect "targets after options" "lobby" -j --timeout 3 lo
expect "after -- only targets" "" -- -
expect "after --, host names" "lobby" -q -- l

# Interfaces.
if [[ $(id -u) -eq 0 ]] && command -v unshare >/dev/null && command -v ip >/dev/null; then
  echo "interfaces: in a network namespace of the test's own"
  out=$(unshare --net --mount -- bash "$0" "$completion" --interfaces-in-namespace)
  status=$?
  echo "$out" | sed 's/^/  /'
  read -r passed failed < <(sed -n 's/^\([0-9]*\) passed, \([0-9]*\) failed$/\1 \2/p' <<<"$out")
  if [[ $status -ne 0 || -z "${passed:-}" || "${passed:-0}" -eq 0 ]]; then
    echo "FAIL: the interface checks in the namespace (exit status $status)"
    failures=$((failures + 1))
    checks=$((checks + 1))
  else
    checks=$((checks + passed + failed))
    failures=$((failures + failed))
  fi
else
  echo "interfaces: not root, so against this machine's own /sys/class/net"
  names=$(ls /sys/class/net | paste -sd' ')
  [[ -n "$names" ]] || { echo "FAIL: /sys/class/net lists nothing"; exit 1; }
  first=$(ls /sys/class/net | head -1)
  interfaces "$names" "$(ls /sys/class/net | grep -- "^${first:0:1}" | paste -sd' ')" "${first:0:1}"
fi

finish
