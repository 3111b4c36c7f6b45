"""How the Python tests here report: a line per check, PASS or FAIL with
what was seen instead, and the names of those that failed in failures."""
import os
import sys

failures = []


def check(name, ok, detail=""):
    print(("PASS: " if ok else "FAIL: ") + name + ("" if ok else f"\n    {detail}"))
    if not ok:
        failures.append(name)


def needs_mount_namespace():
    """Skips (77) unless run as root in a private mount namespace."""
    if os.environ.get("TESSAVO_IN_MOUNT_NAMESPACE") != "1" or os.getuid() != 0:
        print("SKIP: needs root in a private mount namespace (in-private-mount-ns.sh)")
        sys.exit(77)
