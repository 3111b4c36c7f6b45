#!/usr/bin/env bash
# Installs the package that scripts/package built into a throwaway root (an
# overlay of / in a private mount namespace, with /proc, /dev, /sys and a
# fresh /run and /tmp), checks it there, and purges it again: dpkg -V clean,
# tessavo-cli finds a fake camera in a private network namespace, a station
# run by the unit's command keeps a record that history shows (across the
# package's logrotate, -f, --failed, -n, --latest, for a member of the group
# _tessavo and not for others), and the purge removes every file of the
# package and leaves the record. The machine itself is never changed, whether
# the package is installed on it or not. Needs root and a mount namespace;
# exits 77 (skipped) without.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
version=$(dpkg-parsechangelog -l "$root/debian/changelog" -S Version)
deb=$root/build-deb/tessavo_${version}_$(dpkg --print-architecture).deb

# 1. The throwaway root, and this script again inside it.
if [ "${TESSAVO_THROWAWAY_ROOT:-}" = "" ]; then
  if [ "$(id -u)" -ne 0 ]; then
    echo "SKIP: installing a package, even into a throwaway root, needs root"
    exit 77
  fi
  [ -f "$deb" ] || { echo "no package at $deb: run scripts/package first"; exit 1; }
  if ! unshare --mount --propagation private true 2>/dev/null; then
    echo "SKIP: no private mount namespace can be made here for a throwaway root"
    exit 77
  fi
  # Its folder is all it leaves behind, and it is removed.
  scratch=$(mktemp -d)
  status=0
  env TESSAVO_THROWAWAY_ROOT=make TESSAVO_THROWAWAY_DIR="$scratch" unshare --mount --propagation private "$0" "$@" ||
    status=$?
  rmdir "$scratch"
  exit "$status"
fi
if [ "$TESSAVO_THROWAWAY_ROOT" = make ]; then
  scratch=$TESSAVO_THROWAWAY_DIR
  # The upper layer on a tmpfs of its own: an overlay's layers may not
  # overlap, and / holds every folder on its file system.
  mount -t tmpfs -o size=4g,mode=0700 tmpfs "$scratch"
  mkdir "$scratch/upper" "$scratch/work" "$scratch/root"
  mount -t overlay overlay -o "lowerdir=/,upperdir=$scratch/upper,workdir=$scratch/work" "$scratch/root" || {
    echo "SKIP: no overlay of / can be made here for a throwaway root"
    exit 77
  }
  new=$scratch/root
  mount --rbind /dev "$new/dev"
  mount --rbind /sys "$new/sys"
  mount -t proc proc "$new/proc"
  mount -t tmpfs -o mode=0755 tmpfs "$new/run"
  mount -t tmpfs -o mode=1777 tmpfs "$new/tmp"
  # The tree (and its package) as it is, wherever it lives.
  mkdir -p "$new$root"
  mount --bind "$root" "$new$root"
  exec chroot "$new" env TESSAVO_THROWAWAY_ROOT=inside "$root/tests/install-test.sh" "$@"
fi
[ "$TESSAVO_THROWAWAY_ROOT" = inside ] || { echo "TESSAVO_THROWAWAY_ROOT=$TESSAVO_THROWAWAY_ROOT?"; exit 2; }

failed=0
fail() {
  echo "FAILED: $*"
  failed=1
}
scratch=$(mktemp -d)

echo "== dpkg -i (in a throwaway root)"
dpkg -i "$deb"
echo "== dpkg -V"
changed=$(dpkg -V tessavo)
[ -z "$changed" ] || fail "dpkg -V: $changed"
mapfile -t files < <(dpkg -L tessavo)
[ -f /lib/udev/rules.d/60-tessavo.rules ] || fail "the udev rule is not at /lib/udev/rules.d/60-tessavo.rules"

echo "== the station's service"
unit=/lib/systemd/system/tessavo-station@.service
[ -f "$unit" ] || fail "no unit at $unit"
getent passwd _tessavo >/dev/null || fail "no system user _tessavo"
id -nG _tessavo | grep -qw plugdev || fail "_tessavo is not in plugdev"
[ -f /usr/share/doc/tessavo/examples/line1.conf ] || fail "no example config"
[ -f /usr/share/doc/tessavo/examples/tessavo-alerts.yml ] || fail "no sample alerts"
[ -f /etc/logrotate.d/tessavo ] || fail "no logrotate snippet"
[ -z "$(find /etc/systemd/system -name 'tessavo-station@*' 2>/dev/null)" ] || fail "the package enabled a station"
ln -s "$unit" "$scratch/tessavo-station@line1.service"
verified=$(systemd-analyze verify "$scratch/tessavo-station@line1.service" 2>&1) || fail "systemd-analyze verify: $verified"
[ -z "$verified" ] || fail "systemd-analyze verify: $verified"
systemd-analyze security --offline=true --no-pager "$scratch/tessavo-station@line1.service" 2>/dev/null |
  grep 'Overall exposure' || true

echo "== tessavo-cli list, beside one fake camera"
listed=$("$root/tests/in-private-netns.sh" sh -c '
  arv-fake-gv-camera-0.8 -i 127.0.0.1 -s INSTALL01 >/dev/null 2>&1 &
  camera=$!
  until [ -n "$(ss -Hlun "sport = :3956")" ]; do sleep 0.02; done
  /usr/bin/tessavo-cli list
  status=$?
  kill "$camera"
  exit "$status"')
echo "$listed"
[ "$listed" = "$(printf 'gige\tFake\tINSTALL01\t127.0.0.1\t')" ] || fail "tessavo-cli list did not find the fake camera"

echo "== a station run by the unit's command, its record rotated by the package's logrotate"
install -D -m 0640 -g _tessavo /usr/share/doc/tessavo/examples/line1.conf /etc/tessavo/line1.conf
# aravis's fake camera has its memory low (it falls over past it).
sed -i 's/^# address = 0x7200000$/address = 0x1000/' /etc/tessavo/line1.conf
grep -qx 'address = 0x1000' /etc/tessavo/line1.conf || fail "the example config names no address"
# What systemd makes for the unit: its state directory and its environment.
install -d -m 0755 /var/lib/tessavo
install -d -o _tessavo -g _tessavo -m 0750 /var/lib/tessavo/line1
command=$(sed -n 's/^ExecStart=//p' "$unit" | sed 's/%i/line1/g')
export TESSAVO_STATION_COMMAND="$command" TESSAVO_STATE="$scratch/logrotate.state"
# In the fake network: INSTALL002 holds another content (the station fails
# it); three runs, the record rotated after the first two, history -f
# following through the third.
"$root/tests/in-private-netns.sh" "$root/tests/fake-gige-network.sh" 2 INSTALL0 bash -c '
  set -u
  station() {
    setpriv --reuid=_tessavo --regid=_tessavo --init-groups env -i PATH=/usr/bin:/bin \
      STATE_DIRECTORY=/var/lib/tessavo/line1 TESSAVO_STATION=host-line1 sh -c "umask 0027; exec $TESSAVO_STATION_COMMAND" \
      >"'"$scratch"'/station-$1.out" 2>"'"$scratch"'/station-$1.err" &
    pid=$!
    for _ in $(seq 600); do
      [ "$(wc -l <"'"$scratch"'/station-$1.out")" -ge 2 ] && break
      sleep 0.1
    done
    kill -TERM "$pid"
    wait "$pid"
    echo "station run $1: exit $?"
  }
  /usr/bin/tessavo-cli write --hex ff --serial INSTALL002 --address 0x1000 >/dev/null || echo "INSTALL002 not written"
  station 1
  logrotate -f -s "$TESSAVO_STATE" /etc/logrotate.d/tessavo
  station 2
  logrotate -f -s "$TESSAVO_STATE" /etc/logrotate.d/tessavo
  /usr/bin/tessavo-cli history -f >"'"$scratch"'/follow.out" 2>"'"$scratch"'/follow.err" &
  follower=$!
  for _ in $(seq 600); do [ "$(wc -l <"'"$scratch"'/follow.out")" -ge 9 ] && break; sleep 0.1; done
  station 3
  for _ in $(seq 600); do [ "$(wc -l <"'"$scratch"'/follow.out")" -ge 13 ] && break; sleep 0.1; done
  kill -INT "$follower"
  wait "$follower"
  echo "history -f: exit $?"
' >"$scratch/runs.out" 2>&1 || true
cat "$scratch/runs.out"
for run in 1 2 3; do
  grep -qx "station run $run: exit 130" "$scratch/runs.out" ||
    fail "station run $run: $(cat "$scratch/station-$run.out" "$scratch/station-$run.err")"
done
records=$(cd /var/lib/tessavo/line1 && ls station.jsonl station.jsonl.[0-9]* | sort | tr '\n' ' ')
[ "$records" = "station.jsonl station.jsonl.1 station.jsonl.2.gz " ] || fail "the rotated records: $records"
[ "$(stat -c '%a %G' /var/lib/tessavo/line1/station.jsonl)" = "640 _tessavo" ] ||
  fail "the record is $(stat -c '%a %G' /var/lib/tessavo/line1/station.jsonl), not 640 _tessavo"

echo "== tessavo-cli history, as a plant engineer runs it"
events() { cut -f3,4 | tr '\t' ' ' | tr '\n' ','; }
# Each run: its start, its cameras' events in the order they came, its stop.
shown=$(tessavo-cli history --no-pager | events)
expected=" start,INSTALL001 writing,INSTALL001 outcome,INSTALL002 outcome, stop, start,INSTALL001 outcome,INSTALL002 outcome, stop, start,INSTALL001 outcome,INSTALL002 outcome, stop,"
sorted() { tr ',' '\n' | sort | tr '\n' ','; }
[ "$(printf '%s' "$shown" | sorted)" = "$(printf '%s' "$expected" | sorted)" ] &&
  [ "$(printf '%s' "$shown" | cut -d, -f1)" = " start" ] ||
  fail "history (no options) across the rotations: $shown"
[ "$(tessavo-cli history | wc -l)" = 13 ] || fail "history without a terminal: not 13 lines"
failed_lines=$(tessavo-cli history --since '1 hour ago' --failed | cut -f3,6 | tr '\t' ' ' | tr '\n' ',')
[ "$failed_lines" = "INSTALL002 other,INSTALL002 other,INSTALL002 other," ] || fail "history --failed: $failed_lines"
[ "$(tessavo-cli history -n 3 | cut -f4 | tr '\n' ' ')" = "outcome outcome stop " ] || fail "history -n 3"
latest=$(tessavo-cli history --latest | cut -f1,2,4 | tr '\t' ' ' | tr '\n' ',')
[ "$latest" = "gige INSTALL001 already,gige INSTALL002 other," ] || fail "history --latest: $latest"
grep -q "history -f: exit 0" "$scratch/runs.out" || fail "history -f did not end at SIGINT with exit 0"
[ "$(wc -l <"$scratch/follow.out")" = 13 ] && [ "$(tail -n 1 "$scratch/follow.out" | cut -f4)" = stop ] ||
  fail "history -f did not follow the third run into the new file: $(cat "$scratch/follow.out")"
useradd --system --no-create-home --groups _tessavo reader
useradd --system --no-create-home stranger
as() { setpriv --reuid="$1" --regid="$1" --init-groups env HOME=/nonexistent tessavo-cli history -n 1 "${@:2}"; }
[ "$(as reader | cut -f4)" = stop ] || fail "a member of _tessavo cannot read the records"
set +e
denied=$(as stranger 2>&1 >/dev/null)
status=$?
set -e
[ "$status" = 4 ] && printf '%s' "$denied" | grep -q "/var/lib/tessavo/line1" ||
  fail "a user outside _tessavo: exit $status, $denied"

echo "== apt-get purge"
DEBIAN_FRONTEND=noninteractive apt-get purge -y -q tessavo </dev/null
for f in "${files[@]}"; do
  # Shared folders such as /usr/bin stay; nothing of the package's own does.
  if { [ -e "$f" ] || [ -L "$f" ]; } && ! [ -d "$f" ]; then
    fail "left behind: $f"
  fi
done
[ ! -d /usr/share/doc/tessavo ] || fail "left behind: /usr/share/doc/tessavo"
[ ! -e /lib/udev/rules.d/60-tessavo.rules ] || fail "left behind: the udev rule"
echo "${#files[@]} paths of the package checked after the purge"
# A record is history: the purge leaves it.
[ -f /var/lib/tessavo/line1/station.jsonl.2.gz ] || fail "the purge removed the station's record"

[ "$failed" -eq 0 ] && echo "install test passed"
exit "$failed"
