#!/usr/bin/env python3
"""A writing batch under way while the station goes on (record-batch.cpp):
each event arrives once, those noted while the batch was answered too.

    record-batch.py RECORD-BATCH TESSAVO-CLI-SIMULATED

Exits 77 where PostgreSQL is missing."""
import os
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import pgserver  # noqa: E402

program, cli = sys.argv[1], sys.argv[2]
if pgserver.missing():
    print("SKIP: " + pgserver.missing())
    sys.exit(77)
with pgserver.PgServer() as pg:
    owner = pg.uri("owner", pgserver.OWNER_PASSWORD)
    env = {k: v for k, v in os.environ.items() if not k.startswith(("TESSAVO_", "PG"))}
    subprocess.run([cli, "record", "init", owner], env=env, capture_output=True, check=True, timeout=120)
    done = subprocess.run([program, owner], env=env, capture_output=True, text=True, timeout=120)
    events = pg.sql("SELECT event FROM tessavo.events WHERE station = 'batch' ORDER BY id").split()
    ok = done.returncode == 0 and done.stdout.startswith("synced 1 1 verdicts 1 ") \
        and events == ["before", "writing", "meanwhile"]
    print(("PASS" if ok else "FAIL") + ": a sync while a batch is under way: each event once, in its order"
          + ("" if ok else f"\n    {done.returncode} {done.stdout} {done.stderr} {events}"))
    sys.exit(0 if ok else 1)
