#!/bin/bash
# Simulated memory on a full disk: a small tmpfs in a private mount namespace,
# filled up after a first write. Every later write must fail, say why, and
# leave each camera's file as it was.
#   full-disk.sh TESSAVO-CLI-SIMULATED
# In a private mount namespace of its own (in-private-mount-ns.sh): exits 77
# (skipped) where none can be made.
set -uo pipefail
cli=$1
[ "${TESSAVO_IN_MOUNT_NAMESPACE:-}" = 1 ] || exec "$(dirname "$0")/in-private-mount-ns.sh" "$0" "$@"

folder=$(mktemp -d)
trap 'umount "$folder" 2>/dev/null; rmdir "$folder"' EXIT
mount -t tmpfs -o size=64k tmpfs "$folder"
export TESSAVO_SIMULATED_MEMORY=$folder
cameras=()
for i in $(seq 1 10); do cameras+=("M:S$i"); done
export TESSAVO_SIMULATED_CAMERAS=$(IFS=,; echo "${cameras[*]}")
failures=0
check() {
  local name=$1 expected_code=$2 expected_out=$3 code
  shift 3
  out=$("$cli" "$@" 2>"$folder.err")
  code=$?
  if [ "$code" -eq "$expected_code" ] && [ "$out" = "$expected_out" ]; then
    echo "PASS: $name"
  else
    echo "FAIL: $name (exit $code, expected $expected_code)"
    diff <(echo "$expected_out") <(echo "$out")
    cat "$folder.err"
    failures=$((failures + 1))
  fi
}
lines() { # lines FORMAT: one line per camera, then the summary
  local format=$1 summary=$2 i
  for i in $(seq 1 10); do printf "$format\n" "$i"; done
  echo "$summary"
}

check "first write" 0 "$(lines 'M(S%s): written, verified' '10 cameras: 10 ok')" write --hex 0a0b --all --jobs 1
: >"$folder/record.jsonl"
dd if=/dev/zero of="$folder/filler" bs=4096 2>/dev/null
check "writes on the full disk fail" 1 \
  "$(lines 'M(S%s): failed after writing, the block may have changed: MV_CC_WriteMemory returned ffffffff80000004 (out of resources)' '10 cameras: 0 ok, 10 failed')" \
  write --hex 0c0d --all --jobs 1
said=$(grep -c "cannot be written: No space left on device" "$folder.err")
[ "$said" -eq 10 ] || { echo "FAIL: stderr said why $said times, not 10"; failures=$((failures + 1)); }
# A record on the full disk: the first "writing" event cannot be kept, so
# no camera is touched, and none is said to be missing from the record.
check "a record on the full disk: nothing touched" 4 \
  "$(printf 'M(S1): failed before writing: its writing could not be recorded: not written\n10 cameras: 0 ok, 1 failed, 9 not done')" \
  write --hex 0c0d --all --jobs 1 --record "$folder/record.jsonl"
if grep -q "may not hold the outcome" "$folder.err" || ! grep -q "cannot be written: No space left on device" "$folder.err"; then
  echo "FAIL: a record on the full disk: what was said"
  cat "$folder.err"
  failures=$((failures + 1))
fi
# The same over GigE lanes (threads of this process): the first camera's
# "writing" event fails, and no lane is handed another camera.
TESSAVO_SIMULATED_CAMERAS=$(IFS=,; echo "${cameras[*]/#/gige:}") check "a record on the full disk, GigE lanes: nothing touched" 4 \
  "$(printf 'M(S1): failed before writing: its writing could not be recorded: not written\n10 cameras: 0 ok, 1 failed, 9 not done')" \
  write --hex 0c0d --all --jobs 1 --record "$folder/record.jsonl"
gige=$(find "$folder" -name 'gige-*.mem*' | wc -l)
[ "$gige" -eq 0 ] || { echo "FAIL: $gige GigE cameras' memory touched"; failures=$((failures + 1)); }
check "every file still holds the first write" 0 "$(lines 'M(S%s): 0a0b' '10 cameras: 10 ok')" read --jobs 1
sizes=$(stat -c %s "$folder"/*.mem | sort -u)
[ "$sizes" = 512 ] || { echo "FAIL: memory files of sizes $sizes"; failures=$((failures + 1)); }
leftovers=$(find "$folder" -name '*.mem.*' | wc -l)
[ "$leftovers" -eq 0 ] || { echo "FAIL: $leftovers temporary files left"; failures=$((failures + 1)); }
rm -f "$folder.err"
[ "$failures" -eq 0 ] && echo "a full disk loses nothing"
exit $((failures > 0))
