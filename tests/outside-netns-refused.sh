# shellcheck shell=bash
# Sourced by the scripts that run beside fake cameras: they refuse to run in
# a namespace with a real network interface, where aravis's searches and our
# broadcasts would leave the machine. Run them with ctest.
case " $(awk -F: 'NR > 2 { gsub(/ /, "", $1); print $1 }' /proc/self/net/dev | tr '\n' ' ')" in
  *" eth"* | *" en"* | *" wl"*)
    echo "$(basename "$0"): refusing to run outside a private network namespace: run it with ctest"
    exit 2
    ;;
esac
