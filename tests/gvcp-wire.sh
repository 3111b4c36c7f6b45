#!/bin/bash
# What tessavo-cli puts on the wire, read by a second implementation of GVCP
# (Wireshark's dissector): no malformed packet and no expert warning in a
# write --all --expect 16 on sixteen fake cameras, our discovery among them,
# and the round trips each camera costs, by command (over our own control
# channel: no description file is read). Run by
# fake-gige-network.sh 16 WIRE, inside a private network namespace.
#   gvcp-wire.sh TESSAVO-CLI
# Exits 77 (skipped) without tshark.
set -uo pipefail
cli=$1
command -v tshark >/dev/null || { echo "SKIP: tshark (Debian package tshark) is missing"; exit 77; }
. "$(dirname "$0")/outside-netns-refused.sh"
scratch=$(mktemp -d)
trap 'kill "$capture" 2>/dev/null; rm -rf "$scratch"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

tshark -i tessavo0 -f 'udp port 3956' -w "$scratch/wire.pcap" 2>"$scratch/tshark.err" &
capture=$!
until grep -q 'Capturing on' "$scratch/tshark.err" 2>/dev/null; do
  kill -0 "$capture" 2>/dev/null || { cat "$scratch/tshark.err"; exit 1; }
  sleep 0.05
done
sleep 1 # dumpcap says so a moment before it sees every packet
out=$("$cli" write --hex 0a0b --all --expect 16 --address 0x1000 --jobs 4 2>"$scratch/err")
status=$?
sleep 0.5
kill -INT "$capture"
wait "$capture" 2>/dev/null
[ "$status" -eq 0 ] && [ "$(tail -n 1 <<<"$out")" = "16 cameras: 16 ok" ] ||
  fail "write --all --expect 16: exit $status, $(tail -n 1 <<<"$out") $(cat "$scratch/err")"

read_wire() { tshark -r "$scratch/wire.pcap" -Y "$1" "${@:2}" 2>/dev/null; }
packets=$(read_wire 'gvcp' | wc -l)
# A chat-level note is no fault: the UDP dissector notes "possible traceroute"
# whenever our ephemeral port falls in 33434-33523.
bad=$(read_wire 'gvcp && (_ws.malformed || _ws.expert.severity >= warning)')
[ -z "$bad" ] || fail "packets the dissector finds fault with:
$bad
$(tshark -r "$scratch/wire.pcap" -q -z expert,warn 2>/dev/null)"
discoveries=$(read_wire 'gvcp.cmd.command == 0x0002 && ip.src == 10.77.0.1' | wc -l)
answers=$(read_wire 'gvcp.ack == 0x0003 && ip.dst == 10.77.0.1' | wc -l)
[ "$discoveries" -ge 1 ] && [ "$answers" -ge 16 ] || fail "$discoveries discoveries sent, $answers answers read"
echo "$packets GVCP packets, none malformed, no expert warning; $discoveries discovery sent, $answers answers"

# Commands sent to each camera (each one round trip), by command.
read_wire 'ip.src == 10.77.0.1 && udp.dstport == 3956 && ip.dst != 255.255.255.255 && gvcp.cmd.command' \
  -T fields -e ip.dst -e gvcp.cmd.command >"$scratch/commands"
most=$(cut -f1 "$scratch/commands" | sort | uniq -c | sort -n | tail -n 1 | awk '{print $1}')
cameras=$(cut -f1 "$scratch/commands" | sort -u | wc -l)
echo "round trips per camera, by command (the camera with the most):"
busiest=$(cut -f1 "$scratch/commands" | sort | uniq -c | sort -n | tail -n 1 | awk '{print $2}')
grep -P "^$busiest\t" "$scratch/commands" | cut -f2 | sort | uniq -c | while read -r n c; do
  case $c in
    0x0080) name=READREG ;; 0x0082) name=WRITEREG ;; 0x0084) name=READMEM ;; 0x0086) name=WRITEMEM ;;
    *) name=$c ;;
  esac
  echo "  $name: $n"
done
echo "  in all: $most (over $cameras cameras)"
[ "$cameras" -eq 16 ] || fail "commands reached $cameras cameras, not 16"
# Its privilege, control taken, its bootstrap (is it the camera that
# answered?), the block written and read back, control given back.
[ "${most:-99}" -le 6 ] || fail "a camera cost $most round trips, more than 6"
[ "$failures" -eq 0 ] && echo "the wire agrees with a second implementation of GVCP"
exit $((failures > 0))
