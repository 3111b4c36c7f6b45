#!/bin/bash
# tessavo-cli on a mixed set of four cameras: two of aravis's fake GigE
# cameras on a bridged network (run by fake-gige-network.sh 2 LINE07) and two
# fake USB3 Vision cameras (tests/fakeusb, through LD_LIBRARY_PATH). The fake
# GigE camera keeps 64 KiB of memory and nothing at 0x7200000, so its block
# goes to 0x1000; the USB3 ones keep theirs at 0x7200000.
#   cli-aravis.sh TESSAVO-CLI
set -uo pipefail
cli=$1
failures=0
. "$(dirname "$0")/outside-netns-refused.sh"
# A sanitizer build would catch aravis's division by zero and exit 1: let it
# die of it, as it does in a user's build.
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}handle_sigfpe=0"
state=$(mktemp -d)
held=""
trap '[ -z "$held" ] || kill "$held" 2>/dev/null; rm -rf "$state"' EXIT
export TESSAVO_FAKE_USB_STATE=$state
export TESSAVO_FAKE_USB_CAMERAS="Tessavo:FakeU3V:U3V0001,Tessavo:FakeU3V:U3V0002"

# check NAME EXPECTED-EXIT-CODE EXPECTED-STDOUT EXPECTED-STDERR -- ARGUMENTS...
check() {
  local name=$1 code=$2 expected=$3 expected_err=$4
  shift 5
  local actual status err
  actual=$("$cli" "$@" 2>"$state/err")
  status=$?
  # Cameras worked at once print as each is done: where a row says so, the
  # order of the lines is not what it checks.
  if [ -n "${any_order:-}" ]; then
    actual=$(sort <<<"$actual")
    expected=$(sort <<<"$expected")
  fi
  err=$(cat "$state/err")
  # A camera slow to answer on a loaded machine is said to be: such a line
  # counts only where the row asks for it.
  err=$(while IFS= read -r line; do
    case $line in
      *": no answer, trying again") grep -qxF -- "$line" <<<"$expected_err" || continue ;;
    esac
    printf '%s\n' "$line"
  done <<<"$err")
  if [ "$actual" != "$expected" ] || [ "$status" -ne "$code" ] || [ "$err" != "$expected_err" ]; then
    echo "FAIL: $name (exit $status, expected $code)"
    diff <(echo "$expected") <(echo "$actual")
    diff <(echo "$expected_err") <(echo "$err")
    failures=$((failures + 1))
  else
    echo "PASS: $name"
  fi
}

check "list finds every camera, in order" 0 "$(printf 'gige\tFake\tLINE07%02d\t10.77.0.%d\t\n' 1 11 2 12
printf 'usb3\tFakeU3V\tU3V000%d\tTessavo-FAKEU3VU3V000%d-U3V000%d\t\n' 1 1 1 2 2 2)" "" -- list

# A USB3 camera with the serial of a GigE one is a camera of its own.
TESSAVO_FAKE_USB_CAMERAS="Tessavo:FakeU3V:LINE0701" check "one serial, two transports" 0 "$(printf 'gige\tFake\tLINE07%02d\t10.77.0.%d\t\n' 1 11 2 12
printf 'usb3\tFakeU3V\tLINE0701\tTessavo-FAKEU3VLINE0701-LINE0701\t\n')" "" -- list

check "write the USB3 cameras" 0 "FakeU3V(U3V0001): written, verified
FakeU3V(U3V0002): written, verified
2 cameras: 2 ok" "" -- write --hex 0a0b --serial U3V0001 --serial U3V0002

check "write the GigE cameras" 0 "Fake(LINE0701): written, verified
Fake(LINE0702): written, verified
2 cameras: 2 ok" "" -- write --hex 0a0b --serial LINE0701 --serial LINE0702 --address 0x1000

check "read one serial" 0 "Fake(LINE0702): 0a0b
1 camera: 1 ok" "" -- read --serial LINE0702 --address 4096

# --all is every camera that answers: the search listens on after the
# camera expected, while the answers still come. Whether the second fake
# camera's answer comes within that gap is the machine's scheduling (the
# gap's rule has a row of its own, with stand-in cameras that answer when
# told, in hostile-line.py); what holds either way is that each camera is
# worked or said to have answered too late, and none is left unsaid.
out=$("$cli" write --hex 0a0b --all --expect 1 --transport gige --address 0x1000 2>"$state/err")
status=$?
late="failed before writing: answered after the work began; not worked"
both=$(printf 'Fake(LINE0701): written, verified\nFake(LINE0702): written, verified\n2 cameras: 2 ok')
one_late() { printf '%s\n' "Fake(LINE070$1): written, verified" "Fake(LINE070$2): $late" "2 cameras: 1 ok, 1 failed" | sort; }
if { [ "$status" -eq 0 ] && [ "$(sort <<<"$out")" = "$(sort <<<"$both")" ]; } ||
  { [ "$status" -eq 1 ] && { [ "$(sort <<<"$out")" = "$(one_late 1 2)" ] || [ "$(sort <<<"$out")" = "$(one_late 2 1)" ]; }; }; then
  echo "PASS: --all --expect 1: every camera that answered worked, or said to be late"
else
  echo "FAIL: --all --expect 1: every camera that answered worked, or said to be late (exit $status)"
  echo "$out"
  cat "$state/err"
  failures=$((failures + 1))
fi

check "verify the USB3 cameras" 0 "FakeU3V(U3V0001): match
FakeU3V(U3V0002): match
2 cameras: 2 ok" "" -- verify --hex 0a0b --serial U3V0001 --serial U3V0002

# The block reached each USB3 camera's own memory.
for serial in U3V0001 U3V0002; do
  stored=$(od -An -tx1 -N6 "$state/$serial.mem" | tr -d ' ')
  [ "$stored" = 020000000a0b ] || { echo "FAIL: $serial holds $stored"; failures=$((failures + 1)); }
done

# Another program holds a USB3 camera (the kernel's claim, seen through the
# fake): access denied at once, and nothing alarming besides.
(exec 9>"$state/U3V0001.claim" && flock 9 && exec sleep 60) >/dev/null 2>&1 &
held=$!
until ! flock -n "$state/U3V0001.claim" true 2>/dev/null; do sleep 0.01; done
check "a USB3 camera held by another program" 1 "FakeU3V(U3V0001): failed before writing: MV_CC_OpenDevice returned ffffffff80000005 (access denied)
FakeU3V(U3V0002): written, verified
2 cameras: 1 ok, 1 failed" "" -- write --hex 0c0d --serial U3V0001 --serial U3V0002
kill "$held"
wait "$held" 2>/dev/null
held=""

# Unplugged: it is not there; plugged back in, the next run finds it.
touch "$state/U3V0002.unplugged"
check "an unplugged camera is not found" 3 "" "$(for t in 2 3 4 5; do echo "tessavo-cli: found 0 of the 1 serials named; searching again ($t of 5)"; done)
tessavo-cli: no camera with serial \"U3V0002\" among the 3 found; nothing was done" \
  -- read --serial U3V0002
rm "$state/U3V0002.unplugged"
echo 1 >"$state/U3V0002.plugs"
check "plugged back in" 0 "FakeU3V(U3V0002): 0c0d
1 camera: 1 ok" "" -- read --serial U3V0002

# Without the udev rule: missing from the list, and said once.
touch "$state/U3V0001.denied"
check "a camera this user may not open" 0 "$(printf 'gige\tFake\tLINE07%02d\t10.77.0.%d\t\n' 1 11 2 12
printf 'usb3\tFakeU3V\tU3V0002\tTessavo-FAKEU3VU3V0002-U3V0002\t\n')" \
  "tessavo-cli: a USB3 Vision camera (USB id 1d50:6000) this user may not open: install the udev rule 60-tessavo.rules (the tessavo package puts it in /lib/udev/rules.d; the README, /usr/share/doc/tessavo/README.md, has the line), then plug the camera in again" \
  -- list
check "and one of every camera, failed" 1 "USB id 1d50:6000: failed before writing: this user may not open it (see the udev rule)
FakeU3V(U3V0002): written, verified
2 cameras: 1 ok, 1 failed" "tessavo-cli: a USB3 Vision camera (USB id 1d50:6000) this user may not open: install the udev rule 60-tessavo.rules (the tessavo package puts it in /lib/udev/rules.d; the README, /usr/share/doc/tessavo/README.md, has the line), then plug the camera in again
tessavo-cli: 1 camera found" -- write --hex 0a0b --all --transport usb3
rm "$state/U3V0001.denied"

# A camera whose largest acknowledgement holds no answer (aravis would
# divide by zero opening it) is never opened: it fails, untouched, and the
# next camera is done.
touch "$state/U3V0001.tinyack"
tiny="it says its largest acknowledgement is 12 bytes, which holds no answer"
check "a camera that would crash aravis" 1 "FakeU3V(U3V0001): failed before writing: $tiny: it cannot be opened
FakeU3V(U3V0002): written, verified
2 cameras: 1 ok, 1 failed" "tessavo-cli: FakeU3V(U3V0001): left out: $tiny" -- write --hex 0e0f --serial U3V0001 --serial U3V0002
check "and reading it" 1 "FakeU3V(U3V0001): failed: $tiny: it cannot be opened
FakeU3V(U3V0002): 0e0f
2 cameras: 1 ok, 1 failed" "tessavo-cli: FakeU3V(U3V0001): left out: $tiny" -- read --transport usb3
rm "$state/U3V0001.tinyack"

# A camera that does not answer costs only its own time; the others are done.
nft -f - <<'NFT'
add table ip tessavo_test
add chain ip tessavo_test out { type filter hook output priority 0; }
add rule ip tessavo_test out ip daddr 10.77.0.12 drop
NFT
check "one camera unreachable" 1 "Fake(LINE0701): written, verified
Fake(LINE0702): failed before writing: MV_CC_OpenDevice returned ffffffff80000006 (timeout)
2 cameras: 1 ok, 1 failed" "tessavo-cli: Fake(LINE0702): no answer, trying again" -- write --text Station-07 --serial LINE0701 --serial LINE0702 --address 0x1000
nft delete table ip tessavo_test

check "verify after it" 1 "Fake(LINE0701): match
Fake(LINE0702): mismatch (stored 0a0b)
2 cameras: 1 ok, 1 mismatched" "" -- verify --text Station-07 --serial LINE0701 --serial LINE0702 --address 0x1000

check "an unknown serial writes nothing" 3 "" "$(for t in 2 3 4 5; do echo "tessavo-cli: found 1 of the 2 serials named; searching again ($t of 5)"; done)
tessavo-cli: no camera with serial \"NOPE\" among the 4 found; nothing was done" \
  -- write --hex ffff --serial LINE0701 --serial NOPE --address 0x1000
check "so the first camera still matches" 0 "Fake(LINE0701): match
1 camera: 1 ok" "" -- verify --text Station-07 --serial LINE0701 --address 0x1000

[ "$failures" -eq 0 ] && echo "all passed"
exit $((failures > 0))
