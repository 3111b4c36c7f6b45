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
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time

import reaping  # noqa: F401 (what the test starts ends with it)
from checks import check, failures

cli, standin = sys.argv[1], sys.argv[2]
HANG = 120  # seconds: no row waits longer for anything


if len([line for line in open("/proc/self/net/dev").read().splitlines()[2:]]) != 1:
    sys.exit("hostile-line.py: refusing to run outside a private network namespace that holds only loopback")


class Cameras:
    """standin-camera in the background: its cameras' blocks in a folder,
    what they are asked in a log, more plugged in with plug()."""

    def __init__(self, folder, *arguments):
        self.folder = pathlib.Path(folder)
        self.blocks = self.folder / "blocks"
        shutil.rmtree(self.blocks, ignore_errors=True)
        self.blocks.mkdir()
        self.log = self.folder / "asked.log"
        self.log.write_text("")
        self.plugged = self.folder / "plugged"
        self.plugged.write_text("")
        self.process = subprocess.Popen([standin, "--blocks", str(self.blocks), "--log", str(self.log),
                                         "--plugged", str(self.plugged), *arguments],
                                        stdout=subprocess.PIPE, text=True)
        if self.process.stdout.readline().strip() != "ready":
            raise RuntimeError("standin-camera did not start")

    def plug(self, *cameras):
        new = self.plugged.with_suffix(".new")
        new.write_text("".join(camera + "\n" for camera in cameras))
        os.replace(new, self.plugged)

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


class Station:
    """tessavo-cli station in the background, its lines read as they come."""

    def __init__(self, folder, *arguments, record=None):
        self.record = pathlib.Path(folder) / "station.jsonl"
        self.record.unlink(missing_ok=True)
        self.process = subprocess.Popen([cli, "station", "--interval", "0.1", "--record", record or str(self.record),
                                         *arguments], stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                                        stdin=subprocess.DEVNULL)
        self.lines, self.err = [], []
        # Its lines as they come, each stream read by a thread of its own.
        self.reader, self.err_reader = [threading.Thread(
            target=lambda stream, into: [into.append(x.rstrip("\n")) for x in stream], args=(stream, into),
            daemon=True) for stream, into in ((self.process.stdout, self.lines), (self.process.stderr, self.err))]
        self.reader.start()
        self.err_reader.start()

    def wait_until(self, found):
        """found(lines) once it is not None; None at its output's end, or
        past HANG (a hang)."""
        until = time.monotonic() + HANG
        while time.monotonic() < until:
            if (value := found(list(self.lines))) is not None:
                return value
            if not self.reader.is_alive():
                return found(list(self.lines))
            time.sleep(0.02)
        return None

    def wait_for(self, line):
        """Waits for that line; False at its output's end."""
        return self.wait_until(lambda lines: True if line in lines else None) is not None

    def wait_for_next(self, start, after):
        """The first line past the first `after` lines that starts so; None at its end."""
        return self.wait_until(lambda lines: next((x for x in lines[after:] if x.startswith(start)), None))

    def stop(self):
        self.process.send_signal(signal.SIGINT)
        self.process.wait(timeout=HANG)
        self.reader.join(timeout=HANG)
        self.err_reader.join(timeout=HANG)
        return self.process.returncode, "".join(line + "\n" for line in self.err)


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

    # 1b. Five lanes, worked by one thread: a camera pending for ever and one
    # that never answers hold up none of the others, whose results come while
    # the pending one still waits for its deadline.
    cameras.stop()
    cameras = Cameras(scratch, "PEND@127.0.1.1,pending", "SILENT@127.0.1.9,silent", "--many", "3", "GOOD",
                      "127.0.1.2")
    ips = ["127.0.1.1", "127.0.1.9", "127.0.1.2", "127.0.1.3", "127.0.1.4"]
    code, out, err, took = run("write", *[a for ip in ips for a in ("--ip", ip)], "--jobs", "5", "--text", "Line-09")
    print(f"    pending for ever and silent among 3 good, five lanes: {took:.1f} s")
    lines = out.splitlines()
    check("one thread for five lanes: the others written before the pending camera's deadline",
          code == 1 and sorted(lines[:3]) == [f"StandIn(GOOD{i:04d}): written, verified" for i in (1, 2, 3)]
          and all(cameras.block(f"GOOD{i:04d}") == block(digest) for i in (1, 2, 3)), f"{code} {out} {err}")
    check("one thread for five lanes: the silent camera fails after its tries, the pending one at its deadline",
          lines[3:] == ["127.0.1.9: failed before writing: MV_CC_OpenDevice returned ffffffff80000006 (timeout)",
                        "StandIn(PEND): failed after writing, the block may have changed: MV_CC_WriteMemory "
                        "returned ffffffff8000000b (no answer within its deadline)",
                        "5 cameras: 3 ok, 2 failed"]
          and sorted(err.splitlines()) == ["tessavo-cli: 127.0.1.1: no answer, trying again",
                                           "tessavo-cli: 127.0.1.9: no answer, trying again"]
          and "PEND WRITEREG 0a00=0" in cameras.asked(), f"{out} {err}")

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

    # 3. 500 cameras on one interface, and one more that spoofs the first
    # one's MAC: every one listed and worked.
    cameras = Cameras(scratch, "--many", "500", "MANY", "127.0.2.1", "SPOOF@127.0.9.9,mac=02:5a:00:00:00:01")
    code, out, err, took = run("list")
    lines = out.splitlines()
    check("501 cameras: list says each", code == 0 and len(lines) == 501
          and lines[0] == "gige\tStandIn\tMANY0001\t127.0.2.1\tshares its MAC with 127.0.9.9"
          and lines[499] == "gige\tStandIn\tMANY0500\t127.0.3.244\t"
          and lines[500] == "gige\tStandIn\tSPOOF\t127.0.9.9\tshares its MAC with 127.0.2.1",
          f"{code} {len(lines)} {lines[:1]} {lines[-1:]} {err}")
    code, out, err, took = run("write", "--all", "--expect", "501", "--text", "Line-09")
    print(f"    write --all --expect 501: {took:.2f} s")
    check("501 cameras: write --all --expect 501 writes each",
          code == 0 and out.splitlines()[-1] == "501 cameras: 501 ok" and cameras.block("SPOOF") == block(digest)
          and all(cameras.block(f"MANY{i:04d}") == block(digest) for i in range(1, 501)), f"{code} {out[-300:]} {err}")
    cameras.stop()

    # 4. More cameras than one run works: said, and none is touched.
    cameras = Cameras(scratch, "--many", "4097", "LOTS", "127.1.0.1")
    code, out, err, took = run("write", "--all", "--text", "Line-09")
    check("4097 cameras: write fails, naming how many, touching none",
          code == 1 and err.splitlines() == ["tessavo-cli: 4097 cameras answered, more than the 4096 one run works; "
                                             "nothing was done"]
          and not [line for line in cameras.asked() if " WRITEMEM " in line], f"{code} {err}")
    code, out, err, took = run("list")
    check("4097 cameras: list says each", code == 0 and len(out.splitlines()) == 4097, f"{code} {err}")
    cameras.stop()

    # 5. A MAC spoofed from another address hides no camera: both are listed,
    # each worked at its own address; a serial that two answer with is
    # refused.
    mac = "02:00:00:00:aa:01"
    cameras = Cameras(scratch, f"REAL@127.0.1.1,mac={mac}", f"SPOOF@127.0.1.2,mac={mac}",
                      f"REAL@127.0.1.3,mac={mac},model=Twin")
    code, out, err, took = run("list")
    check("a spoofed MAC: every answer listed, each saying who shares its MAC",
          code == 0 and out.splitlines() == [
              "gige\tStandIn\tREAL\t127.0.1.1\tshares its MAC with 127.0.1.2",
              "gige\tStandIn\tSPOOF\t127.0.1.2\tshares its MAC with 127.0.1.1",
              "gige\tTwin\tREAL\t127.0.1.3\tshares its MAC with 127.0.1.1"], f"{code} {out} {err}")
    code, out, err, took = run("read", "--serial", "REAL")
    check("a spoofed MAC and serial: --serial matching two is refused, naming both",
          code == 3 and err.splitlines() == ['tessavo-cli: 2 cameras answer with serial "REAL" (at 127.0.1.1, '
                                             '127.0.1.3): --serial cannot tell them apart; nothing was done'],
          f"{code} {err}")
    code, out, err, took = run("write", "--all", "--expect", "3", "--text", "Line-09")
    check("a spoofed MAC: write --all works each answer at its own address",
          code == 0 and out.splitlines()[-1] == "3 cameras: 3 ok"
          and sorted(line.split(" ")[0] for line in cameras.asked() if " WRITEMEM " in line) == ["REAL", "REAL",
                                                                                              "SPOOF"],
          f"{code} {out} {err}")
    cameras.stop()

    # 6. FORCEIP_CMD only to a unicast MAC that one answer alone carries.
    cameras = Cameras(scratch, f"TWIN1@169.254.3.4,mac={mac}", f"TWIN2@169.254.3.5,mac={mac}",
                      "BOX1@169.254.4.4,mac=02:00:00:00:bb:01", "BOX2@169.254.4.4,mac=02:00:00:00:bb:01",
                      "ALL@169.254.5.5,mac=ff:ff:ff:ff:ff:ff", "MULTI@169.254.5.6,mac=01:00:5e:00:00:01",
                      "LONE@169.254.6.6,mac=02:00:00:00:cc:01")
    code, out, err, took = run("write", "--all", "--expect", "7", "--force-ip", "--text", "Line-09")
    lines = out.splitlines()
    outside = "outside 127.0.0.0/8 on lo"

    def refused(label, where, why):
        return (f"StandIn({label}): failed before writing: unreachable at {where} ({why}), and its MAC names no "
                f"camera alone ({{}}): no FORCEIP_CMD is sent to it")
    expected = [
        refused("TWIN1", "169.254.3.4", outside).format("shares its MAC with 169.254.3.5"),
        refused("TWIN2", "169.254.3.5", outside).format("shares its MAC with 169.254.3.4"),
        refused("BOX1", "169.254.4.4", f"{outside}; address shared with BOX2").format(
            "shares its MAC with another camera at 169.254.4.4"),
        refused("BOX2", "169.254.4.4", f"{outside}; address shared with BOX1").format(
            "shares its MAC with another camera at 169.254.4.4"),
        refused("ALL", "169.254.5.5", outside).format("not a unicast MAC"),
        refused("MULTI", "169.254.5.6", outside).format("not a unicast MAC"),
        "StandIn(LONE): written, verified"]
    forced = [line for line in cameras.asked() if " FORCEIP " in line]
    check("FORCEIP_CMD: none to a shared or group MAC; the lone camera readdressed and written",
          code == 1 and sorted(lines[:-1]) == sorted(expected) and forced == ["LONE FORCEIP 127.255.255.254"],
          f"{code} {out} {err} {forced}")
    cameras.stop()

    # 6b. An address another camera answers from is never given, though on
    # loopback no neighbour probe says it is in use.
    cameras = Cameras(scratch, "BOXED@169.254.7.7,mac=02:00:00:00:cc:02", "HOME@127.0.9.10")
    code, out, err, took = run("write", "--all", "--expect", "2", "--force-ip", "--force-ip-range",
                               "127.0.9.9-127.0.9.10", "--text", "Line-09")
    forced = [line for line in cameras.asked() if " FORCEIP " in line]
    check("FORCEIP_CMD: never an address another camera answers from",
          code == 0 and forced == ["BOXED FORCEIP 127.0.9.9"] and sorted(out.splitlines()[:-1]) == [
              "StandIn(BOXED): written, verified", "StandIn(HOME): written, verified"], f"{code} {out} {err} {forced}")
    cameras.stop()

    # 7. A write-protected camera that holds the content already: the write
    # was refused, nothing changed.
    cameras = Cameras(scratch, f"LOCKED@127.0.1.1,protected,holds={digest.hex()}", "BLANK@127.0.1.2,protected")
    code, out, err, took = run("write", "--all", "--expect", "2", "--text", "Line-09", "--json")
    results = {o.get("serial"): o for o in objects(out)}
    check("write protected, holding the content: refused, not written, not changed",
          code == 1 and results["LOCKED"]["result"] == "failed" and results["LOCKED"]["changed"] is False
          and results["LOCKED"]["message"] == "failed: holds the content; the camera refused the write "
          "(MV_CC_WriteMemory returned ffffffff80000005 (access denied))"
          and results["BLANK"]["message"] == "failed after writing, the block may have changed: "
          "MV_CC_WriteMemory returned ffffffff80000005 (access denied)", out)
    cameras.stop()

    # 8. A station beside a camera pending for ever: that camera costs its
    # deadline, the others are provisioned.
    cameras = Cameras(scratch, "PEND@127.0.1.1,pending", "--many", "4", "GOOD", "127.0.1.2")
    station = Station(scratch, "--text", "Line-09")
    provisioned = all(station.wait_for(f"StandIn(GOOD{i:04d}): written, verified") for i in (1, 2, 3, 4))
    code, err = station.stop()
    check("a station beside a camera pending for ever provisions the others",
          provisioned and all(cameras.block(f"GOOD{i:04d}") == block(digest) for i in (1, 2, 3, 4)),
          f"{station.lines} {err}")
    cameras.stop()

    # 9. A camera that takes FORCEIP_CMD and stays where it is: readdressed
    # beside the loop (a camera plugged in meanwhile is provisioned), then
    # not again before its pause is over.
    cameras = Cameras(scratch, "STAY@169.254.7.7,stays,mac=02:00:00:00:dd:01", "GOOD@127.0.1.1")
    station = Station(scratch, "--text", "Line-09", "--force-ip")
    good = station.wait_for("StandIn(GOOD): written, verified")
    forced = cameras.wait_for("STAY FORCEIP 127.255.255.254")
    cameras.plug("LATE@127.0.1.2")
    late = station.wait_for("StandIn(LATE): written, verified")
    stayed = "StandIn(STAY): failed before writing: it acknowledged 127.255.255.254 on lo but did not answer from it " \
             "within 3 s"
    failed = station.wait_for(stayed)
    cameras.plug("LATE@127.0.1.2", "LATER@127.0.1.3")
    later = station.wait_for("StandIn(LATER): written, verified")
    code, err = station.stop()
    check("FORCEIP_CMD taken but no move: the loop goes on meanwhile, and no FORCEIP_CMD again within its pause",
          good and forced and late and failed and later
          and station.lines.index("StandIn(LATE): written, verified") < station.lines.index(stayed)
          and [line for line in cameras.asked() if " FORCEIP " in line] == ["STAY FORCEIP 127.255.255.254"],
          f"{station.lines} {cameras.asked()[-5:]} {err}")
    cameras.stop()

    # 10. A station and its record on two cameras with one MAC: each is a
    # camera of its own, both written, both in the record.
    # REAL alone first, then its twin: REAL is not worked again as a new
    # camera when its key becomes its MAC and address.
    cameras = Cameras(scratch, f"REAL@127.0.1.1,mac={mac}")
    station = Station(scratch, "--text", "Line-09")
    alone = station.wait_for("StandIn(REAL): written, verified")
    cameras.plug(f"REAL@127.0.1.1,mac={mac}", f"SPOOF@127.0.1.2,mac={mac}")
    both = alone and station.wait_for("StandIn(SPOOF): written, verified")
    code, err = station.stop()
    events = [json.loads(line) for line in station.record.read_text().splitlines()]
    outcomes = sorted((e["serial"], e["ip"], e["result"]) for e in events if e["event"] == "outcome")
    check("a station on two cameras with one MAC: both written, both recorded",
          both and outcomes == [("REAL", "127.0.1.1", "written"), ("SPOOF", "127.0.1.2", "written")],
          f"{station.lines} {outcomes} {err}")
    cameras.stop()

    # 10b. Two cameras with one serial and two MACs: two cameras to a
    # station and its record, both written.
    cameras = Cameras(scratch, "DUP@127.0.1.1,mac=02:00:00:00:dd:01")
    station = Station(scratch, "--text", "Line-09")
    first = station.wait_for("StandIn(DUP): written, verified")
    cameras.plug("DUP@127.0.1.1,mac=02:00:00:00:dd:01", "DUP@127.0.1.2,mac=02:00:00:00:dd:02")
    lines_before = len(station.lines)
    second = first and station.wait_for_next("StandIn(DUP): ", lines_before)
    code, err = station.stop()
    events = [json.loads(line) for line in station.record.read_text().splitlines()]
    outcomes = sorted((e["ip"], e["mac"], e["result"]) for e in events if e["event"] == "outcome")
    check("a station on two cameras with one serial, two MACs: both written, both recorded",
          second == "StandIn(DUP): written, verified"
          and outcomes == [("127.0.1.1", "02:00:00:00:dd:01", "written"), ("127.0.1.2", "02:00:00:00:dd:02", "written")],
          f"{station.lines} {outcomes} {err}")
    cameras.stop()

    # 11. The quiet gap after the Nth answer of --expect N follows the
    # answers: slow ones (a busy network or computer) leave room for one a
    # little later still; one past it is said, never joined.
    cameras = Cameras(scratch, "SLOW@127.0.1.1,delay=40,writedelay=1500", "NEXT@127.0.1.2,delay=90",
                      "LAST@127.0.1.3,delay=800")
    code, out, err, took = run("write", "--all", "--expect", "1", "--text", "Line-09")
    check("a quiet gap three times as long as the answers took: the next camera joins, the last is said",
          code == 1 and sorted(out.splitlines()[:-1]) == [
              "StandIn(LAST): failed before writing: answered after the work began; not worked",
              "StandIn(NEXT): written, verified", "StandIn(SLOW): written, verified"]
          and out.splitlines()[-1] == "3 cameras: 2 ok, 1 failed", f"{code} {out} {err}")
    cameras.stop()

    # 12. A camera held while the record is slow to answer (its server
    # frozen for three heartbeat timeouts): control is kept alive
    # meanwhile, and the camera written.
    sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
    import pgserver
    if pgserver.missing():
        print("SKIP: control kept while the record waits: " + pgserver.missing())
    else:
        with pgserver.PgServer() as pg:
            subprocess.run([cli, "record", "init", pg.uri("owner", pgserver.OWNER_PASSWORD)], capture_output=True,
                           check=True, env={k: v for k, v in os.environ.items() if not k.startswith("PG")})
            cameras = Cameras(scratch)
            pgpass = pg.pgpass(pathlib.Path(scratch) / "pgpass", "owner", pgserver.OWNER_PASSWORD)
            os.environ["PGPASSFILE"] = str(pgpass)
            station = Station(scratch, "--text", "Line-09", record=pg.uri("owner"))
            started = pgserver.wait_for(lambda: pg.sql("SELECT count(*) FROM tessavo.events WHERE event = 'start'")
                                        .strip() == "1", HANG)
            pg.freeze()
            cameras.plug("KEEP@127.0.1.1,heartbeat=1000")
            named = cameras.wait_for("KEEP WRITEREG 0a00=2")  # control taken: the write is next
            time.sleep(3)  # the fault: a record three heartbeat timeouts late
            pg.thaw()
            written = station.wait_for("StandIn(KEEP): written, verified")
            code, err = station.stop()
            asked = cameras.asked()
            check("control kept alive while the record is slow: heartbeats meanwhile, the camera written",
                  started and named and written and code == 130 and not [line for line in asked if "HEARTBEAT missed" in line]
                  and asked.count("KEEP READREG 0a00") >= 2, f"{station.lines} {asked} {err}")
            cameras.stop()

sys.exit(1 if failures else 0)
