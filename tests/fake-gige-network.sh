#!/bin/bash
# fake-gige-network.sh COUNT PREFIX COMMAND...
# Runs COMMAND beside COUNT of aravis's fake GigE Vision cameras (serials
# PREFIX01, PREFIX02, ...), each in a network namespace of its own, behind a
# port of a bridge that lives in a namespace of its own too (the switch), so
# that this namespace has one network interface, tessavo0 (10.77.0.1/16), as a
# station with one camera network has. Run it inside a private network
# namespace (in-private-netns.sh): nothing here reaches another machine.
# Exits 77 (skipped) where the fake camera is missing; otherwise with
# COMMAND's exit code. COMMAND finds the switch's namespace in
# TESSAVO_FAKE_SWITCH: camera i is behind its port tvi.
#
# With TESSAVO_TEST_CAMERA (tests/test-camera.c) each camera carries its
# interface's MAC, and these add cameras and hosts after the COUNT cameras:
#   TESSAVO_FAKE_OOB="SERIAL@ADDRESS/PREFIX[!] ..."  cameras out of the box
#       (on an address of their own; "!": never acknowledges FORCEIP_CMD)
#   TESSAVO_FAKE_HOSTS="ADDRESS/PREFIX ..."  hosts that answer for an address
# COMMAND finds the cameras' process ids in TESSAVO_FAKE_CAMERA_PIDS.
set -euo pipefail
count=$1
prefix=$2
shift 2
fake=$(command -v arv-fake-gv-camera-0.8) || {
  echo "SKIP: arv-fake-gv-camera-0.8 (Debian package aravis-tools) is missing"
  exit 77
}
camera=${TESSAVO_TEST_CAMERA:-}
if [ "$(awk -F: 'NR > 2 { n++ } END { print n }' /proc/self/net/dev)" != 1 ]; then
  echo "fake-gige-network.sh: refusing to run outside a private network namespace that holds only loopback"
  exit 2
fi

pids=()
cleanup() {
  [ ${#pids[@]} -eq 0 ] || kill "${pids[@]}" 2>/dev/null || true
  wait 2>/dev/null || true
}
trap cleanup EXIT

ours=$(readlink /proc/self/ns/net)
# A new network namespace, its process's pid in $made.
made=""
namespace() {
  unshare --net "$@" &
  made=$!
  pids+=("$made")
  until [ "$(readlink "/proc/$made/ns/net" 2>/dev/null)" != "$ours" ]; do sleep 0.01; done
}

ip link set lo up
namespace sleep infinity
switch=$made
in_switch() { nsenter --net="/proc/$switch/ns/net" "$@"; }
ip link add tessavo0 type veth peer name uplink netns "$switch"
ip addr add 10.77.0.1/16 dev tessavo0
ip link set tessavo0 up
# No spanning tree and no forwarding delay: aravis sends one discovery packet
# per interface and never retries, so every port must forward before it.
in_switch ip -batch - <<'IP'
link set lo up
link add br0 type bridge stp_state 0 forward_delay 0
link set uplink master br0 up
link set br0 up
IP

ports=""
port=0
# plug SERIAL ADDRESS/PREFIX [--no-forceip-ack]: a camera behind the next port.
plug() {
  port=$((port + 1))
  if [ -n "$camera" ]; then
    namespace sh -c '
      until ip link show cam0 >/dev/null 2>&1; do sleep 0.01; done
      ip link set lo up && ip link set cam0 up && exec "$1" cam0 "$2" "$3" $4
    ' sh "$camera" "$2" "$1" "${3:-}" >/dev/null 2>&1
  else
    namespace sh -c '
      until ip link show cam0 >/dev/null 2>&1; do sleep 0.01; done
      ip link set lo up && ip addr add "$1" dev cam0 && ip link set cam0 up && exec "$2" -i "${1%/*}" -s "$3"
    ' sh "$2" "$fake" "$1" >/dev/null 2>&1
  fi
  # The camera's end into its namespace, the other end a port of the switch.
  in_switch ip link add "tv$port" type veth peer name cam0 netns "$made"
  ports+="link set tv$port master br0 up"$'\n'
}
for i in $(seq 1 "$count"); do
  plug "$(printf '%s%02d' "$prefix" "$i")" "10.77.$((i / 200)).$((i % 200 + 10))/16"
done
for entry in ${TESSAVO_FAKE_OOB:-}; do
  case $entry in
    *!) plug "${entry%%@*}" "$(echo "${entry#*@}" | tr -d '!')" --no-forceip-ack ;;
    *) plug "${entry%%@*}" "${entry#*@}" ;;
  esac
done
cameras=$port
for host in ${TESSAVO_FAKE_HOSTS:-}; do
  port=$((port + 1))
  namespace sh -c '
    until ip link show cam0 >/dev/null 2>&1; do sleep 0.01; done
    ip link set lo up && ip addr add "$1" dev cam0 && ip link set cam0 up && exec sleep infinity
  ' sh "$host" >/dev/null 2>&1
  in_switch ip link add "tv$port" type veth peer name cam0 netns "$made"
  ports+="link set tv$port master br0 up"$'\n'
done
in_switch ip -batch - <<<"$ports"

# Ready when every camera listens for GVCP and every switch port forwards.
for pid in "${pids[@]:1:$cameras}"; do
  until [ -n "$(nsenter --net="/proc/$pid/ns/net" ss -Hlun 'sport = :3956' 2>/dev/null)" ]; do
    kill -0 "$pid" 2>/dev/null || { echo "a fake camera did not start"; exit 1; }
    sleep 0.01
  done
done
until [ "$(in_switch bridge link show master br0 | grep -c 'state forwarding')" -eq $((port + 1)) ]; do sleep 0.01; done

# The switch, for a command that plugs cameras in and out (a port up or down),
# and the cameras' processes (each is its namespace's first), for one that
# power-cycles them (SIGHUP to a test camera).
export TESSAVO_FAKE_SWITCH=/proc/$switch/ns/net
export TESSAVO_FAKE_CAMERA_PIDS="${pids[*]:1:$cameras}"
status=0
"$@" || status=$?
exit "$status"
