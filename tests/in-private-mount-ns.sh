#!/bin/bash
# in-private-mount-ns.sh COMMAND...: runs COMMAND in a private mount
# namespace, where it may mount a small tmpfs or a read-only bind without
# touching the machine's own mounts. Exits 77 (skipped) where none can be
# made (unshare --mount needs root).
if [ "${TESSAVO_IN_MOUNT_NAMESPACE:-}" = 1 ]; then
  exec "$@"
fi
unshare --mount --propagation private true 2>/dev/null || {
  echo "SKIP: no private mount namespace can be made here (unshare --mount needs root)"
  exit 77
}
exec env TESSAVO_IN_MOUNT_NAMESPACE=1 unshare --mount --propagation private "$@"
