#!/bin/bash
# tessavo-cli against four of aravis's fake GigE cameras on a bridged network
# (run by fake-gige-network.sh 4 LINE07). The fake camera keeps 64 KiB of
# memory and nothing at 0x7200000, so the block goes to 0x1000.
#   cli-aravis.sh TESSAVO-CLI
set -uo pipefail
cli=$1
failures=0

# check NAME EXPECTED-EXIT-CODE EXPECTED-STDOUT -- ARGUMENTS...
check() {
  local name=$1 code=$2 expected=$3
  shift 4
  local actual status
  actual=$("$cli" "$@" 2>/tmp/cli-aravis-err.$$)
  status=$?
  if [ "$actual" != "$expected" ] || [ "$status" -ne "$code" ]; then
    echo "FAIL: $name (exit $status, expected $code)"
    diff <(echo "$expected") <(echo "$actual")
    cat /tmp/cli-aravis-err.$$
    failures=$((failures + 1))
  else
    echo "PASS: $name"
  fi
  rm -f /tmp/cli-aravis-err.$$
}

check "list finds every camera, in order" 0 "$(printf 'gige\tFake\tLINE07%02d\t10.77.0.%d\n' 1 11 2 12 3 13 4 14)" -- list

check "write --all" 0 "Fake(LINE0701): written, verified
Fake(LINE0702): written, verified
Fake(LINE0703): written, verified
Fake(LINE0704): written, verified
4 cameras: 4 ok" -- write --hex 0a0b --all --address 0x1000

check "read one serial" 0 "Fake(LINE0702): 0a0b
1 camera: 1 ok" -- read --serial LINE0702 --address 4096

# A camera that does not answer costs only its own time; the others are done.
nft -f - <<'NFT'
add table ip tessavo_test
add chain ip tessavo_test out { type filter hook output priority 0; }
add rule ip tessavo_test out ip daddr 10.77.0.12 drop
NFT
check "one camera unreachable" 1 "Fake(LINE0701): written, verified
Fake(LINE0702): failed: MV_CC_OpenDevice returned ffffffff80000006 (timeout)
Fake(LINE0703): written, verified
Fake(LINE0704): written, verified
4 cameras: 3 ok, 1 failed" -- write --text Station-07 --all --address 0x1000
nft delete table ip tessavo_test

check "verify after it" 1 "Fake(LINE0701): match
Fake(LINE0702): mismatch (stored 0a0b)
Fake(LINE0703): match
Fake(LINE0704): match
4 cameras: 3 ok, 1 mismatched" -- verify --text Station-07 --address 0x1000

check "an unknown serial writes nothing" 3 "" -- write --hex ffff --serial LINE0701 --serial NOPE --address 0x1000
check "so the first camera still matches" 0 "Fake(LINE0701): match
1 camera: 1 ok" -- verify --text Station-07 --serial LINE0701 --address 0x1000

[ "$failures" -eq 0 ] && echo "all passed"
exit $((failures > 0))
