#!/usr/bin/env python3
"""A station as the service unit starts it: its unit verifies, it reads its
config, tells a notify socket of ours READY, its status, that it lives and
that it stops, writes its stderr to the journal's stream with priorities, and
ends 130 on SIGTERM with its record in the service's state directory.

    service-test.py TESSAVO-CLI-SIMULATED UNIT-FILE

Exits 77 (skipped) where systemd-analyze is missing."""
import json
import os
import pathlib
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time

import reaping  # noqa: F401 (what the test starts ends with it)

cli, unit = os.path.abspath(sys.argv[1]), pathlib.Path(sys.argv[2])
failures = 0


def check(name, ok, detail=""):
    global failures
    print(("PASS: " if ok else "FAIL: ") + name)
    if not ok:
        failures += 1
        print(f"    {detail}")


if not shutil.which("systemd-analyze"):
    print("SKIP: systemd-analyze (Debian package systemd) is missing")
    sys.exit(77)

with tempfile.TemporaryDirectory() as scratch:
    folder = pathlib.Path(scratch)

    # 1. The unit as the package ships it, an instance of it, its program
    # the one built here.
    instance = folder / "tessavo-station@line1.service"
    instance.write_text(unit.read_text().replace("/usr/bin/tessavo-cli", cli))
    done = subprocess.run(["systemd-analyze", "verify", "--man=no", str(instance)], capture_output=True, text=True)
    check("systemd-analyze verify: clean", done.returncode == 0 and not done.stderr.strip(), done.stderr)

    # 2. A station started so, from its config: the notify socket hears it.
    (folder / "memory").mkdir()
    (folder / "plugged").write_text("usb3:M:S1")
    state = folder / "state"
    state.mkdir()
    config = folder / "line1.conf"
    config.write_text('# line 1\ntext = "Station-07"\ninterval = 0.1\n')
    notify = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
    notify.bind(str(folder / "notify"))
    notify.settimeout(0.1)
    journal_read, journal_write = os.pipe()
    stream = os.fstat(journal_write)
    env = {k: v for k, v in os.environ.items() if not k.startswith(("TESSAVO_", "XDG_", "NOTIFY_", "WATCHDOG_"))}
    env.update({"TESSAVO_SIMULATED_PLUGGED": str(folder / "plugged"), "TESSAVO_SIMULATED_MEMORY": str(folder / "memory"),
                "NOTIFY_SOCKET": str(folder / "notify"), "WATCHDOG_USEC": "300000",
                "JOURNAL_STREAM": f"{stream.st_dev}:{stream.st_ino}", "STATE_DIRECTORY": str(state),
                "TESSAVO_STATION": "host-line1"})
    (state / "station.jsonl").write_text('{"event":"outc')  # a torn line: a warning
    station = subprocess.Popen([cli, "station", "--config", str(config)], env=env, stdin=subprocess.DEVNULL,
                               stdout=subprocess.PIPE, stderr=journal_write, text=True)
    os.close(journal_write)
    heard = []
    deadline = time.monotonic() + 20
    while time.monotonic() < deadline and not any(h.startswith("STATUS=waiting: 1 provisioned") for h in heard):
        try:
            heard.append(notify.recv(4096).decode())
        except socket.timeout:
            pass
    time.sleep(0.5)
    station.send_signal(signal.SIGTERM)
    out, _ = station.communicate(timeout=30)
    while True:
        try:
            heard.append(notify.recv(4096).decode())
        except socket.timeout:
            break
    with os.fdopen(journal_read) as f:
        err = f.read().splitlines()
    states = [h.split("=")[0] + ("=" + h.split("=", 1)[1] if not h.startswith("STATUS") else "") for h in heard]
    first = {s: states.index(s) for s in ("READY=1", "WATCHDOG=1", "STOPPING=1") if s in states}
    check("the notify socket hears READY, the status, WATCHDOG, then STOPPING",
          len(first) == 3 and first["READY=1"] < states.index("STATUS") < first["STOPPING=1"]
          and "STATUS=waiting: 1 provisioned, 0 already, 0 failed; last M(S1) written, verified" in heard
          and heard[-1] == "STOPPING=1", heard)
    check("SIGTERM: exit 130, the camera provisioned",
          station.returncode == 130 and out.splitlines() == ["M(S1): written, verified",
                                                             "station stopped: 1 provisioned, 0 already, 0 failed"],
          f"{station.returncode} {out}")
    record = state / "station.jsonl"
    check("each stderr line carries its priority",
          f"<6>tessavo-cli: recording to {record}" in err
          and f"<4>tessavo-cli: the record {record}: line 1 is not whole (power lost mid-line?) and is set aside"
          in err and "<5>tessavo-cli: stopping after the camera in hand (again to quit at once)" in err
          and all(line.startswith(("<3>", "<4>", "<5>", "<6>")) for line in err), err)
    events = [json.loads(line) for line in record.read_text().splitlines()[1:]]
    check("the record in the state directory, the station named by the unit",
          [e["event"] for e in events] == ["start", "writing", "outcome", "stop"]
          and {e["station"] for e in events} == {"host-line1"} and events[0]["config"] == str(config),
          events)

    # 3. A child that inherited JOURNAL_STREAM writes elsewhere: no prefix.
    done = subprocess.run([cli, "station", "--config", str(folder / "none.conf")], env=env, capture_output=True,
                          text=True, timeout=30)
    check("JOURNAL_STREAM of another stream: plain lines; a bad config is exit 2",
          done.returncode == 2 and done.stderr.startswith(f"tessavo-cli: the config {folder / 'none.conf'} cannot "
                                                         "be read"), done.stderr)

    # An error under the journal's stream carries syslog's LOG_ERR, so that
    # journalctl -p err shows it.
    journal_read, journal_write = os.pipe()
    stream = os.fstat(journal_write)
    done = subprocess.run([cli, "station", "--config", str(folder / "none.conf")],
                          env=dict(env, JOURNAL_STREAM=f"{stream.st_dev}:{stream.st_ino}"), stdin=subprocess.DEVNULL,
                          stdout=subprocess.DEVNULL, stderr=journal_write, timeout=30)
    os.close(journal_write)
    with os.fdopen(journal_read) as f:
        err = f.read().splitlines()
    check("an error under the journal's stream: <3>", done.returncode == 2 and err[:1] == [
        f"<3>tessavo-cli: the config {folder / 'none.conf'} cannot be read: No such file or directory"], err)

    # 3b. The watchdog is fed every third of its time: systemd restarts a
    # service that lets a whole WATCHDOG_USEC pass without a ping.
    watchdog_s = 3.0
    fed = {k: v for k, v in env.items() if k != "JOURNAL_STREAM"}
    fed["WATCHDOG_USEC"] = str(int(watchdog_s * 1e6))
    station = subprocess.Popen([cli, "station", "--config", str(config), "--record", str(folder / "fed.jsonl")],
                               env=fed,
                               stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    pings = []  # when READY=1, then each WATCHDOG=1, came
    deadline = time.monotonic() + 60
    while time.monotonic() < deadline and len(pings) < 4:
        try:
            said = notify.recv(4096).decode()
        except socket.timeout:
            continue
        if said == "READY=1" or (pings and said == "WATCHDOG=1"):
            pings.append(time.monotonic())
    station.send_signal(signal.SIGTERM)
    station.communicate(timeout=30)
    while True:
        try:
            notify.recv(4096)
        except socket.timeout:
            break
    gaps = [b - a for a, b in zip(pings, pings[1:])]
    check("the watchdog fed well within its time", len(gaps) == 3 and max(gaps) < watchdog_s, gaps)

    # 4. A lane stuck in a camera call past its deadline and its close: the
    # loop goes on and says so, and the pings stop.
    (folder / "memory2").mkdir()
    (folder / "plugged2").write_text("gige:M:H1")
    env2 = dict(env, TESSAVO_SIMULATED_PLUGGED=str(folder / "plugged2"), TESSAVO_SIMULATED_MEMORY=str(folder / "memory2"),
                TESSAVO_SIMULATED_FAILURES="H1:MV_CC_WriteMemory:hang", JOURNAL_STREAM="")
    env2.pop("JOURNAL_STREAM")
    station = subprocess.Popen([cli, "station", "--text", "Station-07", "--interval", "0.1",
                                "--record", str(folder / "stuck.jsonl")], env=env2, stdin=subprocess.DEVNULL,
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    heard = []
    deadline = time.monotonic() + 60
    while time.monotonic() < deadline and not any(h.startswith("STATUS=stuck:") for h in heard):
        try:
            heard.append(notify.recv(4096).decode())
        except socket.timeout:
            pass
    stuck_at = len(heard)
    # Ten times the third of the watchdog's time: a ping would have come.
    after = time.monotonic() + 1.0
    while time.monotonic() < after:
        try:
            heard.append(notify.recv(4096).decode())
        except socket.timeout:
            pass
    station.kill()  # its camera call never returns
    station.communicate(timeout=30)
    check("a stuck lane: the status says so and WATCHDOG=1 stops",
          stuck_at > 0 and heard[stuck_at - 1] == "STATUS=stuck: M(H1) held past the deadline: 0 provisioned, 0 "
          "already, 0 failed" and "WATCHDOG=1" in heard[:stuck_at] and "WATCHDOG=1" not in heard[stuck_at:], heard)

    # 5. The unit's sandbox, where systemd runs.
    if not pathlib.Path("/run/systemd/system").is_dir():
        print("SKIP: the station under the unit's sandbox (systemd-run): systemd is not running here")

sys.exit(1 if failures else 0)
