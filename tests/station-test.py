"""tessavo-cli station on simulated cameras that come and go
(TESSAVO_SIMULATED_PLUGGED), with their memory in files: every camera
provisioned once, "already provisioned" on a second pass, a failed camera
tried again when it comes back, the manifest, the record and its fields.

    station-test.py TESSAVO-CLI-SIMULATED
"""
import json
import os
import pathlib
import select
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time

import reaping  # noqa: F401 (what the test starts ends with it)
from checks import check, failures

cli = sys.argv[1]
HANG = 60
# Where strace may not trace (a container without ptrace), the rows that
# read its trace are skipped, saying so.
TRACEABLE = shutil.which("strace") and subprocess.run(["strace", "-o", "/dev/null", "true"],
                                                      capture_output=True).returncode == 0


class Station:
    """A station in the background, on a folder of its own; its lines read
    as they come. With looks=True it keeps a metrics file, whose search count
    tells when it has looked at the cameras again."""

    def __init__(self, folder, arguments, failures="", looks=False):
        self.folder = folder
        env = dict(os.environ)
        env.update({"TESSAVO_SIMULATED_PLUGGED": str(folder / "plugged"),
                    "TESSAVO_SIMULATED_MEMORY": str(folder / "memory"),
                    "TESSAVO_SIMULATED_FAILURES": failures,
                    "XDG_STATE_HOME": str(folder / "state")})
        env.pop("TESSAVO_SIMULATED_CAMERAS", None)
        self.metrics = folder / f"looks-{time.monotonic_ns()}.prom"
        self.process = subprocess.Popen([cli, "station", "--interval", "0.1"] + arguments
                                        + (["--metrics-file", str(self.metrics)] if looks else []), env=env,
                                        stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                        text=True)
        self.out, self.err = [], []
        self.readers = [threading.Thread(target=lambda s, into: [into.append(x.rstrip("\n")) for x in s],
                                         args=(stream, into), daemon=True)
                        for stream, into in ((self.process.stdout, self.out), (self.process.stderr, self.err))]
        for r in self.readers:
            r.start()

    def wait_for(self, predicate):
        """Whether it came true; the timeout only bounds a hang."""
        until = time.monotonic() + HANG
        while time.monotonic() < until:
            if predicate():
                return True
            if self.process.poll() is not None:
                break
            time.sleep(0.02)
        for r in self.readers:
            r.join(timeout=HANG)
        return predicate()

    def said(self, *lines):
        return self.wait_for(lambda: all(line in self.out for line in lines))

    def searches(self):
        text = self.metrics.read_text() if self.metrics.exists() else ""
        return sum(float(line.split()[-1]) for line in text.splitlines()
                   if line.startswith("tessavo_searches_total{") and 'transport="usb3"' in line)

    def looked(self):
        """Waits until it has looked at the cameras twice since now."""
        now = self.searches()
        return self.wait_for(lambda: self.searches() >= now + 2)

    def stop(self):
        self.process.send_signal(signal.SIGINT)
        self.process.wait(timeout=HANG)
        for r in self.readers:
            r.join(timeout=HANG)
        return self.process.returncode, list(self.out), list(self.err)


def plug(folder, cameras):
    path = folder / "plugged"
    path.with_suffix(".new").write_text(",".join(cameras))
    os.replace(path.with_suffix(".new"), path)


def memory(folder, name):
    path = folder / "memory" / f"{name}.mem"
    return path.read_bytes() if path.is_file() else b""


def block(content_hex):
    content = bytes.fromhex(content_hex)
    return (len(content).to_bytes(4, "little") + content).ljust(512, b"\0")


def all_records(path):
    return [json.loads(line) for line in pathlib.Path(path).read_text().splitlines() if line.strip()]


def records(path):
    """The cameras' events: not the station's own start and stop."""
    return [event for event in all_records(path) if event["event"] not in ("start", "stop")]


digest = subprocess.run([cli, "digest", "Station-07"], capture_output=True, text=True, check=True).stdout.strip()

with tempfile.TemporaryDirectory() as scratch:
    folder = pathlib.Path(scratch)
    (folder / "memory").mkdir()
    plug(folder, ["gige:G:G1"])
    station = Station(folder, ["--text", "Station-07", "--record", str(folder / "record.jsonl")], looks=True)
    station.said("G(G1): written, verified")
    plug(folder, ["gige:G:G1", "usb3:U:U1"])
    station.said("U(U1): written, verified")
    plug(folder, ["usb3:U:U1", "usb3:V:V1"])  # G1 unplugged, V1 plugged in
    station.said("V(V1): written, verified")
    station.looked()
    plug(folder, ["gige:G:G1", "usb3:U:U1", "usb3:V:V1"])  # G1 back: provisioned already
    station.looked()
    code, out, err = station.stop()
    check("cameras that come and go, each provisioned once", out == [
        "G(G1): written, verified", "U(U1): written, verified", "V(V1): written, verified",
        "station stopped: 3 provisioned, 0 already, 0 failed"] and code == 130, f"exit {code}: {out} {err}")
    check("the record is named at the start", f"tessavo-cli: recording to {folder / 'record.jsonl'}" in err[:2], err)
    check("each block written", all(memory(folder, n) == block(digest) for n in ("gige-G1", "usb3-U1", "usb3-V1")))

    everything = all_records(folder / "record.jsonl")
    check("the station's start and stop in its record", everything[0]["event"] == "start"
          and everything[0]["version"] and everything[0]["content"] == digest and everything[0]["interval"] == 0.1
          and everything[-1] == {"event": "stop", "exit": 130, "provisioned": 3, "already": 0, "failed": 0,
                                 "time": everything[-1]["time"], "station": everything[-1]["station"]},
          [everything[0], everything[-1]])
    lines = records(folder / "record.jsonl")
    events = [(l["event"], l["serial"]) for l in lines]
    check("a writing line before each outcome", events == [
        ("writing", "G1"), ("outcome", "G1"), ("writing", "U1"), ("outcome", "U1"),
        ("writing", "V1"), ("outcome", "V1")], events)
    first = lines[1]
    fields = {"time", "station", "event", "transport", "model", "serial", "ip", "mac", "content", "result",
              "changed", "ok", "message"}
    check("an outcome's fields", set(first) == fields and first["content"] == digest and first["ok"] is True
          and first["changed"] is True and first["time"].endswith("Z") and len(first["time"]) == 24, first)
    check("a USB3 camera's id", lines[3].get("id") == "Tessavo-U-U1" and "ip" not in lines[3], lines[3])

    # A second pass: the record says they are done; nothing is touched.
    station = Station(folder, ["--text", "Station-07", "--record", str(folder / "record.jsonl")])
    station.said(*[f"{n}: already provisioned (the record says so)" for n in ("G(G1)", "U(U1)", "V(V1)")])
    code, out, err = station.stop()
    check("a second pass: already provisioned by the record",
          sorted(out[:3]) == [f"{n}: already provisioned (the record says so)" for n in ("G(G1)", "U(U1)", "V(V1)")]
          and out[3:] == ["station stopped: 0 provisioned, 3 already, 0 failed"], out)
    second = records(folder / "record.jsonl")[6:]
    check("and each read, not written: an \"already\" outcome each, no \"writing\" line",
          sorted((l["event"], l["result"], l["ok"], l["serial"]) for l in second)
          == [("outcome", "already", True, n) for n in ("G1", "U1", "V1")], second)

    # A new record: the blocks hold the content already, and are not written.
    station = Station(folder, ["--text", "Station-07", "--record", str(folder / "fresh.jsonl")])
    station.said("G(G1): already provisioned", "U(U1): already provisioned", "V(V1): already provisioned")
    code, out, err = station.stop()
    check("a new record: already provisioned, by reading the block",
          sorted(out[:3]) == ["G(G1): already provisioned", "U(U1): already provisioned", "V(V1): already provisioned"]
          and out[3:] == ["station stopped: 0 provisioned, 3 already, 0 failed"], out)
    fresh = records(folder / "fresh.jsonl")
    check("its outcome lines say so", [l["result"] for l in fresh if l["event"] == "outcome"] == ["already"] * 3,
          fresh)

    # Another content: a camera that holds a content of its own is never
    # written over without --again, whatever the record says.
    station = Station(folder, ["--hex", "0a0b", "--record", str(folder / "record.jsonl")])
    other = [f"{n}: holds another content ({digest}): not written; --again writes it" for n in ("G(G1)", "U(U1)", "V(V1)")]
    station.said(*other)
    code, out, err = station.stop()
    check("a camera with another content is left as it is", sorted(out[:3]) == other
        and out[3:] == ["station stopped: 0 provisioned, 0 already, 3 failed"]
        and all(memory(folder, n) == block(digest) for n in ("gige-G1", "usb3-U1", "usb3-V1")), out)
    station = Station(folder, ["--hex", "0a0b", "--record", str(folder / "record.jsonl"), "--again"])
    station.said(*[f"{n}: written, verified" for n in ("G(G1)", "U(U1)", "V(V1)")])
    code, out, err = station.stop()
    check("--again writes it", sorted(out[:3]) == [f"{n}: written, verified" for n in ("G(G1)", "U(U1)", "V(V1)")]
          and all(memory(folder, n) == block("0a0b") for n in ("gige-G1", "usb3-U1", "usb3-V1")), out)
    # The record says done; the camera says otherwise: the camera is believed.
    (folder / "memory" / "usb3-U1.mem").write_bytes(block("0c"))
    station = Station(folder, ["--hex", "0a0b", "--record", str(folder / "record.jsonl")])
    station.said("U(U1): holds another content (0c): not written; --again writes it",
                 "G(G1): already provisioned (the record says so)")
    code, out, err = station.stop()
    check("the record is not believed over the camera",
          "U(U1): holds another content (0c): not written; --again writes it" in out
          and "G(G1): already provisioned (the record says so)" in out, out)
    # An ok outcome, then a failed one: the record no longer says done.
    last_ok = [l for l in records(folder / "record.jsonl") if l["serial"] == "G1" and l.get("ok")][-1]
    failed = dict(last_ok, result="failed-after", ok=False,
                  message="failed after writing, the block may have changed: read back differs")
    with open(folder / "record.jsonl", "a") as record:
        record.write(json.dumps(failed) + "\n")
    station = Station(folder, ["--hex", "0a0b", "--record", str(folder / "record.jsonl")])
    station.said("G(G1): already provisioned")
    code, out, err = station.stop()
    check("an ok line, then a failed one: not done by the record", "G(G1): already provisioned" in out, out)
    # The record's last ok outcome for V1 was 0a0b; it holds 0d since (by
    # hand): the camera says done, the record does not.
    (folder / "memory" / "usb3-V1.mem").write_bytes(block("0d"))
    station = Station(folder, ["--hex", "0d", "--record", str(folder / "record.jsonl")])
    station.wait_for(lambda: any(line.startswith("V(V1): ") for line in station.out))
    code, out, err = station.stop()
    check("an ok line for another content: not done by the record",
          [line for line in out if line.startswith("V(V1): ")] == ["V(V1): already provisioned"], out)

with tempfile.TemporaryDirectory() as scratch:
    folder = pathlib.Path(scratch)
    (folder / "memory").mkdir()
    # A camera whose memory cannot be kept fails; it is not tried again while
    # it stays, and is when it comes back.
    (folder / "memory" / "usb3-F1.mem").mkdir()
    plug(folder, ["usb3:F:F1"])
    station = Station(folder, ["--hex", "0a", "--record", str(folder / "record.jsonl")], looks=True)
    station.wait_for(lambda: any(line.startswith("F(F1): failed after writing") for line in station.out))
    (folder / "memory" / "usb3-F1.mem").rmdir()
    station.looked()
    tries_while_there = sum(1 for l in records(folder / "record.jsonl") if l["event"] == "writing")
    plug(folder, [])
    station.looked()
    plug(folder, ["usb3:F:F1"])
    station.said("F(F1): written, verified")
    code, out, err = station.stop()
    check("a failed camera is not tried again while it stays", tries_while_there == 1, tries_while_there)
    check("and is when it comes back", out[0].startswith("F(F1): failed after writing") and
          out[1:] == ["F(F1): written, verified", "station stopped: 1 provisioned, 0 already, 1 failed"], out)

with tempfile.TemporaryDirectory() as scratch:
    folder = pathlib.Path(scratch)
    (folder / "memory").mkdir()
    (folder / "cameras.csv").write_text("# serial,text\nA1,Line A\nB1,\"B, with a comma\"\nC1,hex:0a0b0c\n")
    plug(folder, ["usb3:M:A1", "usb3:M:X1", "usb3:M:C1"])
    station = Station(folder, ["--manifest", str(folder / "cameras.csv")])
    station.said("M(A1): written, verified", "M(C1): written, verified")
    station.wait_for(lambda: "tessavo-cli: M(X1): not in the manifest, left alone" in station.err)
    code, out, err = station.stop()
    line_a = subprocess.run([cli, "digest", "Line A"], capture_output=True, text=True).stdout.strip()
    check("a manifest: each camera its own content",
          memory(folder, "usb3-A1") == block(line_a) and memory(folder, "usb3-C1") == block("0a0b0c"),
          (memory(folder, "usb3-A1")[:20], memory(folder, "usb3-C1")[:8]))
    check("a camera not in it is said once and left alone",
          err.count("tessavo-cli: M(X1): not in the manifest, left alone") == 1 and memory(folder, "usb3-X1") == b""
          and out[-1] == "station stopped: 2 provisioned, 0 already, 0 failed, 1 not in the manifest", (out, err))
    check("the default record", (folder / "state" / "tessavo" / "station.jsonl").is_file())

    # A torn last line (power lost mid-line) is set aside, never fatal.
    record = folder / "state" / "tessavo" / "station.jsonl"
    whole = len(all_records(record))
    with open(record, "a") as f:
        f.write('{"event":"outc')
    plug(folder, ["usb3:M:B1"])
    station = Station(folder, ["--manifest", str(folder / "cameras.csv")])
    station.said("M(B1): written, verified")
    code, out, err = station.stop()
    check("a torn last line is set aside", f"tessavo-cli: the record {record}: line {whole + 1} is not whole "
          "(power lost mid-line?) and is set aside" in err and out[0] == "M(B1): written, verified", (out, err))
    lines = record.read_text().splitlines()
    check("and what follows starts on a line of its own",
          lines[whole] == '{"event":"outc' and json.loads(lines[whole + 1])["event"] == "start"
          and json.loads(lines[whole + 2])["serial"] == "B1", lines[whole:])

    # A record that cannot be written: nothing is touched.
    plug(folder, ["usb3:M:C2"])
    env = dict(os.environ, TESSAVO_SIMULATED_PLUGGED=str(folder / "plugged"),
               TESSAVO_SIMULATED_MEMORY=str(folder / "memory"))
    for where, name in (("/dev/full", "a device"), ("/dev/null", "a device that keeps nothing"),
                        ("/proc/tessavo/record.jsonl", "a folder that cannot be made")):
        result = subprocess.run([cli, "station", "--hex", "0c", "--record", where], env=env,
                                stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=30)
        why = "is not a regular file" if where.startswith("/dev/") else "cannot be made"
        check(f"a record on {name} stops the station (exit 4), saying why",
              result.returncode == 4 and memory(folder, "usb3-C2") == b"" and why in result.stderr,
              (result.returncode, result.stderr))

with tempfile.TemporaryDirectory() as scratch:
    folder = pathlib.Path(scratch)
    (folder / "cameras.tsv").write_text("A1\tLine A\nB1\thex:0b\n")
    (folder / "memory").mkdir()
    env = dict(os.environ, TESSAVO_SIMULATED_CAMERAS="M:A1,M:X1,M:B1", TESSAVO_SIMULATED_MEMORY=str(folder / "memory"))
    env.pop("TESSAVO_SIMULATED_PLUGGED", None)
    result = subprocess.run([cli, "write", "--manifest", str(folder / "cameras.tsv"), "--all", "--record",
                             str(folder / "record.jsonl")], env=env, capture_output=True, text=True, timeout=60)
    check("write --manifest --all: the cameras it names",
          result.stdout.splitlines() == ["M(A1): written, verified", "M(B1): written, verified", "2 cameras: 2 ok"]
          and "tessavo-cli: 1 camera found that the manifest does not name: left alone" in result.stderr
          and memory(folder, "usb3-B1") == block("0b") and memory(folder, "usb3-X1") == b"",
          (result.stdout, result.stderr))
    check("write --record: a writing line before each outcome",
          [(l["event"], l["serial"], l["content"]) for l in records(folder / "record.jsonl")] ==
          [("writing", "A1", digest_a), ("outcome", "A1", digest_a), ("writing", "B1", "0b"),
           ("outcome", "B1", "0b")] if (digest_a := subprocess.run([cli, "digest", "Line A"], capture_output=True,
                                                                    text=True).stdout.strip()) else False)
    result = subprocess.run([cli, "write", "--manifest", str(folder / "cameras.tsv"), "--serial", "X1"], env=env,
                            capture_output=True, text=True, timeout=60)
    check("write --manifest --serial of a camera it does not name",
          result.returncode == 2
          and result.stderr == "tessavo-cli: the manifest names no camera with serial \"X1\"\n", result.stderr)
    others = dict(env, TESSAVO_SIMULATED_CAMERAS="M:X1,M:X2")
    result = subprocess.run([cli, "write", "--manifest", str(folder / "cameras.tsv"), "--all"], env=others,
                            capture_output=True, text=True, timeout=60)
    check("write --manifest --all where it names none of the cameras found: exit 3, nothing done",
          result.returncode == 3 and not result.stdout and result.stderr.splitlines()[-1] ==
          "tessavo-cli: the manifest names none of the 2 cameras found; nothing was done"
          and memory(folder, "usb3-X2") == b"", (result.returncode, result.stdout, result.stderr))

# Standard output a pipe nobody reads: no camera is begun while lines wait,
# and one stop still ends the station (exit 4), saying what was not
# delivered. The pipe is made small, so that a few lines fill it.
with tempfile.TemporaryDirectory() as scratch:
    import fcntl
    folder = pathlib.Path(scratch)
    (folder / "memory").mkdir()
    model = "M" * 60
    env = dict(os.environ, TESSAVO_SIMULATED_MEMORY=str(folder / "memory"),
               TESSAVO_SIMULATED_CAMERAS=",".join(f"{model}:S{i:02d}{'x' * 50}" for i in range(40)))
    env.pop("TESSAVO_SIMULATED_PLUGGED", None)
    reader, writer = os.pipe()
    fcntl.fcntl(writer, 1031, 4096)  # F_SETPIPE_SZ: one page
    # Its status on a notify socket of ours says when it holds.
    notify = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
    notify.bind(str(folder / "notify"))
    notify.settimeout(0.5)
    env["NOTIFY_SOCKET"] = str(folder / "notify")
    env.pop("WATCHDOG_USEC", None)
    process = subprocess.Popen([cli, "station", "--hex", "0a0b", "--json", "--interval", "0.1", "--record",
                                str(folder / "record.jsonl")], env=env, stdin=subprocess.DEVNULL, stdout=writer,
                               stderr=subprocess.PIPE, text=True)
    os.close(writer)
    heard = []
    until = time.monotonic() + HANG
    while time.monotonic() < until and process.poll() is None and not any(h.startswith("STATUS=held: ") for h in heard):
        try:
            heard.append(notify.recv(4096).decode())
        except socket.timeout:
            pass
    held = [h for h in heard if h.startswith("STATUS=held: ")][:1]
    process.send_signal(signal.SIGINT)
    try:
        err = process.communicate(timeout=30)[1]
        code = process.returncode
    except subprocess.TimeoutExpired:
        process.kill()
        err, code = process.communicate()[1], None
    os.close(reader)
    lines = records(folder / "record.jsonl")
    outcomes = [l for l in lines if l["event"] == "outcome"]
    notify.close()
    check("output nobody reads: held, nothing more begun, one stop ends it (exit 4)",
          held and held[0].startswith("STATUS=held: its standard output takes nothing: ")
          and code == 4 and 0 < len(outcomes) < 40 and "standard output took nothing for 2 s; not delivered:" in err,
          (held, code, len(outcomes), err[-300:]))
    check("and every camera begun was finished", len([l for l in lines if l["event"] == "writing"]) <= len(outcomes),
          lines[-2:])

# history of a file record: the events in the order they were recorded,
# filtered by camera, station and time (UTC unless an offset is given).
with tempfile.TemporaryDirectory() as scratch:
    folder = pathlib.Path(scratch)
    path = folder / "state" / "tessavo" / "station.jsonl"
    path.parent.mkdir(parents=True)
    lines = [{"time": "2026-12-31T10:00:00.000Z", "station": "east", "event": "writing", "serial": "A\tB",
              "content": "0a"},
             {"time": "2026-12-31T10:00:00.500Z", "station": "east", "event": "outcome", "serial": "A\tB",
              "content": "0a", "result": "written", "ok": True},
             {"time": "2026-12-31T11:30:00.000Z", "station": "west", "event": "outcome", "serial": "C",
              "content": "0b", "result": "failed", "ok": False},
             {"time": "2026-12-31T09:00:00.000Z", "station": "west", "event": "start"}]
    path.write_text("".join(json.dumps(l) + "\n" for l in lines))
    env = dict(os.environ, XDG_STATE_HOME=str(folder / "state"))
    cases = [([], [0, 1, 2, 3]), (["--serial", "C"], [2]), (["--serial", "A\tB", "--serial", "C"], [0, 1, 2]),
             (["--station", "west"], [2, 3]), (["--station", "north"], []),
             (["--since", "2026-12-31T10:00:00.500"], [1, 2]), (["--since", "2026-12-31T12:00+01:00"], [2]),
             (["--since", "2026-12-31T11:00:00-01:00"], []), (["--since", "2027-01-01"], [])]
    for arguments, kept in cases:
        done = subprocess.run([cli, "history", "--json", *arguments], env=env, capture_output=True, text=True)
        got = [json.loads(x) for x in done.stdout.splitlines()]
        check(f"history {' '.join(arguments)}", done.returncode == 0 and got[:-1] == [lines[i] for i in kept]
              and got[-1] == {"summary": True, "exit": 0, "events": len(kept)}, (done.returncode, got, done.stderr))
    # Times in local time (here an hour east of UTC) unless --utc.
    done = subprocess.run([cli, "history", "--serial", "A\tB"], env=dict(env, TZ="XYZ-1"), capture_output=True,
                          text=True)
    check("history as text: time, station, serial, event, content, result", done.stdout.splitlines() == [
        "2026-12-31T11:00:00.000+01:00\teast\tA\\tB\twriting\t0a\t",
        "2026-12-31T11:00:00.500+01:00\teast\tA\\tB\toutcome\t0a\twritten"], done.stdout)
    done = subprocess.run([cli, "history", "--serial", "A\tB", "--utc"], env=dict(env, TZ="XYZ-1"),
                          capture_output=True, text=True)
    check("history --utc: times as stored", done.stdout.splitlines() == [
        "2026-12-31T10:00:00.000Z\teast\tA\\tB\twriting\t0a\t",
        "2026-12-31T10:00:00.500Z\teast\tA\\tB\toutcome\t0a\twritten"], done.stdout)
    done = subprocess.run([cli, "history"], env=dict(env, XDG_STATE_HOME=str(folder / "none")), capture_output=True,
                          text=True)
    check("history without a record: exit 3, said where", done.returncode == 3 and done.stderr == (
        f"tessavo-cli: there is no record at {folder}/none/tessavo/station.jsonl\n"), done.stderr)

print(f"{len(failures)} failed" if failures else "the station works")
# A record as a service keeps it: one station to a record, followed through
# log rotation, in the service's state directory, its folder synced when made.
with tempfile.TemporaryDirectory() as scratch:
    folder = pathlib.Path(scratch)
    (folder / "memory").mkdir()
    record = folder / "record.jsonl"
    plug(folder, ["usb3:R:R1"])
    first = Station(folder, ["--text", "Station-07", "--record", str(record)])
    first.said("R(R1): written, verified")
    second = Station(folder, ["--text", "Station-07", "--record", str(record)])
    second.wait_for(lambda: second.process.poll() is not None and not any(r.is_alive() for r in second.readers))
    code2, out2, err2 = second.process.wait(timeout=HANG), "\n".join(second.out), "\n".join(second.err)
    held = (f"tessavo-cli: the record {record} is kept by another station or run (its lock {record}.lock is held): "
            "one at a time to a record")
    check("a second station on the same record refuses at once (exit 4)", code2 == 4 and held in err2 and not out2,
          f"{code2} {out2} {err2}")
    one_off = subprocess.run([cli, "write", "--all", "--text", "Station-07", "--record", str(record)],
                             env={**os.environ, "TESSAVO_SIMULATED_CAMERAS": "usb3:R:R9",
                                  "TESSAVO_SIMULATED_MEMORY": str(folder / "memory")},
                             capture_output=True, text=True, timeout=30)
    check("a one-off write on a station's record refuses too, touching nothing",
          one_off.returncode == 4 and held in one_off.stderr and memory(folder, "usb3-R9") == b"",
          f"{one_off.returncode} {one_off.stderr}")
    os.rename(record, folder / "record.jsonl.1")  # as logrotate does
    plug(folder, ["usb3:R:R1", "usb3:R:R2"])
    first.said("R(R2): written, verified")
    code, out, err = first.stop()
    old = [(e["event"], e.get("serial")) for e in all_records(folder / "record.jsonl.1")]
    new = [(e["event"], e.get("serial")) for e in all_records(record)]
    check("a record rotated away: the later lines in the new file, none lost in the old one",
          code == 130 and old == [("start", None), ("writing", "R1"), ("outcome", "R1")]
          and new == [("writing", "R2"), ("outcome", "R2"), ("stop", None)], (old, new, err))
    check("the record is not for everyone to read", record.stat().st_mode & 0o777 == 0o640, oct(record.stat().st_mode))
    if not TRACEABLE:
        print("SKIP: the rotated record synced before it is closed: strace cannot trace here")
    else:
        # A record rotated away between two cameras of one run: the first
        # one's outcome, not yet synced, is synced before that file is
        # closed, not left to the page cache. The second camera's calls
        # are slow, so that the rename lands before its "writing" line.
        rotated = folder / "one-off.jsonl"
        trace = folder / "rotation.trace"
        run = subprocess.Popen(["strace", "-f", "-qq", "-s", "256", "-o", str(trace), "-e",
                                "trace=openat,write,fsync,close", cli, "write", "--all", "--jobs", "1", "--hex", "0e",
                                "--record", str(rotated)],
                               env={**os.environ, "TESSAVO_SIMULATED_CAMERAS": "usb3:R:O1,usb3:R:O2",
                                    "TESSAVO_SIMULATED_MEMORY": str(folder / "memory"),
                                    "TESSAVO_SIMULATED_DELAY_MS": "400",
                                    # LeakSanitizer cannot work under strace (the sanitized build)
                                    "ASAN_OPTIONS": "detect_leaks=0"},
                               stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        until = time.monotonic() + HANG
        while time.monotonic() < until and run.poll() is None and not any(
                e["event"] == "outcome" for e in (all_records(rotated) if rotated.exists() else [])):
            time.sleep(0.01)
        os.rename(rotated, folder / "one-off.jsonl.1")
        out, err = run.communicate(timeout=HANG)
        calls = trace.read_text().splitlines()
        # The record's descriptor, from its open on: the number may have
        # served another file before.
        at = next((i for i, c in enumerate(calls) if f'"{rotated}"' in c and "O_CREAT" in c), None)
        opened = calls[at].rsplit("= ", 1)[1] if at is not None else None
        mine = [c.split(None, 1)[1] for c in calls[at or 0:] if opened and (f"({opened}," in c or f"({opened})" in c)]
        told = next((i for i, c in enumerate(mine) if c.startswith("write(") and "O1" in c and "outcome" in c), None)
        closed = next((i for i, c in enumerate(mine) if c.startswith("close(")), None)
        old = [(e["event"], e.get("serial")) for e in all_records(folder / "one-off.jsonl.1")]
        check("a record rotated between two cameras: the old file synced before it is closed",
              run.returncode == 0 and old[-2:] == [("writing", "O1"), ("outcome", "O1")]
              and [(e["event"], e.get("serial")) for e in all_records(rotated)][:1] == [("writing", "O2")]
              and told is not None and closed is not None and told < closed
              and any(c.startswith("fsync(") for c in mine[told:closed]), (old, out, err, mine))

    # Without a home nor a state folder, no record under "/": refused.
    env = {k: v for k, v in os.environ.items() if k not in ("HOME", "XDG_STATE_HOME", "STATE_DIRECTORY")}
    env.update({"TESSAVO_SIMULATED_PLUGGED": str(folder / "plugged"), "TESSAVO_SIMULATED_MEMORY": str(folder / "memory")})
    homeless = subprocess.run([cli, "station", "--text", "Station-07"], env=env, capture_output=True, text=True,
                              timeout=30)
    check("no HOME, no XDG_STATE_HOME: refused (exit 2)", homeless.returncode == 2 and homeless.stderr ==
          "tessavo-cli: there is no place for the record: HOME is not set (give --record FILE, or set "
          "XDG_STATE_HOME)\n", homeless.stderr)

    # A service's state directory holds it; its folder's entry is synced
    # once the file is made, before any camera is written.
    state = folder / "service"
    state.mkdir()
    plug(folder, ["usb3:R:R3"])
    trace = folder / "trace"
    if not TRACEABLE:
        print("SKIP: the folder's sync after the record is made: strace cannot trace here")
    else:
        service = subprocess.Popen(["strace", "-f", "-qq", "-s", "4096", "-o", str(trace), "-e", "trace=openat,fsync,pwrite64,write",
                                    cli, "station", "--text", "Station-07", "--interval", "0.1"],
                                   env={**env, "STATE_DIRECTORY": f"{state}:/elsewhere"}, stdin=subprocess.DEVNULL,
                                   stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        # Its camera's line, the event this row waits for.
        said, until = "", time.monotonic() + HANG
        while "R(R3): " not in said and time.monotonic() < until and service.poll() is None:
            if select.select([service.stdout], [], [], 0.1)[0]:
                said += service.stdout.readline()
        # The station, not strace (which would only let go of it).
        children = pathlib.Path(f"/proc/{service.pid}/task/{service.pid}/children").read_text().split()
        for child in children:
            os.kill(int(child), signal.SIGINT)
        out, err = service.communicate(timeout=30)
        calls = trace.read_text().splitlines() if trace.exists() else []
        made = next((i for i, c in enumerate(calls) if f'"{state}/station.jsonl"' in c and "O_CREAT" in c), None)
        folder_fd = next((c.rsplit("= ", 1)[1] for c in calls[made or 0:] if f'openat(AT_FDCWD, "{state}", ' in c), None)
        synced = next((i for i, c in enumerate(calls) if made is not None and i > made and folder_fd
                       and f"fsync({folder_fd})" in c), None)
        first_write = next((i for i, c in enumerate(calls) if "R3" in c and "writing" in c), None)
        check("in $STATE_DIRECTORY; the folder synced after the record is made, before the first camera",
              (state / "station.jsonl").is_file() and made is not None and synced is not None and first_write is not None
              and made < synced < first_write, f"{made} {synced} {first_write} {err}")
        # The "writing" line is on the disk before the camera is touched: a
        # power cut between them leaves a camera the record knows may change.
        record_fd = calls[made].rsplit("= ", 1)[1] if made is not None else None
        line_synced = next((i for i, c in enumerate(calls) if first_write is not None and i > first_write
                            and f"fsync({record_fd})" in c), None)
        camera_written = next((i for i, c in enumerate(calls) if "usb3-R3.mem." in c and "O_CREAT" in c), None)
        check("the writing line synced before the camera's block is written",
              line_synced is not None and camera_written is not None and first_write < line_synced < camera_written,
              f"{first_write} {line_synced} {camera_written}")

# A stop during the wait between searches acts at once, not when the wait
# ends; on a terminal the status line is drawn, but not among JSON lines; a
# relative XDG_STATE_HOME is ignored, as the XDG rule says.
with tempfile.TemporaryDirectory() as scratch:
    import pty
    folder = pathlib.Path(scratch)
    (folder / "memory").mkdir()
    plug(folder, ["usb3:W:W1"])
    env = {k: v for k, v in os.environ.items() if k not in ("TESSAVO_SIMULATED_CAMERAS", "STATE_DIRECTORY")}
    env.update({"TESSAVO_SIMULATED_PLUGGED": str(folder / "plugged"), "TESSAVO_SIMULATED_MEMORY": str(folder / "memory"),
                "HOME": str(folder), "XDG_STATE_HOME": "relative/state"})
    waiting = subprocess.Popen([cli, "station", "--hex", "0a", "--interval", "3600"], env=env, cwd=folder,
                               stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    first = waiting.stdout.readline()
    waiting.send_signal(signal.SIGINT)
    try:
        out, err = waiting.communicate(timeout=20)
    except subprocess.TimeoutExpired:
        out, err = "", "still waiting 20 s after SIGINT"
    check("a stop during a wait of 3600 s ends the station", waiting.returncode == 130
          and first == "W(W1): written, verified\n", f"{waiting.returncode} {first} {err}")
    check("a relative XDG_STATE_HOME is ignored: the record is under HOME",
          (folder / ".local" / "state" / "tessavo" / "station.jsonl").is_file()
          and not (folder / "relative").exists(), sorted(str(p) for p in folder.rglob("*")))

    for arguments, drawn in (([], True), (["--json"], False)):
        leader, follower = pty.openpty()
        plug(folder, [f"usb3:T:T{len(arguments)}"])
        # The station says its status to a notify socket where it draws it:
        # once it says "waiting" after "provisioning", the line was drawn
        # (or, with --json, was not).
        notify = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
        notify.bind(str(folder / f"notify-tty{len(arguments)}"))
        notify.settimeout(0.1)
        station = subprocess.Popen([cli, "station", "--hex", "0b", "--interval", "0.1", "--record",
                                    str(folder / f"tty{len(arguments)}.jsonl")] + arguments,
                                   env={**env, "NOTIFY_SOCKET": str(folder / f"notify-tty{len(arguments)}")},
                                   stdin=subprocess.DEVNULL, stdout=follower, stderr=subprocess.DEVNULL)
        os.close(follower)
        seen = b""
        deadline = time.monotonic() + HANG
        while b"written" not in seen and time.monotonic() < deadline:
            try:
                seen += os.read(leader, 4096)
            except OSError:
                break
        statuses = []  # the status's first word each time
        while time.monotonic() < deadline and not (
                "provisioning" in statuses and "waiting" in statuses[statuses.index("provisioning"):]):
            try:
                statuses += [m[len("STATUS="):].split(":")[0] for m in notify.recv(4096).decode().splitlines()
                             if m.startswith("STATUS=")]
            except socket.timeout:
                pass
        notify.close()
        station.send_signal(signal.SIGINT)
        station.wait(timeout=20)
        try:
            while True:
                chunk = os.read(leader, 4096)
                if not chunk:
                    break
                seen += chunk
        except OSError:
            pass
        os.close(leader)
        name = "JSON lines on a terminal carry no status line" if arguments else "a terminal gets the status line"
        check(name, (b"\x1b[K" in seen) == drawn and (not arguments or all(
            json.loads(line) for line in seen.decode().replace("\r\n", "\n").splitlines() if line)), seen[-300:])

sys.exit(1 if failures else 0)
