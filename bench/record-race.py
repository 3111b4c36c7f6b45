#!/usr/bin/env python3
"""Eight stations on one PostgreSQL record racing over the same simulated
cameras, each with a content of its own: how long a station waits for its
word on a camera, from the cameras plugged in to the line that says it was
written or claimed by another (median and worst over every station and
camera). The server is a throwaway PostgreSQL 15 on a Unix socket
(tests/pgserver.py).

    record-race.py TESSAVO-CLI-SIMULATED [CAMERAS [STATIONS]]

Prints one line; exits 77 where PostgreSQL is missing."""
import os
import pathlib
import signal
import statistics
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent.parent / "tests"))
import pgserver  # noqa: E402

cli = sys.argv[1]
cameras = int(sys.argv[2]) if len(sys.argv) > 2 else 250
count = int(sys.argv[3]) if len(sys.argv) > 3 else 8
HANG = 300
if pgserver.missing():
    print(f"SKIP: {pgserver.missing()}")
    sys.exit(77)

with pgserver.PgServer() as pg, tempfile.TemporaryDirectory() as scratch:
    root = pathlib.Path(scratch)
    owner = pg.uri("owner", pgserver.OWNER_PASSWORD)
    base = {k: v for k, v in os.environ.items() if not k.startswith(("TESSAVO_", "PG", "NOTIFY_", "WATCHDOG_"))}
    subprocess.run([cli, "record", "init", owner], env=base, capture_output=True, check=True, timeout=HANG)
    env = dict(base, PGPASSFILE=str(pg.pgpass(root / "pgpass", "owner", pgserver.OWNER_PASSWORD)),
               TESSAVO_SIMULATED_PLUGGED=str(root / "plugged"), TESSAVO_SIMULATED_MEMORY=str(root / "memory"))
    (root / "memory").mkdir()
    (root / "plugged").write_text("")
    serials = [f"R{i:03}" for i in range(cameras)]
    heard = {}  # (station, serial) -> seconds after the plug
    lock = threading.Lock()
    plugged = [0.0]

    def read(n, stream):
        for line in stream:
            head = line.split(": ", 1)[0]
            if "(" in head and ("written, verified" in line or "claimed by station" in line):
                with lock:
                    heard.setdefault((n, head[head.index("(") + 1:-1]), time.monotonic() - plugged[0])

    stations = []
    for n in range(count):
        s = subprocess.Popen([cli, "station", "--interval", "0.1", "--record", pg.uri("owner"), "--station",
                              f"s{n}", "--text", f"Race-{n}"], env=env, stdin=subprocess.DEVNULL,
                             stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        threading.Thread(target=read, args=(n, s.stdout), daemon=True).start()
        stations.append(s)
    time.sleep(1)  # their start, not measured
    plugged[0] = time.monotonic()
    (root / "plugged.new").write_text(",".join(f"usb3:U:{s}" for s in serials))
    os.replace(root / "plugged.new", root / "plugged")
    until = time.monotonic() + HANG
    while len(heard) < count * cameras and time.monotonic() < until:
        time.sleep(0.05)
    for s in stations:
        s.send_signal(signal.SIGINT)
    for s in stations:
        s.wait(timeout=HANG)
    waits = sorted(heard.values())
    if len(waits) < count * cameras:
        sys.exit(f"record-race: {len(waits)} of {count * cameras} verdicts within {HANG} s")
    claims = pg.sql("SELECT count(DISTINCT serial) FROM tessavo.claims").strip()
    print(f"record: {count} stations racing over {cameras} simulated cameras, one record in PostgreSQL: each "
          f"station's word on a camera {statistics.median(waits) * 1000:.0f} ms after the plug (median), "
          f"{waits[-1] * 1000:.0f} ms at worst; {claims} claims")
