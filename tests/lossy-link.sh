#!/bin/bash
# tessavo-cli on four fake GigE cameras while the link to the first one drops
# its heartbeat reads (register 0x0a00) and the acknowledgements of its
# writes, the drop lifted while that camera is being written and closed, so
# that aravis's heartbeat finds control lost just as the handle closes. Every
# run must end with its summary, a failure status at most, and nothing from
# GLib on standard error. Run by fake-gige-network.sh 4 LOSSY.
#   lossy-link.sh TESSAVO-CLI [RUNS]
set -uo pipefail
cli=$1
runs=${2:-12}
. "$(dirname "$0")/outside-netns-refused.sh"
err=$(mktemp)
trap 'rm -f "$err"; nft delete table ip lossy 2>/dev/null' EXIT
died=0
for run in $(seq 1 "$runs"); do
  # GVCP READREG (0x0080) of 0x0a00 to the camera, WRITEMEM_ACK (0x0087) from it.
  nft -f - <<'NFT'
add table ip lossy
add chain ip lossy out { type filter hook output priority 0; }
add chain ip lossy in { type filter hook input priority 0; }
add rule ip lossy out ip daddr 10.77.0.11 udp dport 3956 @th,80,16 0x0080 @th,128,32 0x00000a00 drop
add rule ip lossy in ip saddr 10.77.0.11 udp sport 3956 @th,80,16 0x0087 drop
NFT
  lift=$(awk -v r="$RANDOM" 'BEGIN { printf "%.2f", 2.3 + (r % 60) / 100 }')
  (sleep "$lift" && nft delete table ip lossy 2>/dev/null) &
  lifter=$!
  # --expect: a loaded machine may hear a camera after a search of one
  # second; what is tried here is the lossy link, not the search (which
  # then ends at once: the drop is lifted a second sooner than with a
  # whole search).
  out=$("$cli" write --hex 0a0b --all --expect 4 --address 0x1000 2>"$err")
  status=$?
  wait "$lifter" 2>/dev/null
  nft delete table ip lossy 2>/dev/null
  summary=$(printf '%s\n' "$out" | grep -cE '^4 cameras: ')
  glib=$(grep -c 'GLib' "$err")
  if [ "$summary" -ne 1 ] || [ "$status" -gt 1 ] || [ "$glib" -ne 0 ]; then
    died=$((died + 1))
    echo "run $run (drop lifted after $lift s): exit $status, summary lines $summary: $(grep -v '^$' "$err" | tail -n 2 | tr '\n' ' ')"
  fi
done
echo "$died of $runs runs ended without a summary, with a status past 1, or with GLib on standard error"
exit $((died > 0))
