#!/usr/bin/env python3
"""A station's record on a primary with a synchronous streaming standby
(pgserver.py, over TCP on this namespace's loopback), its URI naming both
with target_session_attrs=read-write: the primary stopped (-m immediate)
under a working station and the standby promoted, the station never exits,
every camera it changed has its "writing" event on the server that
survived, no camera has two contents, every outcome arrives; then the old
primary's address silent (nftables drops its port): a connect still reaches
the other host within the deadline.

    record-failover.py TESSAVO-CLI-SIMULATED

Run inside a private network namespace (in-private-netns.sh). Exit status 77
(skipped) where PostgreSQL 15 or nft is missing. Waits are bounded only to
end a hang."""
import json
import os
import pathlib
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time

import reaping  # noqa: F401 (what the test starts ends with it)
from checks import check, failures

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
import pgserver  # noqa: E402

cli = sys.argv[1]
HANG = 120

if pgserver.missing():
    print("SKIP: " + pgserver.missing())
    sys.exit(77)
if not shutil.which("nft"):
    print("SKIP: nft (Debian package nftables) is missing")
    sys.exit(77)
if len(open("/proc/self/net/dev").read().splitlines()[2:]) != 1:
    sys.exit("record-failover.py: refusing to run outside a private network namespace that holds only loopback")


def wait_for(predicate):
    until = time.monotonic() + HANG
    while time.monotonic() < until:
        if predicate():
            return True
        time.sleep(0.05)
    return False


def block(content_hex):
    content = bytes.fromhex(content_hex)
    return (len(content).to_bytes(4, "little") + content).ljust(512, b"\0")


def stored(serial):
    path = root / "memory" / f"usb3-{serial}.mem"
    return path.read_bytes() if path.exists() else bytes(512)


X = subprocess.run([cli, "digest", "Line-F"], capture_output=True, text=True, check=True).stdout.strip()
CAMERAS = [f"usb3:U:F{i:02}" for i in range(1, 41)]

with pgserver.PgServer("127.0.0.2", {"synchronous_standby_names": "'standby1'"}) as primary, \
        tempfile.TemporaryDirectory() as scratch:
    root = pathlib.Path(scratch)
    standby = primary.standby("127.0.0.3", "standby1")
    try:
        synchronous = wait_for(lambda: primary.sql("SELECT sync_state FROM pg_stat_replication").strip() == "sync")
        check("the standby streams, synchronously", synchronous,
              primary.sql("SELECT application_name, sync_state FROM pg_stat_replication"))
        pgpass = root / "pgpass"
        pgpass.write_text(f"*:5432:*:owner:{pgserver.OWNER_PASSWORD}\n")
        pgpass.chmod(0o600)
        uri = "postgresql://owner@127.0.0.2:5432,127.0.0.3:5432/postgres?target_session_attrs=read-write"
        env = {k: v for k, v in os.environ.items() if not k.startswith(("TESSAVO_", "PG"))}
        env.update({"PGPASSFILE": str(pgpass), "TESSAVO_SIMULATED_MEMORY": str(root / "memory"),
                    "TESSAVO_SIMULATED_PLUGGED": str(root / "plugged"), "TESSAVO_SIMULATED_DELAY_MS": "40"})
        (root / "memory").mkdir()
        # Half the cameras at first: the other half once the standby is
        # promoted, so that the station works on both sides of the failover.
        (root / "plugged").write_text(",".join(CAMERAS[:20]))
        done = subprocess.run([cli, "record", "init", uri], env=env, capture_output=True, text=True, timeout=HANG)
        check("record init through the URI of both: the primary answers", done.returncode == 0
              and "at 127.0.0.2:5432" in done.stderr, done.stderr)

        # 1. The primary stopped under a working station, the standby promoted.
        station = subprocess.Popen([cli, "station", "--text", "Line-F", "--interval", "0.1", "--record", uri,
                                    "--station", "fail"], env=env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                   stderr=subprocess.PIPE, text=True)
        lines, errors = [], []
        readers = [threading.Thread(target=lambda s, into: [into.append(x.rstrip("\n")) for x in s],
                                    args=(station.stdout, lines), daemon=True),
                   threading.Thread(target=lambda s, into: [into.append(x.rstrip("\n")) for x in s],
                                    args=(station.stderr, errors), daemon=True)]
        for r in readers:
            r.start()
        working = wait_for(lambda: len(lines) >= 5)
        primary.stop("immediate")
        stopped = time.monotonic()
        midway = len(lines)
        standby.promote()
        (root / "plugged.new").write_text(",".join(CAMERAS))
        os.replace(root / "plugged.new", root / "plugged")
        provisioned = wait_for(lambda: sum(line.endswith(": written, verified") for line in lines) >= len(CAMERAS))
        print(f"    primary stopped with {midway} lines out; all {len(CAMERAS)} provisioned "
              f"{time.monotonic() - stopped:.1f} s later")
        alive = station.poll() is None
        station.send_signal(signal.SIGINT)
        station.wait(timeout=HANG)
        for r in readers:
            r.join(timeout=HANG)
        check("the station rides through the failover: never exits, every camera provisioned, stopped 130",
              working and midway < 20 and provisioned and alive and station.returncode == 130
              and any(e.startswith("tessavo-cli: the record is back at 127.0.0.3:5432") for e in errors),
              f"{working} {provisioned} {alive} {station.returncode} {lines[-3:]} {errors}")
        events = [json.loads(r) for r in standby.sql("SELECT line FROM tessavo.events WHERE station = 'fail' "
                                                     "ORDER BY id").splitlines()]
        changed = {c.split(":")[2] for c in CAMERAS if stored(c.split(":")[2]) != bytes(512)}
        # Each event once, whichever batch carried it.
        seen = [json.dumps({k: v for k, v in e.items() if k != "batch"}, sort_keys=True) for e in events]
        twice = sorted({line for line in seen if seen.count(line) > 1})
        check("every event of the station recorded once", not twice, twice[:3])
        writing = {e["serial"] for e in events if e["event"] == "writing"}
        written = [e["serial"] for e in events if e["event"] == "outcome" and e["result"] == "written"]
        claims = standby.sql("SELECT serial, content FROM tessavo.claims").splitlines()
        check("on the survivor: a writing event for every camera changed, every outcome, one content each",
              changed == {c.split(":")[2] for c in CAMERAS} and changed <= writing
              and sorted(written) == sorted(changed) and len(claims) == len(CAMERAS)
              and all(line.endswith("|" + X) for line in claims)
              and all(stored(s) == block(X) for s in changed)
              and [e["event"] for e in events if e["event"] in ("start", "stop")] == ["start", "stop"],
              f"{sorted(changed - writing)} {len(written)} {claims[:3]}")

        # 2. The old primary's address silent: nftables drops what goes to
        # its port. A connect spends a share of its deadline there, then
        # reaches the other host.
        subprocess.run(["nft", "-f", "-"], input="table ip silent {\n chain out {\n"
                       "  type filter hook output priority 0;\n  ip daddr 127.0.0.2 tcp dport 5432 drop\n }\n}\n",
                       text=True, check=True)
        started = time.monotonic()
        done = subprocess.run([cli, "history", "--record", uri, "--serial", "F01"], env=env, capture_output=True,
                              text=True, timeout=HANG)
        print(f"    history with the first host silent: {time.monotonic() - started:.1f} s (the deadline: 10 s for "
              "both)")
        check("the first host silent: history still reads the other",
              done.returncode == 0 and len(done.stdout.splitlines()) == 2, f"{done.returncode} {done.stderr}")
        subprocess.run(["nft", "delete", "table", "ip", "silent"], check=True)
    finally:
        standby.__exit__(None, None, None)

sys.exit(1 if failures else 0)
