#!/bin/bash
# From a camera's appearance to its "written, verified" line in a running
# station, beside a write of the same camera on its own: aravis's fake GigE
# cameras (a switch port brought up) and a fake USB3 Vision camera (plugged
# in). Run by fake-gige-network.sh 4 LAT inside a private network namespace,
# with the fake USB3 library on LD_LIBRARY_PATH.
#   station-latency.sh TESSAVO-CLI [RUNS]
set -uo pipefail
cli=$1
runs=${2:-3}
scratch=$(mktemp -d)
trap 'kill "$station" 2>/dev/null; rm -rf "$scratch"' EXIT
port() { nsenter --net="$TESSAVO_FAKE_SWITCH" ip link set "tv$1" "$2"; }
now() { date +%s%N; }
# wait_line FILE N: until FILE has N lines; prints the time.
wait_line() { until [ "$(wc -l <"$1")" -ge "$2" ]; do sleep 0.002; done; now; }
export TESSAVO_FAKE_USB_STATE=$scratch TESSAVO_FAKE_USB_CAMERAS="Tessavo:FakeU3V:LAT0001"
median() { sort -n | awk '{ a[NR] = $1 } END { print a[int((NR + 1) / 2)] }'; }

for transport in gige usb3; do
  : >"$scratch/times"
  : >"$scratch/alone"
  for run in $(seq 1 "$runs"); do
    if [ "$transport" = gige ]; then
      for i in 1 2 3 4; do port "$i" down; done
      set -- --transport gige --address 0x1000
    else
      touch "$scratch/LAT0001.unplugged"
      set -- --transport usb3
    fi
    : >"$scratch/out"
    "$cli" station --hex "0a0$run" "$@" --record "$scratch/record$run$transport" --interval 0.1 >"$scratch/out" 2>/dev/null &
    station=$!
    sleep 1.5
    start=$(now)
    if [ "$transport" = gige ]; then port $((run % 4 + 1)) up; else rm "$scratch/LAT0001.unplugged"; fi
    end=$(wait_line "$scratch/out" 1)
    echo $(((end - start) / 1000000)) >>"$scratch/times"
    kill -INT "$station"
    wait "$station" 2>/dev/null
    serial=$([ "$transport" = gige ] && printf 'LAT%02d' $((run % 4 + 1)) || echo LAT0001)
    start=$(now)
    "$cli" write --hex "0b0$run" --serial "$serial" "$@" >/dev/null 2>&1
    end=$(now)
    echo $(((end - start) / 1000000)) >>"$scratch/alone"
  done
  echo "$transport: plugged in to \"written, verified\" in a station: $(median <"$scratch/times") ms (median of $runs);" \
    "write --serial of the same camera: $(median <"$scratch/alone") ms"
done
