#!/usr/bin/env python3
"""Each camera's outcome as one structured journal entry when standard output
is the journal's stream: its priority (info, warning, error) and its fields,
as a journal socket of the test's own receives them at
/run/systemd/journal/socket (a fresh /run in a private mount namespace); not
printed to standard output as well. Standard output elsewhere, --json, or no
journal to send to: lines as before.

    journal-entries.py TESSAVO-CLI-SIMULATED

Run in a private mount namespace (in-private-mount-ns.sh) as root; exits 77
(skipped) where none can be made. Waits are bounded only to end a hang."""
import json
import os
import pathlib
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import time

import reaping  # noqa: F401 (what the test starts ends with it)
from checks import check, failures, needs_mount_namespace

cli = sys.argv[1]
HANG = 60


needs_mount_namespace()


def parse(datagram):
    """The journal's native protocol: KEY=value lines, or KEY, a newline, a
    64-bit little-endian length, the value and a newline."""
    entry = {}
    i = 0
    while i < len(datagram):
        end = datagram.index(b"\n", i)
        line = datagram[i:end]
        if b"=" in line:
            key, value = line.split(b"=", 1)
            i = end + 1
        else:
            key = line
            (size,) = struct.unpack("<Q", datagram[end + 1:end + 9])
            value = datagram[end + 9:end + 9 + size]
            i = end + 9 + size + 1
        entry[key.decode()] = value.decode()
    return entry


def received(journal, count=None, until=None):
    """Entries the socket holds: `count` of them, or until one matches
    `until` (bounded only to end a hang), else whatever came."""
    entries = []
    deadline = time.monotonic() + (HANG if count or until else 0.2)
    while time.monotonic() < deadline:
        if count and len(entries) >= count or until and any(until(e) for e in entries):
            break
        journal.settimeout(max(0.01, min(0.2, deadline - time.monotonic())))
        try:
            entries.append(parse(journal.recv(65536)))
        except socket.timeout:
            if not count and not until:
                break
    return entries


subprocess.run(["mount", "-t", "tmpfs", "-o", "mode=0755", "tmpfs", "/run"], check=True)
os.makedirs("/run/systemd/journal")
journal = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
journal.bind("/run/systemd/journal/socket")

with tempfile.TemporaryDirectory() as scratch:
    folder = pathlib.Path(scratch)
    (folder / "memory").mkdir()
    env = {k: v for k, v in os.environ.items() if not k.startswith(("TESSAVO_", "XDG_", "NOTIFY_", "WATCHDOG_"))}
    env.update({"TESSAVO_SIMULATED_CAMERAS": "gige:M:FN001,gige:M:FN002,gige:M:FN003",
                "TESSAVO_SIMULATED_MEMORY": str(folder / "memory"), "TESSAVO_STATION": "host-line7",
                "TESSAVO_SIMULATED_FAILURES": "FN002:MV_CC_OpenDevice:80000005,FN003:MV_CC_WriteMemory:80000007"})
    results = [
        "M(FN001): written, verified",
        "M(FN002): failed before writing: MV_CC_OpenDevice returned ffffffff80000005 (access denied)",
        "M(FN003): failed after writing, the block may have changed: MV_CC_WriteMemory returned ffffffff80000007 "
        "(not found)",
    ]

    def write(*extra, stream="stdout", socket_there=True):
        """write --all with standard output in a file; JOURNAL_STREAM names
        that file ("stdout") or another one ("other")."""
        out_path = folder / "out"
        other = folder / "other"
        other.write_text("")
        with open(out_path, "w") as out:
            named = os.fstat(out.fileno()) if stream == "stdout" else os.stat(other)
            done = subprocess.run([cli, "write", "--all", "--text", "abc", "--record", str(folder / "rec.jsonl"),
                                   *extra], stdout=out, stderr=subprocess.PIPE, text=True, timeout=HANG,
                                  stdin=subprocess.DEVNULL,
                                  env=dict(env, JOURNAL_STREAM=f"{named.st_dev}:{named.st_ino}"))
        return done.returncode, out_path.read_text().splitlines(), received(journal) if socket_there else []

    # 1. Under the journal's stream: one entry per camera, nothing on stdout
    # but the summary.
    status, out, entries = write()
    digest = json.loads((folder / "rec.jsonl").read_text().splitlines()[-1])["content"]
    check("under the journal: exit 1, only the summary on stdout",
          status == 1 and out == ["3 cameras: 1 ok, 2 failed"], f"{status} {out}")
    picked = [{k: e.get(k) for k in ("MESSAGE", "PRIORITY", "SYSLOG_IDENTIFIER", "TESSAVO_STATION",
                                      "TESSAVO_SERIAL", "TESSAVO_OUTCOME", "TESSAVO_CONTENT")} for e in entries]
    expected = [
        {"MESSAGE": results[0], "PRIORITY": "6", "TESSAVO_OUTCOME": "written", "TESSAVO_SERIAL": "FN001"},
        {"MESSAGE": results[1], "PRIORITY": "4", "TESSAVO_OUTCOME": "failed-before", "TESSAVO_SERIAL": "FN002"},
        {"MESSAGE": results[2], "PRIORITY": "3", "TESSAVO_OUTCOME": "failed-after", "TESSAVO_SERIAL": "FN003"},
    ]
    for e in expected:
        e.update({"SYSLOG_IDENTIFIER": "tessavo-cli", "TESSAVO_STATION": "host-line7", "TESSAVO_CONTENT": digest})
    check("an entry per camera: info for ok, warning for failed untouched, error for maybe changed; its fields",
          sorted(picked, key=lambda e: e["TESSAVO_SERIAL"]) == expected, picked)
    macs = {e.get("TESSAVO_SERIAL"): e.get("TESSAVO_MAC", "") for e in entries}
    check("each entry names the camera's MAC", len(macs) == 3 and all(len(m) == 17 for m in macs.values()), macs)

    # 2. Standard output is not the journal's stream, or JSON is asked for:
    # the lines as ever, no entry.
    status, out, entries = write(stream="other")
    check("JOURNAL_STREAM of another stream: the lines on stdout, no entry",
          status == 1 and sorted(out[:3]) == results and out[3:] == ["3 cameras: 1 ok, 2 failed"]
          and entries == [], f"{out} {entries}")
    status, out, entries = write("--json")
    objects = [json.loads(line) for line in out]
    check("--json under the journal: the objects on stdout, no entry",
          status == 1 and len(objects) == 4 and sorted(o.get("serial", "") for o in objects[:3])
          == ["FN001", "FN002", "FN003"] and entries == [], f"{out} {entries}")

    # 3. No journal listens: the lines with their priority prefixes.
    journal.close()
    os.unlink("/run/systemd/journal/socket")
    status, out, _ = write(socket_there=False)
    check("no journal to send to: each line with its priority prefix",
          status == 1 and sorted(out[:3]) == sorted(["<6>" + results[0], "<4>" + results[1], "<3>" + results[2]])
          and out[3:] == ["3 cameras: 1 ok, 2 failed"], out)

    # 4. A station under the journal: its outcomes are entries too, named by
    # the station the unit gives.
    journal = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
    journal.bind("/run/systemd/journal/socket")
    (folder / "plugged").write_text("gige:M:ST01")
    config = folder / "line7.conf"
    config.write_text('text = "Station-07"\ninterval = 0.1\n')
    state = folder / "state"
    state.mkdir()
    out_path = folder / "station-out"
    with open(out_path, "w") as out:
        named = os.fstat(out.fileno())
        station = subprocess.Popen([cli, "station", "--config", str(config)], stdout=out, stderr=subprocess.PIPE,
                                   stdin=subprocess.DEVNULL, text=True,
                                   env=dict(env, TESSAVO_SIMULATED_PLUGGED=str(folder / "plugged"),
                                            TESSAVO_SIMULATED_FAILURES="", STATE_DIRECTORY=str(state),
                                            JOURNAL_STREAM=f"{named.st_dev}:{named.st_ino}"))
        entries = received(journal, until=lambda e: e.get("TESSAVO_SERIAL") == "ST01")
        station.send_signal(signal.SIGTERM)
        station.communicate(timeout=HANG)
    mine = [e for e in entries if e.get("TESSAVO_SERIAL") == "ST01"]
    check("a station's outcome is an entry with its station's name; stdout keeps only the stop line",
          station.returncode == 130 and len(mine) == 1 and mine[0]["MESSAGE"] == "M(ST01): written, verified"
          and mine[0]["PRIORITY"] == "6" and mine[0]["TESSAVO_STATION"] == "host-line7"
          and out_path.read_text().splitlines() == ["station stopped: 1 provisioned, 0 already, 0 failed"],
          f"{station.returncode} {mine} {out_path.read_text()!r}")

print(f"{len(failures)} failed" if failures else "all passed")
sys.exit(1 if failures else 0)
