#!/bin/bash
# tessavo-cli station on aravis's fake GigE cameras, plugged in one after
# another (their switch ports brought up in turn) while it runs, and on the
# fake USB3 Vision cameras, plugged in and out. Every camera is provisioned
# once, a camera that comes back is not written again, and the record holds
# a "writing" and an outcome line for each. Run by fake-gige-network.sh 8 STN
# inside a private network namespace.
#   station-aravis.sh TESSAVO-CLI
set -uo pipefail
cli=$1
. "$(dirname "$0")/outside-netns-refused.sh"
scratch=$(mktemp -d)
trap 'kill $gige $usb3 2>/dev/null; rm -rf "$scratch"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
port() { nsenter --net="$TESSAVO_FAKE_SWITCH" ip link set "tv$1" "$2"; }
for i in $(seq 1 8); do port "$i" down; done

export TESSAVO_FAKE_USB_STATE=$scratch TESSAVO_FAKE_USB_CAMERAS="Tessavo:FakeU3V:U3V0001,Tessavo:FakeU3V:U3V0002"
touch "$scratch/U3V0001.unplugged" "$scratch/U3V0002.unplugged"

# The fake GigE camera keeps its memory at 0x1000, the USB3 one at 0x7200000:
# a station for each.
"$cli" station --text Station-07 --transport gige --address 0x1000 --record "$scratch/gige.jsonl" \
  --interval 0.3 >"$scratch/gige.out" 2>"$scratch/gige.err" &
gige=$!
"$cli" station --text Station-07 --transport usb3 --record "$scratch/usb3.jsonl" --interval 0.3 \
  >"$scratch/usb3.out" 2>"$scratch/usb3.err" &
usb3=$!
sleep 1.5
for i in $(seq 1 8); do
  port "$i" up
  sleep 0.6
done
rm "$scratch/U3V0001.unplugged"
sleep 1
rm "$scratch/U3V0002.unplugged"
sleep 1
# Out and back in: already provisioned, not written again.
touch "$scratch/U3V0001.unplugged"
port 3 down
sleep 1.5
rm "$scratch/U3V0001.unplugged"
echo 1 >"$scratch/U3V0001.plugs"
port 3 up
sleep 2.5
kill -INT $gige $usb3
wait $gige
status_gige=$?
wait $usb3
status_usb3=$?

expected_gige=$(for i in $(seq 1 8); do printf 'Fake(STN%02d): written, verified\n' "$i"; done
echo "station stopped: 8 provisioned, 0 already, 0 failed")
[ "$(cat "$scratch/gige.out")" = "$expected_gige" ] && [ "$status_gige" -eq 130 ] ||
  fail "the GigE station (exit $status_gige):
$(cat "$scratch/gige.out" "$scratch/gige.err")"
expected_usb3="FakeU3V(U3V0001): written, verified
FakeU3V(U3V0002): written, verified
station stopped: 2 provisioned, 0 already, 0 failed"
[ "$(cat "$scratch/usb3.out")" = "$expected_usb3" ] && [ "$status_usb3" -eq 130 ] ||
  fail "the USB3 station (exit $status_usb3):
$(cat "$scratch/usb3.out" "$scratch/usb3.err")"
for i in 1 2; do
  [ "$(od -An -tx1 -N20 "$scratch/U3V000$i.mem" | tr -d ' \n')" = "10000000$("$cli" digest Station-07)" ] ||
    fail "U3V000$i does not hold the block"
done
events=$(python3 -c 'import json,sys
for path in sys.argv[1:]:
    print(" ".join(json.loads(l)["event"][0] for l in open(path)))' "$scratch/gige.jsonl" "$scratch/usb3.jsonl")
# The station's start and stop around its cameras' writing and outcome lines.
[ "$events" = "$(printf 's w o w o w o w o w o w o w o w o s\ns w o w o s')" ] || fail "the record's events: $events"
[ "$failures" -eq 0 ] && echo "the station provisioned every camera once, as it was plugged in"
exit $((failures > 0))
