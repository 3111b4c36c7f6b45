#!/bin/bash
# fake-gige-network.sh COUNT PREFIX COMMAND...
# Runs COMMAND beside COUNT of aravis's fake GigE Vision cameras (serials
# PREFIX01, PREFIX02, ...), each in a network namespace of its own, joined by
# veth pairs to a bridge in this one. Run it inside a private network
# namespace (in-private-netns.sh): nothing here reaches another machine.
# Exits 77 (skipped) where the fake camera is missing; otherwise with
# COMMAND's exit code.
set -euo pipefail
count=$1
prefix=$2
shift 2
fake=$(command -v arv-fake-gv-camera-0.8) || {
  echo "SKIP: arv-fake-gv-camera-0.8 (Debian package aravis-tools) is missing"
  exit 77
}

pids=()
cleanup() {
  [ ${#pids[@]} -eq 0 ] || kill "${pids[@]}" 2>/dev/null || true
  wait 2>/dev/null || true
}
trap cleanup EXIT

ip link set lo up
# No spanning tree and no forwarding delay: aravis sends one discovery packet
# per interface and never retries, so every port must forward before it.
ip link add tessavo0 type bridge stp_state 0 forward_delay 0
ip addr add 10.77.0.1/16 dev tessavo0
ip link set tessavo0 up

ours=$(readlink /proc/self/ns/net)
for i in $(seq 1 "$count"); do
  serial=$(printf '%s%02d' "$prefix" "$i")
  address=10.77.$((i / 200)).$((i % 200 + 10))
  unshare --net sh -c '
    until ip link show cam0 >/dev/null 2>&1; do sleep 0.01; done
    ip link set lo up && ip addr add "$1/16" dev cam0 && ip link set cam0 up && exec "$2" -i "$1" -s "$3"
  ' sh "$address" "$fake" "$serial" >/dev/null 2>&1 &
  pid=$!
  pids+=("$pid")
  # The camera's end goes into its namespace once unshare has made it.
  until [ "$(readlink "/proc/$pid/ns/net" 2>/dev/null)" != "$ours" ]; do sleep 0.01; done
  ip link add "tv$i" type veth peer name cam0 netns "$pid"
  ip link set "tv$i" master tessavo0 up
done

# Ready when every camera listens for GVCP and every bridge port forwards.
for pid in "${pids[@]}"; do
  until [ -n "$(nsenter --net="/proc/$pid/ns/net" ss -Hlun 'sport = :3956' 2>/dev/null)" ]; do
    kill -0 "$pid" 2>/dev/null || { echo "a fake camera did not start"; exit 1; }
    sleep 0.01
  done
done
until [ "$(bridge link show master tessavo0 | grep -c 'state forwarding')" -eq "$count" ]; do sleep 0.01; done

status=0
"$@" || status=$?
exit "$status"
