#!/bin/sh
# Runs a test in a private network namespace that holds only loopback, so that
# aravis's discovery broadcasts never leave this machine. Exits 77 (skipped)
# where no such namespace can be made.
if ! unshare --net true 2>/dev/null; then
  echo "SKIP: no private network namespace can be made here (unshare --net needs root or unprivileged user namespaces)"
  exit 77
fi
if ! command -v ip >/dev/null 2>&1; then
  echo "SKIP: 'ip' (iproute2) is needed to bring up loopback in the private network namespace"
  exit 77
fi
exec unshare --net sh -c 'ip link set lo up && exec "$@"' sh "$@"
