#!/usr/bin/env python3
"""write --all --expect N with its record in PostgreSQL, beside the same
write with its record in a file: the price of a record many stations share.
The server is a throwaway PostgreSQL 15 on a Unix socket (tests/pgserver.py).
Run by fake-gige-network.sh N PREFIX inside a private network namespace.

    record-database.py TESSAVO-CLI CAMERAS [RUNS [--expect | --ip]]

Prints one line; exits 77 where PostgreSQL is missing."""
import os
import pathlib
import random
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent.parent / "tests"))
import pgserver  # noqa: E402

cli, cameras = sys.argv[1], int(sys.argv[2])
runs = int(sys.argv[3]) if len(sys.argv) > 3 else 7
# Without --expect the search waits its second: the record's price beside
# a whole run; with it, beside the work alone.
expect = ["--expect", str(cameras)] if "--expect" in sys.argv[4:] else []
by_address = "--ip" in sys.argv[4:]
if pgserver.missing():
    print(f"SKIP: {pgserver.missing()}")
    sys.exit(77)
# --ip: every camera named by its address, no search at all.
cameras_named = ["--all", *expect]
if by_address:
    listed = subprocess.run([cli, "list", "--expect", str(cameras)], capture_output=True, text=True, timeout=120)
    cameras_named = [word for line in listed.stdout.splitlines() for word in ("--ip", line.split("\t")[3])]


def timed(record, env, content):
    start = time.perf_counter()
    done = subprocess.run([cli, "write", *cameras_named, "--hex", content, "--address", "0x1000", "--record", record,
                           "--again"], env=env, stdin=subprocess.DEVNULL, capture_output=True,
                          text=True, timeout=120)
    took = time.perf_counter() - start
    if done.returncode != 0:
        sys.exit(f"write --all --record {record.split('@')[-1]}: exit {done.returncode}: {done.stderr.strip()}")
    return took


with pgserver.PgServer() as pg, tempfile.TemporaryDirectory() as scratch:
    env = dict(os.environ, HOME=scratch, XDG_STATE_HOME=scratch)
    database = pg.uri("owner", pgserver.OWNER_PASSWORD)
    file_record = str(pathlib.Path(scratch) / "record.jsonl")
    times = {"file": [], "database": []}
    # The first of each makes the schema or the file: not measured.
    timed(database, env, "0a00")
    timed(file_record, env, "0a00")
    for run in range(runs):
        kinds = list(times)
        random.shuffle(kinds)
        for kind in kinds:
            times[kind].append(timed(database if kind == "database" else file_record, env, f"0b{run % 256:02x}"))
    db, f = statistics.median(times["database"]), statistics.median(times["file"])
    how = "--ip" if by_address else "--all " + " ".join(expect + [""])
    print(f"record: write {how.strip()} --again, {cameras} fake GigE cameras: {db * 1000:.0f} ms with the "
          f"record in PostgreSQL (a Unix socket), {f * 1000:.0f} ms in a file: {db / f:.2f}x (medians of {runs})")
