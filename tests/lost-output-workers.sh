#!/bin/bash
# Standard output lost half-way, with worker processes: no more cameras are
# handed out, those never begun are "not done" (never "failed"), the exit
# status is 4, and no line is ever cut. A record on a full disk stops a
# station before it touches a camera.
#   lost-output-workers.sh TESSAVO-CLI-SIMULATED
# In a private mount namespace of its own (in-private-mount-ns.sh): exits 77
# (skipped) where none can be made.
set -uo pipefail
cli=$1
[ "${TESSAVO_IN_MOUNT_NAMESPACE:-}" = 1 ] || exec "$(dirname "$0")/in-private-mount-ns.sh" "$0" "$@"

small=$(mktemp -d)
memory=$(mktemp -d)
trap 'umount "$small" 2>/dev/null; rm -rf "$small" "$memory"' EXIT
mount -t tmpfs -o size=4k tmpfs "$small"
cameras=()
# Long names: forty text lines are more than 4 KiB.
model=$(printf 'M%.0s' $(seq 1 60))
tail=$(printf 'x%.0s' $(seq 1 57))
for i in $(seq -w 1 40); do cameras+=("$model:S$i$tail"); done
export TESSAVO_SIMULATED_CAMERAS=$(IFS=,; echo "${cameras[*]}")
export TESSAVO_SIMULATED_MEMORY=$memory TESSAVO_SIMULATED_DELAY_MS=2
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# written: how many cameras hold the block of this run ("0a0b" or "0c0d").
written() {
  local hex=$1 n=0 f
  for f in "$memory"/*.mem; do
    [ "$(head -c 6 "$f" | od -An -tx1 | tr -d ' \n')" = "02000000${hex}" ] && n=$((n + 1))
  done
  echo "$n"
}

# check NAME HEX OUTPUT FORMAT: a run whose standard output is OUTPUT.
check() {
  local name=$1 hex=$2 output=$3 format=$4 code summary ok notdone changed
  "$cli" write --hex "$hex" --all --jobs 4 $format >"$output" 2>"$memory.err"
  code=$?
  [ "$code" -eq 4 ] || fail "$name: exit $code, not 4"
  summary=$(grep -E '^tessavo-cli: 40 cameras: ' "$memory.err")
  if [[ $summary =~ ^tessavo-cli:\ 40\ cameras:\ ([0-9]+)\ ok,\ ([0-9]+)\ not\ done$ ]]; then
    ok=${BASH_REMATCH[1]} notdone=${BASH_REMATCH[2]}
    changed=$(written "$hex")
    [ $((ok + notdone)) -eq 40 ] || fail "$name: $ok ok and $notdone not done are not 40"
    [ "$changed" -eq "$ok" ] || fail "$name: $changed cameras hold the block, $ok said ok"
    [ "$notdone" -gt 0 ] || fail "$name: every camera was done"
    echo "PASS: $name ($summary)"
  else
    fail "$name: the summary on stderr is \"$summary\""
    cat "$memory.err"
  fi
  grep -q 'standard output could not be written' "$memory.err" || fail "$name: the loss was not said"
}

check "stdout on a 4 KiB file system" 0a0b "$small/out" ""
# Every line whole: the file ends with a line break, and no line is cut.
[ -s "$small/out" ] && [ "$(tail -c 1 "$small/out" | od -An -c | tr -d ' ')" = '\n' ] || fail "the file ends in half a line"
lines=$(wc -l <"$small/out")
whole=$(grep -cE "^$model\\(S[0-9]+$tail\\): written, verified\$" "$small/out")
[ "$lines" -eq "$whole" ] && echo "PASS: $lines whole lines" || fail "$lines lines, $whole of them whole"
rm -f "$small/out"

check "JSON on a 4 KiB file system" 0c0d "$small/out.jsonl" --json
if python3 -c 'import json,sys; [json.loads(l) for l in open(sys.argv[1])]' "$small/out.jsonl" 2>/dev/null; then
  echo "PASS: $(wc -l <"$small/out.jsonl") whole JSON lines"
else
  fail "a JSON line is cut"
fi

check "stdout on /dev/full" 0e0f /dev/full ""

# A record that finds the disk full: the station stops before the camera.
dd if=/dev/zero of="$small/filler" bs=4096 2>/dev/null
rm -f "$memory"/*.mem
"$cli" station --hex 0a --record "$small/record.jsonl" >/dev/null 2>"$memory.err"
code=$?
[ "$code" -eq 4 ] && grep -q "the record $small/record.jsonl cannot be written" "$memory.err" &&
  [ -z "$(ls "$memory"/*.mem 2>/dev/null)" ] && echo "PASS: a station whose record finds the disk full stops" ||
  fail "a station whose record finds the disk full: exit $code, $(cat "$memory.err")"

rm -f "$memory.err"
[ "$failures" -eq 0 ] && echo "lost output stops the work, cuts no line"
exit $((failures > 0))
