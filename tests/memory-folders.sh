#!/bin/bash
# Simulated memory in a folder that cannot be written (a read-only bind mount
# in a private mount namespace: root ignores file modes) and in one that does
# not exist.
#   memory-folders.sh TESSAVO-CLI-SIMULATED
# In a private mount namespace of its own (in-private-mount-ns.sh): exits 77
# (skipped) where none can be made.
set -uo pipefail
cli=$1
[ "${TESSAVO_IN_MOUNT_NAMESPACE:-}" = 1 ] || exec "$(dirname "$0")/in-private-mount-ns.sh" "$0" "$@"
folder=$(mktemp -d)
trap 'umount "$folder" 2>/dev/null; rm -rf "$folder" "$folder.out" "$folder.err"' EXIT
export TESSAVO_SIMULATED_CAMERAS='gige:G:G1,usb3:U:U1' TESSAVO_SIMULATED_MEMORY=$folder
failures=0
# The lines of each stream in any order: a GigE camera's thread and a USB3
# camera's worker finish in whichever order they do.
check() { # NAME CODE STDOUT STDERR -- ARGUMENTS
  local name=$1 code=$2 out actual status said err
  out=$(sort <<<"$3")
  err=$(sort <<<"$4")
  shift 5
  "$cli" "$@" >"$folder.out" 2>"$folder.err"
  status=$?
  actual=$(sort "$folder.out")
  said=$(sort "$folder.err")
  if [ "$status" -eq "$code" ] && [ "$actual" = "$out" ] && [ "$said" = "$err" ]; then
    echo "PASS: $name"
  else
    echo "FAIL: $name (exit $status, expected $code)"
    diff <(echo "$out") <(echo "$actual")
    diff <(echo "$err") <(echo "$said")
    failures=$((failures + 1))
  fi
}

check "written" 0 "G(G1): written, verified
U(U1): written, verified
2 cameras: 2 ok" "tessavo-cli: 2 cameras found" -- write --hex 0a0b --all
mount --bind -o ro "$folder" "$folder" && mount -o remount,ro,bind "$folder"
check "read from a read-only folder" 0 "G(G1): 0a0b
U(U1): 0a0b
2 cameras: 2 ok" "" -- read
check "verified there" 0 "G(G1): match
U(U1): match
2 cameras: 2 ok" "" -- verify --hex 0a0b
check "what writes says why it cannot" 1 "G(G1): failed after writing, the block may have changed: MV_CC_WriteMemory returned ffffffff80000004 (out of resources)
U(U1): failed after writing, the block may have changed: MV_CC_WriteMemory returned ffffffff80000004 (out of resources)
2 cameras: 0 ok, 2 failed" "tessavo-cli: 2 cameras found
tessavo-cli: TESSAVO_SIMULATED_MEMORY: $folder/gige-G1.mem cannot be written: Read-only file system
tessavo-cli: TESSAVO_SIMULATED_MEMORY: $folder/usb3-U1.mem cannot be written: Read-only file system" -- write --hex 0c --all --jobs 1
umount "$folder"
TESSAVO_SIMULATED_MEMORY=$folder/missing check "a folder that does not exist" 1 "G(G1): failed: MV_CC_OpenDevice returned ffffffff80000007 (not found)
U(U1): failed: MV_CC_OpenDevice returned ffffffff80000007 (not found)
2 cameras: 0 ok, 2 failed" "tessavo-cli: TESSAVO_SIMULATED_MEMORY: $folder/missing does not exist - no camera can be opened" -- read --jobs 1
said=$(TESSAVO_SIMULATED_MEMORY=$folder/missing "$cli" read --jobs 2 2>&1 >/dev/null | grep -c 'does not exist')
[ "$said" -eq 1 ] || { echo "FAIL: with two workers, said $said times"; failures=$((failures + 1)); }
[ -e "$folder/missing" ] && { echo "FAIL: the missing folder was made"; failures=$((failures + 1)); }
rm -f "$folder.out" "$folder.err"
[ "$failures" -eq 0 ] && echo "memory folders say what is wrong"
exit $((failures > 0))
