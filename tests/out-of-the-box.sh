#!/bin/bash
# tessavo-cli on a line with cameras fresh out of the box: three at home on
# 10.77.0.0/16 (LINE01 to LINE03), OOB01 link-local, OOB02 and OOB03 on one
# factory address, and a host that answers for 10.77.255.254. Run by
# fake-gige-network.sh 3 LINE with TESSAVO_FAKE_OOB and TESSAVO_FAKE_HOSTS
# set so, inside a private network namespace; or, with "silent", beside one
# camera out of the box that never acknowledges FORCEIP_CMD.
#   out-of-the-box.sh TESSAVO-CLI [silent]
# Every DISCOVERY_CMD and FORCEIP_CMD sent is read by Wireshark's dissector
# (skipped where tshark is missing).
set -uo pipefail
cli=$1
mode=${2:-line}
. "$(dirname "$0")/outside-netns-refused.sh"
scratch=$(mktemp -d)
capture=""
trap '[ -z "$capture" ] || kill "$capture" 2>/dev/null; rm -rf "$scratch"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
export TESSAVO_FAKE_USB_CAMERAS=""

# check NAME EXPECTED-EXIT EXPECTED-STDOUT EXPECTED-STDERR -- ARGUMENTS...
check() {
  local name=$1 code=$2 expected=$3 expected_err=$4 actual status err
  shift 5
  actual=$("$cli" "$@" 2>"$scratch/err")
  status=$?
  err=$(grep -v ': no answer, trying again$' "$scratch/err")
  if [ "$actual" != "$expected" ] || [ "$status" -ne "$code" ] || [ "$err" != "$expected_err" ]; then
    echo "FAIL: $name (exit $status, expected $code)"
    diff <(echo "$expected") <(echo "$actual")
    diff <(echo "$expected_err") <(echo "$err")
    failures=$((failures + 1))
  else
    echo "PASS: $name"
  fi
}

# A power cycle of every camera of this line: those out of the box are back
# where they were, their memory blank.
power_cycle() {
  # shellcheck disable=SC2086
  kill -HUP $TESSAVO_FAKE_CAMERA_PIDS
  sleep 0.5
}

start_capture() {
  command -v tshark >/dev/null || return 0
  tshark -i tessavo0 -f 'udp port 3956' -w "$scratch/wire.pcap" 2>"$scratch/tshark.err" &
  capture=$!
  until grep -q 'Capturing on' "$scratch/tshark.err" 2>/dev/null; do sleep 0.05; done
  sleep 1
}

# Our own commands, read by the dissector: none malformed; which MACs a
# FORCEIP_CMD named.
stop_capture() {
  [ -n "$capture" ] || return 0
  sleep 0.5
  kill -INT "$capture"
  wait "$capture" 2>/dev/null
  capture=""
  local ours='ip.src == 10.77.0.1 && (gvcp.cmd.command == 0x0002 || gvcp.cmd.command == 0x0004)'
  local bad
  bad=$(tshark -r "$scratch/wire.pcap" -Y "($ours) && (_ws.malformed || _ws.expert.severity >= warning)" 2>/dev/null)
  [ -z "$bad" ] || fail "DISCOVERY_CMD or FORCEIP_CMD packets the dissector finds fault with:
$bad"
  echo "$(tshark -r "$scratch/wire.pcap" -Y "$ours" 2>/dev/null | wc -l) DISCOVERY_CMD and FORCEIP_CMD packets read by the dissector"
  tshark -r "$scratch/wire.pcap" -Y 'gvcp.cmd.command == 0x0004' -T fields -e gvcp.cmd.forceip.macaddress \
    -e gvcp.cmd.forceip.ip -e gvcp.cmd.forceip.subnetmask -e gvcp.cmd.forceip.defaultgateway 2>/dev/null |
    sort -u >"$scratch/forced"
}

mac_of() { "$cli" list --json --transport gige | python3 -c "
import json, sys
print(''.join(o['mac'] for o in map(json.loads, sys.stdin) if o.get('serial') == sys.argv[1]))" "$1"; }

home=$(printf 'gige\tFake\tLINE%02d\t10.77.0.%d\t\n' 1 11 2 12 3 13)
outside="outside 10.77.0.0/16 on tessavo0"
hint="run with --force-ip to give it a temporary address on tessavo0"

if [ "$mode" = silent ]; then
  check "a camera that does not acknowledge FORCEIP_CMD" 1 \
    "Fake(OOB09): failed before writing: it did not acknowledge FORCEIP_CMD for 10.77.255.254 on tessavo0 (3 tries of 0.5 s)
1 camera: 0 ok, 1 failed" "" -- write --hex 0a0b --serial OOB09 --force-ip --address 0x1000
  check "and is where it was" 0 "$(printf 'gige\tFake\tOOB09\t169.254.9.9\t%s\n' "$outside")" "" -- list
  [ "$failures" -eq 0 ] && echo "all passed"
  exit $((failures > 0))
fi

# Link-local, then the two on one factory address by MAC.
oob02=$(mac_of OOB02)
oob03=$(mac_of OOB03)
first=OOB02 second=OOB03
[[ "$oob02" < "$oob03" ]] || { first=OOB03 second=OOB02; }
check "list shows every camera, and why three cannot be opened" 0 "$home
$(printf 'gige\tFake\tOOB01\t169.254.3.4\t%s\n' "$outside")
$(printf 'gige\tFake\t%s\t192.168.0.10\t%s; address shared with %s\n' $first "$outside" $second $second "$outside" $first)" \
  "" -- list --expect 6

check "without --force-ip: the three at home written, the others failed with the hint" 1 \
  "Fake(OOB01): failed before writing: unreachable at 169.254.3.4 ($outside): $hint
Fake($first): failed before writing: unreachable at 192.168.0.10 ($outside; address shared with $second): $hint
Fake($second): failed before writing: unreachable at 192.168.0.10 ($outside; address shared with $first): $hint
$(printf 'Fake(LINE%02d): written, verified\n' 1 2 3)
6 cameras: 3 ok, 3 failed" "" -- write --hex 0a0b --all --expect 6 --address 0x1000

check "a range with no free address: nothing sent" 1 \
  "Fake(OOB01): failed before writing: unreachable at 169.254.3.4 ($outside), and no address from 10.77.255.254 to 10.77.255.254 on tessavo0 is free: nothing was sent to it
1 camera: 0 ok, 1 failed" "" -- write --hex 0a0b --serial OOB01 --force-ip --force-ip-range 10.77.255.254-10.77.255.254 --address 0x1000

start_capture
given() { printf 'tessavo-cli: Fake(%s): given %s on tessavo0 until it is next powered up (it answered from %s)\n' "$@"; }
check "with --force-ip: each of the three at its own address, past the one in use" 0 \
  "$(printf 'Fake(LINE%02d): written, verified\n' 1 2 3)
Fake(OOB01): written, verified
Fake($first): written, verified
Fake($second): written, verified
6 cameras: 6 ok" "$(given OOB01 10.77.255.253 169.254.3.4; given $first 10.77.255.252 192.168.0.10
given $second 10.77.255.251 192.168.0.10)" -- write --hex 0c0d --all --expect 6 --address 0x1000 --force-ip
stop_capture
if [ -f "$scratch/forced" ]; then
  expected_forced=$(printf '%s\t%s\t255.255.0.0\t0.0.0.0\n' "$(mac_of OOB01)" 10.77.255.253 "$(mac_of $first)" \
    10.77.255.252 "$(mac_of $second)" 10.77.255.251 | sort)
  [ "$(cat "$scratch/forced")" = "$expected_forced" ] || fail "FORCEIP_CMD named:
$(cat "$scratch/forced")
not:
$expected_forced"
fi
check "each holds the block at its new address, listed there" 0 \
  "$(printf 'Fake(LINE%02d): 0c0d\n' 1 2 3)
Fake($second): 0c0d
Fake($first): 0c0d
Fake(OOB01): 0c0d
6 cameras: 6 ok" "" -- read --expect 6 --address 0x1000

# Powered up again: out of the box once more, and blank. A station with
# --force-ip provisions the line from empty.
power_cycle
"$cli" station --text Line-7 --address 0x1000 --force-ip --transport gige --record "$scratch/record.jsonl" \
  >"$scratch/station.out" 2>"$scratch/station.err" &
station=$!
sleep 4
kill -INT $station
wait $station
status=$?
provisioned=$(grep -c ': written, verified$' "$scratch/station.out")
[ "$status" -eq 130 ] && [ "$provisioned" -eq 6 ] &&
  grep -qx 'station stopped: 6 provisioned, 0 already, 0 failed' "$scratch/station.out" ||
  fail "a station with --force-ip on a line from empty (exit $status):
$(cat "$scratch/station.out" "$scratch/station.err")"
was=$(python3 -c "
import json, sys
print(sorted(l['was'] for l in map(json.loads, open(sys.argv[1])) if l['event'] == 'outcome' and 'was' in l))" \
  "$scratch/record.jsonl")
[ "$was" = "['169.254.3.4', '192.168.0.10', '192.168.0.10']" ] || fail "the record's \"was\": $was"

# The kernel's reverse-path filter drops an answer from an address it has
# no route back to: strict without a default route, nothing of those three.
power_cycle
sysctl -qw net.ipv4.conf.all.rp_filter=1 net.ipv4.conf.tessavo0.rp_filter=1
check "strict reverse-path filtering, no default route: only the three at home" 0 "$home" "" -- list
ip route add default via 10.77.0.254 dev tessavo0
check "with a default route through the camera interface: all six" 0 "$home
$(printf 'gige\tFake\tOOB01\t169.254.3.4\t%s\n' "$outside")
$(printf 'gige\tFake\t%s\t192.168.0.10\t%s; address shared with %s\n' $first "$outside" $second $second "$outside" $first)" \
  "" -- list --expect 6
ip route del default
sysctl -qw net.ipv4.conf.all.rp_filter=0 net.ipv4.conf.tessavo0.rp_filter=0

[ "$failures" -eq 0 ] && echo "all passed"
exit $((failures > 0))
