#!/usr/bin/env bash
# Installs the package that scripts/package built, checks it, and purges it
# again, leaving the machine as it was: dpkg -V clean, tessavo-cli finds a fake
# camera in a private network namespace, and the purge removes every file of
# the package, the udev rule included. Needs root; exits 77 (skipped) without.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
version=$(dpkg-parsechangelog -l "$root/debian/changelog" -S Version)
deb=$root/build-deb/tessavo_${version}_$(dpkg --print-architecture).deb

if [ "$(id -u)" -ne 0 ]; then
  echo "SKIP: installing a package needs root"
  exit 77
fi
[ -f "$deb" ] || { echo "no package at $deb: run scripts/package first"; exit 1; }
if dpkg-query -W -f='${Status}' tessavo 2>/dev/null | grep -q 'ok installed'; then
  echo "SKIP: tessavo is installed on this machine already; the test leaves it alone"
  exit 77
fi

failed=0
fail() {
  echo "FAILED: $*"
  failed=1
}
# Whatever happens, the machine is left without the package.
trap 'dpkg --purge tessavo >/dev/null 2>&1 || true' EXIT

echo "== dpkg -i"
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
[ -f /etc/logrotate.d/tessavo ] || fail "no logrotate snippet"
[ -z "$(find /etc/systemd/system -name 'tessavo-station@*' 2>/dev/null)" ] || fail "the package enabled a station"
scratch=$(mktemp -d)
ln -s "$unit" "$scratch/tessavo-station@line1.service"
verified=$(systemd-analyze verify "$scratch/tessavo-station@line1.service" 2>&1) || fail "systemd-analyze verify: $verified"
[ -z "$verified" ] || fail "systemd-analyze verify: $verified"
systemd-analyze security --offline=true --no-pager "$scratch/tessavo-station@line1.service" 2>/dev/null |
  grep 'Overall exposure' || true
rm -rf "$scratch"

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

[ "$failed" -eq 0 ] && echo "install test passed"
exit "$failed"
