#!/usr/bin/env python3
"""tessavo-cli history as journalctl users expect it, on file records: the
records of this computer's stations found without --record (an overlay over
/etc and /var/lib in a private mount namespace holds them), rotated files
oldest first, gzip too, damaged lines said once, a record that cannot be
read named; -n, --failed, --event, --latest; -f across a rotation; a pager
on a terminal; a reader that closes the pipe.

    history-test.py TESSAVO-CLI-SIMULATED

Run in a private mount namespace (in-private-mount-ns.sh) as root; exits 77
(skipped) where none can be made. Waits are bounded only to end a hang."""
import gzip
import json
import os
import pathlib
import pty
import select
import signal
import subprocess
import sys
import tempfile
import time

import reaping  # noqa: F401 (what the test starts ends with it)
from checks import check, failures, needs_mount_namespace

cli = sys.argv[1]
HANG = 60


needs_mount_namespace()


def event(time_, station, serial, kind, result=None, ok=None, content="0a", mac=""):
    e = {"time": time_, "station": station, "event": kind, "transport": "gige", "model": "M", "serial": serial,
         "content": content}
    if mac:
        e["mac"] = mac
    if kind == "outcome":
        e.update({"result": result, "ok": ok, "changed": ok, "message": "written, verified" if ok else "failed: x"})
    return e


def lines(events):
    return "".join(json.dumps(e) + "\n" for e in events)


def history(*arguments, env=None, user=None):
    command = [cli, "history", *arguments]
    if user:
        command = ["setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups", "--"] + command
    done = subprocess.run(command, capture_output=True, text=True, timeout=HANG, stdin=subprocess.DEVNULL,
                          env={**os.environ, "TZ": "UTC", "HOME": "/nonexistent", **(env or {})})
    return done.returncode, done.stdout.splitlines(), done.stderr.splitlines()


def fields(out, *columns):
    return [tuple(line.split("\t")[c] for c in columns) for line in out]


with tempfile.TemporaryDirectory() as scratch:
    root = pathlib.Path(scratch)
    os.chmod(root, 0o755)
    # /etc and /var/lib as they are, with what this test adds on top.
    for folder in ("/etc", "/var/lib"):
        upper = root / ("upper" + folder.replace("/", "-"))
        work = root / ("work" + folder.replace("/", "-"))
        upper.mkdir()
        work.mkdir()
        subprocess.run(["mount", "-t", "overlay", "overlay", "-o",
                        f"lowerdir={folder},upperdir={upper},workdir={work}", folder], check=True)
    etc, state = pathlib.Path("/etc/tessavo"), pathlib.Path("/var/lib/tessavo")
    etc.mkdir(exist_ok=True)
    state.mkdir(exist_ok=True)

    # 1. A station's record rotated by logrotate (numbered, compressed but
    # for the newest, one by date, one of another compression), a damaged
    # line in a rotated one; and a record another config names.
    line1 = state / "line1"
    line1.mkdir()
    base = line1 / "station.jsonl"
    days = [f"2026-12-{d:02}T08:00:00.000Z" for d in range(1, 8)]
    (line1 / "station.jsonl.3.gz").write_bytes(gzip.compress(lines([event(days[0], "l1", "A", "writing")]).encode()))
    (line1 / "station.jsonl.2.gz").write_bytes(gzip.compress(
        (lines([event(days[1], "l1", "A", "outcome", "written", True, mac="02:00:00:00:00:0a")]) + '{"torn\n').encode()))
    (line1 / "station.jsonl.1").write_text(lines([event(days[2], "l1", "B", "outcome", "failed", False)]))
    (line1 / "station.jsonl.4.xz").write_bytes(b"\xfd7zXZ")
    base.write_text(lines([event(days[3], "l1", "B", "outcome", "written", True, content="0b"),
                           event(days[4], "l1", "C", "outcome", "failed", False)]))
    (etc / "line1.conf").write_text('text = "L1"\n')
    elsewhere = root / "line2.jsonl"
    elsewhere.write_text(lines([event(days[5], "l2", "D", "outcome", "written", True)]))
    (etc / "line2.conf").write_text(f'text = "L2"\nrecord = {elsewhere}\n')
    for f in [*line1.iterdir(), elsewhere]:
        f.chmod(0o644)

    code, out, err = history()
    check("no --record: every station's record, rotated files oldest first, gzip too",
          code == 0 and fields(out, 1, 2, 3, 5) == [("l1", "A", "writing", ""), ("l1", "A", "outcome", "written"),
                                                    ("l1", "B", "outcome", "failed"),
                                                    ("l1", "B", "outcome", "written"),
                                                    ("l1", "C", "outcome", "failed"),
                                                    ("l2", "D", "outcome", "written")], f"{code} {out} {err}")
    check("a damaged line said once, with its file and line; another compression named and skipped",
          f"tessavo-cli: 1 damaged line skipped (the first: {line1}/station.jsonl.2.gz, line 2)" in err
          and f"tessavo-cli: the record's rotated file {line1}/station.jsonl.4.xz is compressed in a way this "
          "program does not read: skipped" in err, err)

    rows = [  # arguments, (station, serial, event, result) of each line
        (["-n", "2"], [("l1", "C", "outcome", "failed"), ("l2", "D", "outcome", "written")]),
        (["--failed"], [("l1", "B", "outcome", "failed"), ("l1", "C", "outcome", "failed")]),
        (["--event", "writing"], [("l1", "A", "writing", "")]),
        (["--since", "2026-12-03", "--until", "2026-12-04 08:00 UTC"], [("l1", "B", "outcome", "failed"),
                                                                       ("l1", "B", "outcome", "written")]),
        (["--serial", "B", "-n", "1"], [("l1", "B", "outcome", "written")]),
        (["--station", "l2"], [("l2", "D", "outcome", "written")]),
    ]
    for arguments, expected in rows:
        code, out, err = history(*arguments)
        check(f"history {' '.join(arguments)}", code == 0 and fields(out, 1, 2, 3, 5) == expected, f"{code} {out}")
    code, out, err = history("--latest")
    check("--latest: each camera's last outcome, by its MAC or serial",
          code == 0 and [tuple(x.split("\t")[:6]) for x in out] == [
              ("gige", "A", "02:00:00:00:00:0a", "written", "0a", "l1"), ("gige", "B", "", "written", "0b", "l1"),
              ("gige", "C", "", "failed", "0a", "l1"), ("gige", "D", "", "written", "0a", "l2")], f"{out}")
    code, out, err = history("--latest", "--json")
    check("--latest --json: the camera's fields, then the count", code == 0 and json.loads(out[-1]) == {
        "summary": True, "exit": 0, "cameras": 4} and json.loads(out[0])["mac"] == "02:00:00:00:00:0a", out)

    # 2. A record this user may not read: named, the others shown; none
    # readable: exit 4.
    elsewhere.chmod(0o600)
    code, out, err = history(user="nobody")
    check("a record that cannot be read is named, the others shown",
          code == 0 and len(out) == 5 and any(e.startswith(f"tessavo-cli: the record {elsewhere} cannot be read")
                                              for e in err), f"{code} {out} {err}")
    for f in line1.iterdir():
        f.chmod(0o600)
    code, out, err = history(user="nobody")
    check("no record readable: exit 4", code == 4 and out == [], f"{code} {out} {err}")
    for f in [*line1.iterdir(), elsewhere]:
        f.chmod(0o644)
    line1.chmod(0o700)
    code, out, err = history(user="nobody")
    check("a station's folder this user may not enter: its record named, not looked for elsewhere",
          code == 0 and fields(out, 1, 2) == [("l2", "D")]
          and f"tessavo-cli: the record {base} cannot be read: Permission denied (its folder is not open to this user)"
          in err, f"{code} {out} {err}")
    line1.chmod(0o755)

    # A FIFO where a rotated file would be: named, never opened (its open
    # would wait for a writer), the rest shown.
    fifo = pathlib.Path(f"{base}.7")
    os.mkfifo(fifo)
    code, out, err = history()
    fifo.unlink()
    check("a FIFO among the rotated files: named, not waited on, the others shown",
          code == 0 and len(out) == 6
          and f"tessavo-cli: the record's file {fifo} cannot be read: it is not a regular file" in err,
          f"{code} {out} {err}")

    # Between a rotation and the station's next line there is no file but
    # the rotated ones (nocreate): the record is found all the same.
    os.rename(base, line1 / "station.jsonl.0")
    code, out, err = history("--station", "l1")
    os.rename(line1 / "station.jsonl.0", base)
    check("a record rotated away, its station not yet back: its rotated files",
          code == 0 and [f[1] for f in fields(out, 1, 2)] == ["A", "A", "B", "B", "C"], f"{code} {out} {err}")

    # 3. A reader that closes the pipe: quiet, exit 0.
    reader = subprocess.Popen([cli, "history"], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                              env={**os.environ, "TZ": "UTC"})
    reader.stdout.readline()
    reader.stdout.close()
    err = reader.stderr.read()
    reader.wait(timeout=HANG)
    check("history | head -1: exit 0, nothing said of it", reader.returncode == 0
          and b"standard output" not in err and b"pipe" not in err, f"{reader.returncode} {err}")

    # 4. -f across a rotation: new lines as they come, from the old file and
    # then the new one.
    follower = subprocess.Popen([cli, "history", "-f", "--station", "l1", "--utc"], stdout=subprocess.PIPE,
                                stderr=subprocess.DEVNULL, env={**os.environ, "TZ": "UTC"})
    seen = []
    pending = b""

    def follows(*serials):
        global pending
        until = time.monotonic() + HANG
        while time.monotonic() < until and not all(any(f"\t{s}\t" in x for x in seen) for s in serials):
            if select.select([follower.stdout], [], [], 0.1)[0]:
                pending += os.read(follower.stdout.fileno(), 65536)
                *whole, pending = pending.split(b"\n")
                seen.extend(x.decode() for x in whole)
        return all(any(f"\t{s}\t" in x for x in seen) for s in serials)
    first = follows("C")
    with open(base, "a") as f:
        f.write(lines([event(days[6], "l1", "E", "writing")]))
    appended = follows("E")
    with open(base, "a") as f:
        f.write(lines([event(days[6], "l1", "F", "writing")]))
    os.rename(base, line1 / "station.jsonl.1.new")
    base.write_text(lines([event(days[6], "l1", "G", "writing")]))
    rotated = follows("F", "G")
    follower.send_signal(signal.SIGINT)
    follower.wait(timeout=HANG)
    check("-f: the last ten, then new lines as they come, across a rotation",
          first and appended and rotated and len([x for x in seen if x.split("\t")[2] in "EFG"]) == 3, seen)

    # 5. A pager on a terminal: $TESSAVO_PAGER, LESS=FRX where LESS is unset;
    # none with --no-pager.
    paged = root / "paged"
    pager = root / "pager.sh"
    pager.write_text(f'#!/bin/sh\n{{ echo "LESS=$LESS"; cat; }} > {paged}\n')
    pager.chmod(0o755)

    def on_terminal(*arguments, less=None):
        paged.unlink(missing_ok=True)
        main, secondary = pty.openpty()
        env = {k: v for k, v in os.environ.items() if k != "LESS"}
        if less is not None:
            env["LESS"] = less
        done = subprocess.run([cli, "history", *arguments], stdout=secondary, stderr=subprocess.PIPE,
                              env={**env, "TESSAVO_PAGER": str(pager), "TZ": "UTC"}, timeout=HANG)
        os.close(secondary)
        shown = b""
        while select.select([main], [], [], 0.1)[0]:
            try:
                shown += os.read(main, 65536)
            except OSError:
                break
        os.close(main)
        return done.returncode, paged.read_text().splitlines() if paged.exists() else None, shown
    code, through, shown = on_terminal("--station", "l2")
    check("a terminal: the lines through the pager, LESS=FRX", code == 0 and through is not None
          and through[0] == "LESS=FRX" and len(through) == 2 and "\tD\t" in through[1] and b"\tD\t" not in shown,
          f"{code} {through} {shown}")
    # A LESS the user set, empty too, is the user's.
    for less in ("", "R"):
        code, through, shown = on_terminal("--station", "l2", less=less)
        check(f"a terminal with LESS={less!r}: left as it is", code == 0 and through is not None
              and through[0] == f"LESS={less}", f"{code} {through}")
    code, through, shown = on_terminal("--station", "l2", "--no-pager")
    check("--no-pager: straight to the terminal", code == 0 and through is None and b"\tD\t" in shown,
          f"{code} {through} {shown}")

sys.exit(1 if failures else 0)
