"""The record in a PostgreSQL database, on a real server of its own (see
pgserver.py): simulated cameras with their memory in files, two stations
that race for them, a server stopped or frozen under a running station,
the schema's versions, a station role allowed only what a station needs,
and history from a file and from the database.

    record-database.py TESSAVO-CLI-SIMULATED

Exit status 77 (skipped) where PostgreSQL 15 is not installed.
"""
import json
import os
import pathlib
import select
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

if pgserver.missing():
    print("SKIP: " + pgserver.missing())
    sys.exit(77)


def block(content_hex):
    content = bytes.fromhex(content_hex)
    return (len(content).to_bytes(4, "little") + content).ljust(512, b"\0")


class Line:
    """Simulated cameras, their memory in a folder of their own."""

    def __init__(self, folder, cameras):
        self.folder = folder
        self.memory = folder / "memory"
        self.memory.mkdir(parents=True, exist_ok=True)
        self.env = dict(os.environ)
        self.env.update({"TESSAVO_SIMULATED_CAMERAS": ",".join(cameras), "TESSAVO_SIMULATED_MEMORY": str(self.memory),
                         "XDG_STATE_HOME": str(folder / "state"), "HOME": str(folder)})
        for k in ("PGHOST", "PGPORT", "PGUSER", "PGPASSWORD", "PGDATABASE", "PGPASSFILE",
                  "TESSAVO_SIMULATED_DELAY_MS", "TESSAVO_SIMULATED_FAILURES"):
            self.env.pop(k, None)

    def run(self, *arguments, env=None):
        done = subprocess.run([cli, *arguments], env={**self.env, **(env or {})}, stdin=subprocess.DEVNULL,
                              capture_output=True, text=True, timeout=120)
        return done.returncode, done.stdout, done.stderr

    def start(self, *arguments, env=None):
        return subprocess.Popen([cli, *arguments], env={**self.env, **(env or {})}, stdin=subprocess.DEVNULL,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)

    def stored(self, serial):
        """The camera's content as read back, or "empty"."""
        _, out, _ = self.run("read", "--serial", serial, "--json")
        first = json.loads(out.splitlines()[0])
        return first.get("content", first["result"])


def digest(text):
    return subprocess.run([cli, "digest", text], capture_output=True, text=True, check=True).stdout.strip()


def events(pg, where=""):
    rows = pg.sql("SELECT line FROM tessavo.events " + where + " ORDER BY id")
    return [json.loads(r) for r in rows.splitlines()]


def count(pg):
    """How many events the database holds: one number, quick to ask for while a run goes on."""
    return int(pg.sql("SELECT count(*) FROM tessavo.events").strip())


def grant_station(pg, role, password):
    """A station's role: append to the events, read them, take claims."""
    pg.sql(f"CREATE ROLE {role} LOGIN PASSWORD '{password}'")
    pg.sql(f"GRANT USAGE ON SCHEMA tessavo TO {role}; GRANT SELECT ON tessavo.meta TO {role}; "
           f"GRANT SELECT, INSERT ON tessavo.events TO {role}; "
           f"GRANT USAGE ON SEQUENCE tessavo.events_id_seq TO {role}; "
           f"GRANT SELECT, INSERT, UPDATE ON tessavo.claims TO {role}")


A, B = digest("Line-A"), digest("Line-B")
EIGHT = [f"gige:G:G{i}" for i in range(1, 5)] + [f"usb3:U:U{i}" for i in range(1, 5)]
EIGHT_SERIALS = [c.split(":")[2] for c in EIGHT]

with pgserver.PgServer() as pg, tempfile.TemporaryDirectory() as scratch:
    root = pathlib.Path(scratch)
    owner = pg.uri("owner", pgserver.OWNER_PASSWORD)

    # 1. The owner makes the schema; a station's role does only what it is
    # granted, and its password comes from a pgpass file, not the URI.
    code, out, err = Line(root, []).run("record", "init", owner)
    check("record init makes the schema", code == 0 and pg.sql("SELECT value FROM tessavo.meta").strip() == "1",
          f"{code} {out} {err}")
    grant_station(pg, "station1", "s1-secret")
    grant_station(pg, "station2", "s2-secret")
    pgpass = pg.pgpass(root / "pgpass", "*", "s1-secret")
    pg.pgpass(root / "pgpass2", "station2", "s2-secret")
    s1 = pg.uri("station1")
    s2 = pg.uri("station2")
    for statement in ("UPDATE tessavo.events SET station = 'x'", "DELETE FROM tessavo.events",
                      "DROP TABLE tessavo.claims"):
        denied = subprocess.run(["psql", "-X", "-q", "-c", statement], env={**os.environ, **pg.env("station1", "s1-secret")},
                                capture_output=True, text=True)
        check(f"a station's role may not: {statement}", denied.returncode != 0
              and ("permission denied" in denied.stderr or "must be owner" in denied.stderr), denied.stderr)

    # 2. Two stations on one database, started together on the same eight
    # cameras with different contents: every camera has one content and one
    # station's "writing" event for it.
    line = Line(root / "race", EIGHT)
    slow = {"TESSAVO_SIMULATED_DELAY_MS": "20"}
    first = line.start("write", "--all", "--text", "Line-A", "--record", s1, "--station", "one", "--json",
                       env={**slow, "PGPASSFILE": str(pgpass)})
    second = line.start("write", "--all", "--text", "Line-B", "--record", s2, "--station", "two", "--json",
                        env={**slow, "PGPASSFILE": str(root / "pgpass2")})
    results = {}
    for name, process in (("one", first), ("two", second)):
        out, err = process.communicate(timeout=120)
        results[name] = (process.returncode, [json.loads(x) for x in out.splitlines()], err)
    writing = [e for e in events(pg) if e["event"] == "writing"]
    per_camera = {s: [e["station"] for e in writing if e["serial"] == s] for s in EIGHT_SERIALS}
    check("two stations racing: one writing event per camera", all(len(v) == 1 for v in per_camera.values()),
          per_camera)
    claims = dict(line.split("|", 1) for line in pg.sql("SELECT serial, content || '|' || station FROM "
                                                        "tessavo.claims").splitlines())
    stored = {s: line.stored(s) for s in EIGHT_SERIALS}
    expected = {s: (A if per_camera[s] == ["one"] else B) for s in EIGHT_SERIALS if len(per_camera[s]) == 1}
    check("two stations racing: every camera holds its claim's content", stored == expected
          and all(claims.get(s, "").split("|")[0] == expected.get(s) for s in EIGHT_SERIALS),
          f"stored {stored} claims {claims} writing {per_camera}")
    said = {s: [(name, r) for name in ("one", "two") for r in results[name][1] if r.get("serial") == s]
            for s in EIGHT_SERIALS}
    # The other station finds the camera claimed, or held open by the
    # winner: either way it leaves it alone and says why.
    check("two stations racing: exactly one writes each camera, the other leaves it alone",
          all(sorted(r["result"] for _, r in v) == ["failed", "written"]
              and all(r["changed"] is False and ("claimed by station" in r["message"] or "access denied" in
                                                 r["message"]) for _, r in v if r["result"] == "failed")
              for v in said.values()), json.dumps(said)[:3000])
    leak = [name for name in ("one", "two") if "secret" in results[name][2] + json.dumps(results[name][1])]
    check("no password is said", not leak and "secret" not in pg.sql("SELECT string_agg(line::text, '') FROM "
                                                                     "tessavo.events"), leak)

    # 3. A camera claimed with another content: refused, with the station and
    # the time of the claim; --again writes it and moves the claim.
    target = EIGHT_SERIALS[0]
    holder = claims[target].split("|")[1]
    other, other_hex = ("Line-B", B) if holder == "one" else ("Line-A", A)
    third = Line(root / "race", EIGHT)
    code, out, err = third.run("write", "--serial", target, "--text", other, "--record", owner, "--station", "three")
    check("another content for a claimed camera is refused, untouched",
          code == 1 and f"claimed by station {holder} at 20" in out and "--again writes it" in out
          and third.stored(target) == expected[target], f"{code} {out} {err}")
    code, out, err = third.run("write", "--serial", target, "--text", other, "--record", owner, "--station", "three",
                               "--again")
    moved = pg.sql(f"SELECT content || '|' || station FROM tessavo.claims WHERE serial = '{target}'").strip()
    check("--again writes it and moves the claim", code == 0 and third.stored(target) == other_hex
          and moved == f"{other_hex}|three", f"{code} {out} {err} {moved}")

    # 4. A camera that fails before it is written has no claim; one that
    # may have changed keeps it.
    fails = Line(root / "fails", ["usb3:U:F1", "usb3:U:F2"])
    code, out, err = fails.run("write", "--all", "--text", "Line-A", "--record", owner, "--station", "four",
                               env={"TESSAVO_SIMULATED_FAILURES": "F1:MV_CC_OpenDevice:0x80000005,"
                                                                  "F2:MV_CC_WriteMemory:0x80000006"})
    kept = pg.sql("SELECT serial || '=' || coalesce(content, 'none') FROM tessavo.claims WHERE serial IN ('F1', 'F2') "
                  "ORDER BY serial").split()
    check("a camera that failed before it was written takes no claim; one that may have changed keeps it",
          code == 1 and kept == [f"F2={A}"], f"{code} {out} {err} {kept}")

    # 5. A serial with quotes, backslashes and more than ASCII: a parameter,
    # never SQL text.
    odd = "Q'\"\\x;--ü"
    strange = Line(root / "odd", [f"usb3:U:{odd}"])
    code, out, err = strange.run("write", "--all", "--text", "Line-A", "--record", owner, "--station", "five")
    code2, out2, _ = strange.run("history", "--record", owner, "--serial", odd, "--json")
    lines = [json.loads(x) for x in out2.splitlines()]
    check("a serial with quotes, backslashes and non-ASCII", code == 0 and code2 == 0
          and [e["event"] for e in lines[:-1]] == ["writing", "outcome"] and lines[0]["serial"] == odd
          and lines[-1] == {"summary": True, "exit": 0, "events": 2}, f"{code} {err} {out2}")

    # 6. history: the same fields from a file and from the database, filters,
    # and the order of the server.
    same = Line(root / "same", ["usb3:U:H1"])
    file_record = str(root / "same" / "record.jsonl")
    same.run("write", "--all", "--text", "Line-A", "--record", file_record, "--station", "six")
    same.run("write", "--all", "--text", "Line-A", "--record", owner, "--station", "six", "--again")
    from_file = [json.loads(x) for x in same.run("history", "--record", file_record, "--json")[1].splitlines()]
    from_db = [json.loads(x) for x in same.run("history", "--record", owner, "--serial", "H1", "--json")[1]
               .splitlines()]
    check("history: the same fields from a file and from the database",
          [sorted(e) for e in from_file] == [sorted(e) for e in from_db] and len(from_file) == 3, f"{from_file} {from_db}")
    code, out, err = same.run("history", "--record", owner, "--serial", "H1")
    rows = [r.split("\t") for r in out.splitlines()]
    check("history: time, station, serial, event, content, result", code == 0 and [r[1:] for r in rows] == [
        ["six", "H1", "writing", A, ""], ["six", "H1", "outcome", A, "written"]], out)
    filters = [(["--station", "nobody"], 0), (["--serial", "none"], 0), (["--since", "2999-01-01"], 0),
               (["--since", "2000-01-01T00:00+01:00", "--serial", "H1"], 2)]
    for arguments, n in filters:
        code, out, err = same.run("history", "--record", owner, *arguments)
        check(f"history {' '.join(arguments)}: {n} lines, exit 0", code == 0 and len(out.splitlines()) == n,
              f"{code} {out} {err}")
    # --since is inclusive: an event at that very millisecond is in.
    for where, lines in ((owner, from_db), (file_record, from_file)):
        last = lines[-2]["time"]
        code, out, err = same.run("history", "--record", where, "--serial", "H1", "--since", last, "--json")
        got = [json.loads(x) for x in out.splitlines()][:-1]
        check(f"history --since the time of the last event holds it ({'file' if where == file_record else 'database'})",
              code == 0 and got and got[-1]["time"] == last and all(e["time"] >= last for e in got),
              f"{last} {code} {out} {err}")
    code, out, err = same.run("history", "--record", str(root / "none.jsonl"))
    check("history of no record: exit 3", code == 3 and "there is no record at" in err, f"{code} {err}")
    # journalctl's filters and --latest, from a file and from a database alike.
    for where in (owner, file_record):
        kind = "database" if where == owner else "file"
        rows = [(["-n", "1"], [("H1", "outcome", "written")]), (["--event", "writing"], [("H1", "writing", "")]),
                (["--failed"], []), (["--since", "1 hour ago", "--until", "now"], None)]
        for arguments, expected in rows:
            code, out, err = same.run("history", "--record", where, "--serial", "H1", *arguments)
            got = [tuple(r.split("\t")[i] for i in (2, 3, 5)) for r in out.splitlines()]
            check(f"history {' '.join(arguments)} ({kind})", code == 0 and (got == expected if expected is not None
                                                                            else len(got) >= 2), f"{code} {out} {err}")
        code, out, err = same.run("history", "--record", where, "--latest", "--serial", "H1")
        check(f"history --latest ({kind}): one line per camera",
              code == 0 and [r.split("\t")[:5] for r in out.splitlines()] == [["usb3", "H1", "", "written", A]],
              f"{code} {out} {err}")

    # 6a. history -f on the database: new events as they commit, and on
    # from where it was once the server is back.
    follower = same.start("history", "-f", "--record", owner, "--serial", "H1", "-n", "0")
    # It has taken where it starts from once it listens for commits: only
    # what commits after that is new to it.
    listening = pgserver.wait_for(lambda: pg.sql("SELECT count(*) FROM pg_stat_activity WHERE query = "
                                                 "'LISTEN tessavo_events'").strip() != "0", 60)
    seen = []
    pending = [b""]

    def followed(n):
        until = time.monotonic() + 60
        while time.monotonic() < until and len(seen) < n:
            if select.select([follower.stdout], [], [], 0.1)[0]:
                got = os.read(follower.stdout.fileno(), 65536)
                if not got:
                    break
                *whole, pending[0] = (pending[0] + got).split(b"\n")
                seen.extend(x.decode() for x in whole)
        return len(seen) >= n
    same.run("write", "--all", "--text", "Line-A", "--record", owner, "--station", "six", "--again")
    first = followed(2)
    pg.stop("fast")
    pg.start()
    same.run("write", "--all", "--text", "Line-A", "--record", owner, "--station", "six", "--again")
    second = followed(4)
    # An id given before another's but committed after it: read once it
    # commits, not skipped because a higher id was read first.
    env = dict(os.environ, **pg.env())
    slow = subprocess.Popen(["psql", "-X", "-q", "-v", "ON_ERROR_STOP=1", "-At"], env=env, stdin=subprocess.PIPE,
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)

    def insert(event):
        return ("INSERT INTO tessavo.events (time, station, event, transport, serial, mac, line) VALUES (now(), "
                f"'seven', '{event}', 'usb3', 'H1', '', jsonb_build_object('time', to_char(now() AT TIME ZONE 'UTC', "
                "'YYYY-MM-DD\"T\"HH24:MI:SS.MS\"Z\"'), 'station', 'seven', 'event', "
                f"'{event}', 'transport', 'usb3', 'serial', 'H1', 'model', 'U'));\n")
    slow.stdin.write("BEGIN;\n" + insert("early") + "SELECT 'inserted';\n")
    slow.stdin.flush()
    inserted = slow.stdout.readline().strip() == "inserted"
    pg.sql(insert("late"))
    third = followed(5)
    slow.stdin.write("COMMIT;\n")
    slow.stdin.close()
    slow.wait(timeout=60)
    fourth = followed(6)
    follower.send_signal(signal.SIGINT)
    _, err = follower.communicate(timeout=60)
    check("history -f on the database: new events as they commit, on across a restart of the server",
          listening and first and second
          and [r.split("\t")[3] for r in seen[:4]] == ["writing", "outcome", "writing", "outcome"]
          and "the record is back at" in err, f"{seen} {err}")
    check("history -f on the database: an event committed after a later one is shown once it commits",
          inserted and third and fourth and [r.split("\t")[3] for r in seen[4:]] == ["late", "early"],
          f"{inserted} {third} {fourth} {seen[4:]}")

    # 6b. A COMMIT the server refuses (a deferred trigger raises at commit):
    # the camera is never touched, its writing is said to be unrecorded.
    pg.sql("CREATE FUNCTION public.refuse() RETURNS trigger LANGUAGE plpgsql AS "
           "$$BEGIN RAISE EXCEPTION 'refused at commit'; END$$; "
           "CREATE CONSTRAINT TRIGGER refuse AFTER INSERT ON tessavo.events DEFERRABLE INITIALLY DEFERRED "
           "FOR EACH ROW WHEN (NEW.serial = 'C1') EXECUTE FUNCTION public.refuse()")
    refused = Line(root / "refused", ["usb3:U:C1"])
    code, out, err = refused.run("write", "--all", "--text", "Line-A", "--record", owner, "--station", "six")
    pg.sql("DROP TRIGGER refuse ON tessavo.events; DROP FUNCTION public.refuse()")
    check("a COMMIT refused: not written, exit 4, the server's word said",
          code == 4 and refused.stored("C1") == "empty" and "its writing could not be recorded: not written" in out
          and "refused at commit" in err, f"{code} {out} {err}")

    # 6c. The server's word that another transaction won (a serialization
    # failure, a deadlock), said by a trigger the first N times an event of
    # the camera is inserted: tried again, twice at most, never taken as the
    # record lost before that.
    for name, event, state, times, code_wanted in (
            ("a serialization failure on its writing event", "writing", "40001", 1, 0),
            ("a deadlock on its writing event", "writing", "40P01", 1, 0),
            ("a deadlock twice on its outcome", "outcome", "40P01", 2, 0),
            ("a serialization failure three times on its writing event", "writing", "40001", 3, 4)):
        serial = f"D{times}{event[0]}{state}"
        pg.sql(f"CREATE SEQUENCE public.tries; CREATE FUNCTION public.lose() RETURNS trigger LANGUAGE plpgsql AS "
               f"$$BEGIN IF nextval('public.tries') <= {times} THEN RAISE EXCEPTION 'another transaction won' "
               f"USING ERRCODE = '{state}'; END IF; RETURN NEW; END$$; "
               f"CREATE TRIGGER lose BEFORE INSERT ON tessavo.events FOR EACH ROW WHEN (NEW.serial = '{serial}' "
               f"AND NEW.line->>'event' = '{event}') EXECUTE FUNCTION public.lose()")
        losing = Line(root / serial, [f"usb3:U:{serial}"])
        code, out, err = losing.run("write", "--all", "--text", "Line-A", "--record", owner, "--station", "lose")
        tried = pg.sql("SELECT last_value FROM public.tries").strip()
        pg.sql("DROP TRIGGER lose ON tessavo.events; DROP FUNCTION public.lose(); DROP SEQUENCE public.tries")
        kept = [e["event"] for e in events(pg, f"WHERE serial = '{serial}'")]
        if code_wanted == 0:
            check(f"{name}: tried again, written and recorded",
                  code == 0 and out == f"U({serial}): written, verified\n1 camera: 1 ok\n"
                  and losing.stored(serial) == A and kept == ["writing", "outcome"] and tried == str(times + 1),
                  f"{code} {out} {err} {kept} {tried}")
        else:
            check(f"{name}: the record lost, the camera untouched",
                  code == 4 and "its writing could not be recorded: not written" in out
                  and losing.stored(serial) == "empty" and kept == [] and tried == "3", f"{code} {out} {err} {kept}")

    # 6d. A station says "the record says so" of a camera that holds its
    # content only where the database's last outcome for it was an ok one
    # for that content: P1 was written so; P2's last outcome failed; P3's
    # last ok outcome was for another content (written since by hand).
    told = Line(root / "told", ["usb3:U:P1", "usb3:U:P2", "usb3:U:P3"])
    code, out, err = told.run("write", "--all", "--text", "Line-A", "--record", owner, "--station", "told")
    code2, out2, err2 = told.run("write", "--serial", "P2", "--text", "Line-A", "--again", "--record", owner,
                                 "--station", "told", env={"TESSAVO_SIMULATED_FAILURES": "P2:MV_CC_ReadMemory:0x80000006"})
    code3, _, _ = told.run("write", "--serial", "P3", "--text", "Line-B", "--again")
    (root / "told" / "manifest.csv").write_text("P1,Line-A\nP2,Line-A\nP3,Line-B\n")
    station = told.start("station", "--manifest", str(root / "told" / "manifest.csv"), "--record", owner,
                         "--station", "told")
    said = []
    # Its lines as they come (a thread: lines that come together stay
    # whole), until the three cameras' are there.
    reader = threading.Thread(target=lambda: said.extend(x.rstrip("\n") for x in station.stdout), daemon=True)
    reader.start()
    pgserver.wait_for(lambda: len([x for x in said if x.startswith("U(P")]) >= 3 or not reader.is_alive(), 60)
    station.send_signal(signal.SIGINT)
    station.wait(timeout=60)
    reader.join(timeout=60)
    check("the database says so only of its last ok outcome for this content",
          (code, code2, code3) == (0, 1, 0) and told.stored("P2") == A and told.stored("P3") == B
          and sorted(x for x in said if x.startswith("U(P")) == [
              "U(P1): already provisioned (the record says so)", "U(P2): already provisioned",
              "U(P3): already provisioned"], f"{code} {code2} {code3} {out2} {err2} {said}")

    # 7. Versions: a newer schema is refused untouched; an older one is the
    # owner's to migrate.
    pg.sql("UPDATE tessavo.meta SET value = '2' WHERE key = 'schema'")
    newer = Line(root / "newer", ["usb3:U:N1"])
    code, out, err = newer.run("write", "--all", "--text", "Line-A", "--record", owner)
    check("a newer schema is refused, no camera touched", code == 4 and "version 2, newer than this program's 1" in err
          and newer.stored("N1") == "empty", f"{code} {out} {err}")
    pg.sql("UPDATE tessavo.meta SET value = '0' WHERE key = 'schema'")
    code, out, err = newer.run("write", "--all", "--text", "Line-A", "--record", s1, env={"PGPASSFILE": str(pgpass)})
    check("an older schema: a station's role is told to run record init", code == 4 and "record init" in err
          and newer.stored("N1") == "empty", f"{code} {err}")
    code, out, err = newer.run("write", "--all", "--text", "Line-A", "--record", owner)
    check("an older schema: the owner brings it up to date", code == 0
          and pg.sql("SELECT value FROM tessavo.meta").strip() == "1", f"{code} {err}")

    # 8. A server stopped (-m immediate) under a running station: exit 4,
    # every camera changed has its "writing" event in the database, and the
    # cameras whose outcome may be missing are named.
    many = [f"usb3:U:P{i:02}" for i in range(40)]
    plant = Line(root / "stopped", many)
    before = count(pg)
    # Slow cameras: most of the run is still ahead when the test sees it begun.
    station = plant.start("write", "--all", "--text", "Line-A", "--record", owner, "--station", "seven",
                          env={"TESSAVO_SIMULATED_DELAY_MS": "50"})
    pgserver.wait_for(lambda: count(pg) > before + 6)
    pg.stop("immediate")
    out, err = station.communicate(timeout=120)
    pg.start()
    recorded = {e["serial"] for e in events(pg) if e["event"] == "writing" and e["station"] == "seven"}
    changed = {c.split(":")[2] for c in many if plant.stored(c.split(":")[2]) != "empty"}
    check("a server stopped mid-run: exit 4, every changed camera has its writing event",
          station.returncode == 4 and changed and changed <= recorded and len(changed) < 40,
          f"{station.returncode} changed {sorted(changed)} recorded {sorted(recorded)} {err}")
    check("a server stopped mid-run: the server is named, and the cameras whose outcome may be lost",
          "the record at the socket in " in err and "the record may not hold the outcome of" in err, err)

    # 9. A server that stops answering (a host gone, SIGSTOP): the station
    # ends by itself, exit 4, nothing touched after it.
    frozen = Line(root / "frozen", many)
    before = count(pg)
    station = frozen.start("write", "--all", "--text", "Line-A", "--record", owner, "--station", "eight",
                           env={"TESSAVO_SIMULATED_DELAY_MS": "50"})
    pgserver.wait_for(lambda: count(pg) > before + 6)
    pg.freeze()
    try:
        out, err = station.communicate(timeout=90)
    except subprocess.TimeoutExpired:
        station.kill()
        out, err = station.communicate()
    pg.thaw()
    recorded = {e["serial"] for e in events(pg) if e["event"] == "writing" and e["station"] == "eight"}
    changed = {c.split(":")[2] for c in many if frozen.stored(c.split(":")[2]) != "empty"}
    check("a server that stops answering: exit 4, every changed camera has its writing event",
          station.returncode == 4 and changed <= recorded and "no answer within 10 s" in err,
          f"{station.returncode} changed {sorted(changed)} recorded {sorted(recorded)} {err}")

    # 10. Refused at start: no camera touched, the server named, no password.
    pg.stop("fast")
    gone = Line(root / "gone", ["usb3:U:R1"])
    code, out, err = gone.run("write", "--all", "--text", "Line-A", "--record", owner)
    check("a database unreachable at start: exit 4, nothing touched, server named, no password",
          code == 4 and gone.stored("R1") == "empty" and f"the socket in {pg.socket} (port 5432)" in err
          and "secret" not in err + out, f"{code} {out} {err}")
    pg.start()

sys.exit(1 if failures else 0)
