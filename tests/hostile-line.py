#!/usr/bin/env python3
"""tessavo-cli on a line that tries to stall or fool it: stand-in GigE
cameras (tests/standin) on this namespace's loopback, one process answering
for all of them, some of them hostile or broken. Run inside a private
network namespace (in-private-netns.sh).

    hostile-line.py TESSAVO-CLI STANDIN-CAMERA

Each row starts the cameras it needs, runs the program and checks what it
printed, its exit status and the bytes that reached the cameras. Times are
printed, never judged: a wait is bounded only to end a hang."""
import json
import os
import pathlib
import signal
import subprocess
import sys
import tempfile
import time

import reaping  # noqa: F401 (what the test starts ends with it)

cli, standin = sys.argv[1], sys.argv[2]
failures = []
HANG = 120  # seconds: no row waits longer for anything


def check(name, ok, detail=""):
    print(("PASS: " if ok else "FAIL: ") + name + ("" if ok else f"\n    {detail}"))
    if not ok:
        failures.append(name)


if len([line for line in open("/proc/self/net/dev").read().splitlines()[2:]]) != 1:
    sys.exit("hostile-line.py: refusing to run outside a private network namespace that holds only loopback")


class Cameras:
    """standin-camera in the background: its cameras' blocks in a folder,
    what they are asked in a log."""

    def __init__(self, folder, *arguments):
        self.folder = pathlib.Path(folder)
        self.blocks = self.folder / "blocks"
        self.blocks.mkdir(exist_ok=True)
        self.log = self.folder / "asked.log"
        self.log.write_text("")
        self.process = subprocess.Popen([standin, "--blocks", str(self.blocks), "--log", str(self.log), *arguments],
                                        stdout=subprocess.PIPE, text=True)
        if self.process.stdout.readline().strip() != "ready":
            raise RuntimeError("standin-camera did not start")

    def block(self, serial):
        path = self.blocks / serial
        return path.read_bytes() if path.exists() else bytes(512)

    def asked(self):
        return self.log.read_text().splitlines()

    def wait_for(self, line):
        until = time.monotonic() + HANG
        while time.monotonic() < until:
            if line in self.asked():
                return True
            time.sleep(0.02)
        return False

    def stop(self):
        self.process.terminate()
        self.process.wait(timeout=HANG)


def run(*arguments, env=None):
    started = time.monotonic()
    done = subprocess.run([cli, *arguments], capture_output=True, text=True, timeout=HANG, env=env,
                          stdin=subprocess.DEVNULL)
    return done.returncode, done.stdout, done.stderr, time.monotonic() - started


def objects(out):
    return [json.loads(line) for line in out.splitlines() if line.strip()]


def block(content):
    return (len(content).to_bytes(4, "little") + content).ljust(512, b"\0")


digest = bytes.fromhex(subprocess.run([cli, "digest", "Line-09"], capture_output=True, text=True,
                                      check=True).stdout.strip())

with tempfile.TemporaryDirectory() as scratch:
    # 1. A camera that answers every WRITEMEM "pending" for ever costs its own
    # deadline; the others are written.
    cameras = Cameras(scratch, "PEND@127.0.1.1,pending", "--many", "3", "GOOD", "127.0.1.2")
    code, out, err, took = run("write", "--all", "--expect", "4", "--text", "Line-09", "--json")
    results = {o.get("serial"): o for o in objects(out)}
    print(f"    pending for ever among 3 good: {took:.1f} s")
    check("pending for ever: that camera fails, after writing, within its deadline",
          code == 1 and results["PEND"]["result"] == "failed" and results["PEND"]["changed"] == "maybe"
          and results["PEND"]["message"] == "failed after writing, the block may have changed: MV_CC_WriteMemory "
          "returned ffffffff8000000b (no answer within its deadline)" and results["PEND"]["error"] ==
          "no answer within its deadline", f"{code} {out} {err}")
    check("pending for ever: the other cameras are written",
          all(results[f"GOOD{i:04d}"]["result"] == "written" and cameras.block(f"GOOD{i:04d}") == block(digest)
              for i in (1, 2, 3)), out)
    check("pending for ever: control given back all the same", "PEND WRITEREG 0a00=0" in cameras.asked(),
          cameras.asked()[-5:])

    # 2. One SIGTERM ends a run whose camera is pending for ever: the camera in
    # hand ends within its deadline and the close.
    process = subprocess.Popen([cli, "write", "--serial", "PEND", "--text", "Line-09", "--json"],
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, stdin=subprocess.DEVNULL)
    cameras.log.write_text("")
    written = cameras.wait_for("PEND WRITEMEM 07200000+512")
    process.send_signal(signal.SIGTERM)
    signalled = time.monotonic()
    out, err = process.communicate(timeout=HANG)
    print(f"    SIGTERM to exit, pending for ever: {time.monotonic() - signalled:.1f} s (the help's bound: 30 s)")
    summary = objects(out)[-1] if out.strip() else {}
    check("one SIGTERM: the pending camera ends, exit 130 and the summary says 130",
          written and process.returncode == 130 and summary.get("exit") == 130 and summary.get("failed") == 1
          and "tessavo-cli: stopping after the camera in hand (again to quit at once)" in err.splitlines(),
          f"{process.returncode} {out} {err}")
    cameras.stop()

sys.exit(1 if failures else 0)
