#!/bin/bash
# The libraries tessavo-cli loads at first use: a command that does not use
# one runs without it; one that does says what to install, and ends
# (exit 4 for the record, 2 for the service manager), where the library is
# hidden by a private mount over it.
#   libraries-at-first-use.sh TESSAVO-CLI-SIMULATED [TESSAVO-CLI]
# With the real program (which searches: run in a private network
# namespace), the camera library too, which USB3 alone needs.
# Run in a private mount namespace (in-private-mount-ns.sh) as root; exits 77
# (skipped) where none can be made.
set -uo pipefail
cli=$1
real=${2:-}
if [ "${TESSAVO_IN_MOUNT_NAMESPACE:-}" != 1 ] || [ "$(id -u)" -ne 0 ]; then
  echo "SKIP: needs root in a private mount namespace (in-private-mount-ns.sh)"
  exit 77
fi
failures=0
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
export TESSAVO_SIMULATED_CAMERAS=gige:M:L001 TESSAVO_SIMULATED_MEMORY=$scratch
unset NOTIFY_SOCKET WATCHDOG_USEC JOURNAL_STREAM

# check NAME EXPECTED-STATUS EXPECTED-STDERR COMMAND...
check() {
  local name=$1 code=$2 expected=$3
  shift 3
  local err status
  err=$("$@" 2>&1 >/dev/null)
  status=$?
  if [ "$status" = "$code" ] && [ "$err" = "$expected" ]; then
    echo "PASS: $name"
  else
    echo "FAIL: $name: exit $status (expected $code)"
    echo "    $err"
    echo "    expected: $expected"
    failures=$((failures + 1))
  fi
}

hide() {
  local library
  library=$(ldconfig -p | awk -v name="$1" '$1 == name && /x86-64/ { print $NF; exit }')
  [ -n "$library" ] || { echo "SKIP: $1 is not installed"; exit 77; }
  mount --bind /dev/null "$(readlink -f "$library")"
  hidden=$library
}

hide libpq.so.5
missing_pq="tessavo-cli: the PostgreSQL client library cannot be loaded ($hidden: file too short): install the Debian package libpq5"
hide libsystemd.so.0
missing_systemd="tessavo-cli: systemd's library cannot be loaded ($hidden: file too short): install the Debian package libsystemd0"
check "--version without libpq and libsystemd" 0 "" "$cli" --version
check "a file record without libpq" 0 "" "$cli" write --hex 0a --serial L001 --record "$scratch/record.jsonl"
check "history of a file without libpq" 0 "" "$cli" history --record "$scratch/record.jsonl"
check "a database record without libpq: what to install, exit 4" 4 "$missing_pq" \
  "$cli" write --hex 0a --serial L001 --record postgresql://station@db.plant.example/plant
check "history of a database without libpq" 4 "$missing_pq" \
  "$cli" history --record postgresql://station@db.plant.example/plant
check "record init without libpq" 4 "$missing_pq" "$cli" record init postgresql://owner@db.plant.example/plant
check "a station under a service manager without libsystemd: what to install, exit 2" 2 \
  "$missing_systemd" \
  env NOTIFY_SOCKET="$scratch/notify" "$cli" station --text L --record "$scratch/station.jsonl"
# Standard output the journal's stream, and no library to send entries with:
# the lines with their priority.
: >"$scratch/out"
env JOURNAL_STREAM="$(stat -c '%d:%i' "$scratch/out")" "$cli" write --hex 0a --serial L001 >>"$scratch/out" 2>/dev/null
out=$(cat "$scratch/out")
if [ "$out" = "$(printf '<6>M(L001): written, verified\n1 camera: 1 ok')" ]; then
  echo "PASS: results under the journal without libsystemd: lines with their priority"
else
  echo "FAIL: results under the journal without libsystemd: $out"
  failures=$((failures + 1))
fi

if [ -n "$real" ]; then
  hide libaravis-0.8.so.0
  missing_aravis="tessavo-cli: the camera library cannot be loaded ($hidden: file too short): install the Debian package libaravis-0.8-0"
  failed_search="tessavo-cli: looking for cameras failed: MV_CC_EnumDevices returned ffffffff8000000c (the camera library cannot be loaded)"
  check "--version without aravis" 0 "" "$real" --version
  check "digest without aravis" 0 "" "$real" digest Station-07
  check "a GigE search without aravis: its own, no camera here" 3 "tessavo-cli: no camera found" \
    "$real" list --transport gige
  check "a USB3 search without aravis: what to install, exit 2" 2 "$missing_aravis
$failed_search" "$real" list --transport usb3
  check "a station on USB3 without aravis: what to install, exit 2" 2 "$missing_aravis
$failed_search" "$real" station --transport usb3 --text L --record "$scratch/usb3.jsonl"
fi

[ "$failures" -eq 0 ] && echo "all passed"
exit $((failures > 0))
