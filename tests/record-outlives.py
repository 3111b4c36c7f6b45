#!/usr/bin/env python3
"""A station's record in PostgreSQL outlives its server (see pgserver.py):
a station whose server stops waits for it, gives back the camera in hand
untouched and begins it again once the server is back, provisions a camera
plugged in meanwhile, and records the stop; eight stations race over the
same cameras; a COMMIT whose answer is lost (a proxy of the test's own cuts
the connection right after it) is looked up, not guessed.

    record-outlives.py TESSAVO-CLI-SIMULATED

Exit status 77 (skipped) where PostgreSQL 15 is not installed. Waits are
bounded only to end a hang."""
import asyncio
import json
import os
import pathlib
import signal
import socket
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
HANG = 120

if pgserver.missing():
    print("SKIP: " + pgserver.missing())
    sys.exit(77)


def digest(text):
    return subprocess.run([cli, "digest", text], capture_output=True, text=True, check=True).stdout.strip()


def flocked(path):
    """Whether some process holds an flock on the file (as /proc/locks says)."""
    try:
        inode = os.stat(path).st_ino
    except FileNotFoundError:
        return False
    for line in pathlib.Path("/proc/locks").read_text().splitlines():
        fields = line.split()
        if len(fields) > 5 and fields[1] == "FLOCK" and fields[5].endswith(f":{inode}"):
            return True
    return False


class Station:
    """A station on simulated cameras that come and go, in the background:
    its lines read as they come, on a thread of their own."""

    def __init__(self, folder, uri, *arguments, env=None, name="line"):
        self.folder = pathlib.Path(folder)
        self.name = name
        self.memory = self.folder / "memory"
        self.memory.mkdir(parents=True, exist_ok=True)
        self.plugged = self.folder / "plugged"
        if not self.plugged.exists():
            self.plugged.write_text("")
        self.notify = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
        self.notify.bind(str(self.folder / f"notify-{name}"))
        self.notify.settimeout(0.05)
        self.heard = []
        environment = {k: v for k, v in os.environ.items()
                       if not k.startswith(("TESSAVO_", "PG", "NOTIFY_", "WATCHDOG_"))}
        environment.update({"TESSAVO_SIMULATED_PLUGGED": str(self.plugged),
                            "TESSAVO_SIMULATED_MEMORY": str(self.memory),
                            "NOTIFY_SOCKET": str(self.folder / f"notify-{name}"), **(env or {})})
        self.process = subprocess.Popen([cli, "station", "--interval", "0.1", "--record", uri, "--station", name,
                                         *arguments], env=environment, stdin=subprocess.DEVNULL,
                                        stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        self.lines, self.errors = [], []
        self._threads = [threading.Thread(target=self._read, args=(self.process.stdout, self.lines), daemon=True),
                         threading.Thread(target=self._read, args=(self.process.stderr, self.errors), daemon=True)]
        for t in self._threads:
            t.start()

    @staticmethod
    def _read(stream, into):
        for line in stream:
            into.append(line.rstrip("\n"))

    def plug(self, *cameras):
        new = self.plugged.with_suffix(".new")
        new.write_text(",".join(cameras))
        os.replace(new, self.plugged)

    def listen(self):
        while True:
            try:
                self.heard.append(self.notify.recv(4096).decode())
            except (socket.timeout, BlockingIOError):
                return

    def wait_for(self, predicate):
        until = time.monotonic() + HANG
        while time.monotonic() < until:
            self.listen()
            if predicate(self):
                return True
            if self.process.poll() is not None:
                return predicate(self)
            time.sleep(0.05)
        return False

    def stop(self):
        self.process.send_signal(signal.SIGINT)
        self.process.wait(timeout=HANG)
        for t in self._threads:
            t.join(timeout=HANG)
        self.listen()
        return self.process.returncode

    def stored(self, serial, model="U", transport="usb3"):
        path = self.memory / f"{transport}-{serial}.mem"
        return path.read_bytes() if path.exists() else bytes(512)


def block(content_hex):
    content = bytes.fromhex(content_hex)
    return (len(content).to_bytes(4, "little") + content).ljust(512, b"\0")


def events(pg, where=""):
    return [json.loads(r) for r in pg.sql("SELECT line FROM tessavo.events " + where + " ORDER BY id").splitlines()]


class CuttingProxy:
    """A Unix socket in front of the server's: it passes everything on, but,
    once armed, cuts the connection right after the client's first sync that
    takes a claim has reached the server, and passes none of the server's
    answer to it: a COMMIT whose answer is lost."""

    def __init__(self, folder, server_socket, port):
        self.folder = pathlib.Path(folder)
        self.folder.mkdir()
        self.path = str(self.folder / f".s.PGSQL.{port}")
        self.server = str(server_socket / f".s.PGSQL.{port}")
        self.armed = False
        self.cuts = 0
        self.loop = asyncio.new_event_loop()
        ready = threading.Event()
        threading.Thread(target=self._run, args=(ready,), daemon=True).start()
        ready.wait()

    def _run(self, ready):
        asyncio.set_event_loop(self.loop)

        async def start():
            await asyncio.start_unix_server(self._client, path=self.path)
            ready.set()
        self.loop.run_until_complete(start())
        self.loop.run_forever()

    async def _client(self, reader, writer):
        up_reader, up_writer = await asyncio.open_unix_connection(self.server)
        cut = asyncio.Event()

        async def down():
            while not cut.is_set():
                data = await up_reader.read(65536)
                if not data or cut.is_set():
                    break
                writer.write(data)
                await writer.drain()

        async def up():
            first = True
            pending = b""
            segment = b""
            while True:
                data = await reader.read(65536)
                if not data:
                    break
                pending += data
                while True:
                    if first:  # the startup message: no type byte
                        if len(pending) < 4:
                            break
                        size = int.from_bytes(pending[:4], "big")
                        if len(pending) < size:
                            break
                        message, pending = pending[:size], pending[size:]
                        first = False
                    else:
                        if len(pending) < 5:
                            break
                        size = 1 + int.from_bytes(pending[1:5], "big")
                        if len(pending) < size:
                            break
                        message, pending = pending[:size], pending[size:]
                    up_writer.write(message)
                    segment += message
                    if message[:1] == b"S" and len(message) == 5:
                        if self.armed and b"tessavo.claims (transport" in segment:
                            self.armed = False
                            self.cuts += 1
                            cut.set()
                            await up_writer.drain()
                            await asyncio.sleep(1)  # the server commits meanwhile
                            up_writer.close()
                            writer.close()
                            return
                        segment = b""
                await up_writer.drain()
            up_writer.close()
            writer.close()

        await asyncio.gather(down(), up(), return_exceptions=True)


with pgserver.PgServer() as pg, tempfile.TemporaryDirectory() as scratch:
    root = pathlib.Path(scratch)
    owner = pg.uri("owner", pgserver.OWNER_PASSWORD)
    subprocess.run([cli, "record", "init", owner], capture_output=True, check=True, env={
        k: v for k, v in os.environ.items() if not k.startswith("TESSAVO_")})
    pgpass = pg.pgpass(root / "pgpass", "owner", pgserver.OWNER_PASSWORD)
    uri = pg.uri("owner")
    env = {"PGPASSFILE": str(pgpass)}
    X = digest("Line-X")

    # 1. A station whose server stops: it waits, says so (naming the record's
    # host), begins no camera, gives back the one in hand untouched, and goes
    # on once the server is back: that camera, and one plugged in meanwhile,
    # provisioned without a restart.
    folder = root / "waits"
    folder.mkdir()
    station = Station(folder, uri, "--text", "Line-X", "--metrics-file", str(folder),
                      env={**env, "TESSAVO_SIMULATED_DELAY_MS": "150"})
    metrics = folder / "tessavo-line.prom"

    def says(*series):
        return lambda s: metrics.exists() and all(x in metrics.read_text().splitlines() for x in series)
    station.plug("usb3:U:W1")
    up = station.wait_for(lambda s: "U(W1): written, verified" in s.lines)
    lock = folder / "memory" / "usb3-W2.lock"
    station.plug("usb3:U:W1", "usb3:U:W2")
    # W2 in hand (its lock held), and then the server stops under it.
    in_hand = station.wait_for(lambda s: flocked(lock))
    pg.stop("fast")
    stopped = time.monotonic()
    waiting = station.wait_for(lambda s: any(h.startswith("STATUS=waiting for the record at the socket in ")
                                             and " since " in h for h in s.heard))
    given_back = station.wait_for(lambda s: not flocked(lock))
    station.plug("usb3:U:W1", "usb3:U:W2", "usb3:U:W3")
    # W3 is heard while the record is away, and not begun: never opened.
    lock3 = folder / "memory" / "usb3-W3.lock"
    begun = False
    until = time.monotonic() + 1
    while time.monotonic() < until and not begun:
        begun = flocked(lock3)
    # The metrics say so: the record away, the camera given back and the one
    # heard meanwhile waiting.
    metrics_away = station.wait_for(says('tessavo_record_reachable{station="line"} 0',
                                         'tessavo_cameras_waiting{station="line"} 2',
                                         'tessavo_cameras_in_hand{station="line"} 0'))
    # By hand, RECORD_AWAY_S=30 keeps the server away that long at least.
    time.sleep(max(0.0, float(os.environ.get("RECORD_AWAY_S", "0")) - (time.monotonic() - stopped)))
    pg.start()
    restarted = time.monotonic()
    back = station.wait_for(lambda s: {"U(W2): written, verified", "U(W3): written, verified"} <= set(s.lines))
    print(f"    server away {restarted - stopped:.1f} s; back to provisioned {time.monotonic() - restarted:.1f} s "
          "(the pause between tries: 0.5 s doubling to 4 s)")
    metrics_back = station.wait_for(says('tessavo_record_reachable{station="line"} 1',
                                         'tessavo_cameras_waiting{station="line"} 0',
                                         'tessavo_outcomes_total{station="line",outcome="written"} 3'))
    check("the metrics file says the record away and the cameras waiting, then back",
          metrics_away and metrics_back, f"{metrics_away} {metrics_back} " + " | ".join(
              line for line in (metrics.read_text() if metrics.exists() else "no file").splitlines()
              if not line.startswith("#")))
    alive = station.process.poll() is None
    code = station.stop()
    check("the server stops under a station: it waits, names the record, and goes on once it is back",
          up and in_hand and waiting and given_back and not begun and back and alive and code == 130
          and station.lines[-1] == "station stopped: 3 provisioned, 0 already, 0 failed"
          and any(line.startswith("tessavo-cli: the record at the socket in ") and
                  line.endswith("; waiting for it: no camera is begun meanwhile") for line in station.errors)
          and any(line.startswith("tessavo-cli: the record is back at the socket in ") for line in station.errors)
          and "tessavo-cli: U(W2): not begun: the record is away" in station.errors,
          f"{up} {in_hand} {waiting} {given_back} {back} {alive} {code} {station.lines} {station.errors}")
    mine = [e for e in events(pg) if e["station"] == "line"]
    per = {s: [e["event"] + ":" + e.get("result", "") for e in mine if e.get("serial") == s] for s in ("W1", "W2", "W3")}
    check("every camera written once, its writing event before it, its outcome recorded; the stop recorded",
          all(per[s] == ["writing:", "outcome:written"] for s in per)
          and [e["event"] for e in mine if e["event"] in ("start", "stop")] == ["start", "stop"]
          and all(station.stored(s) == block(X) for s in per), per)

    # 2. Stopped while the record is away: the stop says it could not be
    # recorded, and which cameras' outcomes the record may lack (none here).
    folder = root / "stops"
    folder.mkdir()
    station = Station(folder, uri, "--text", "Line-X", env=env)
    station.plug("usb3:U:S1")
    up = station.wait_for(lambda s: "U(S1): written, verified" in s.lines)
    pg.stop("fast")
    station.plug("usb3:U:S1", "usb3:U:S2")
    waiting = station.wait_for(lambda s: any(h.startswith("STATUS=waiting for the record") for h in s.heard))
    code = station.stop()
    pg.start()
    check("stopped while the record is away: exit 4, the stop said not recorded, the camera heard not begun",
          up and waiting and code == 4
          and any(line.startswith("tessavo-cli: the stop could not be recorded: the record at ")
                  for line in station.errors) and "U(S2): written, verified" not in station.lines
          and station.stored("S2") == bytes(512), f"{code} {station.lines} {station.errors}")

    # 3. A server that stops answering (a host gone): the record's silence
    # is the record's, never a camera's "no answer".
    folder = root / "frozen"
    folder.mkdir()
    station = Station(folder, uri, "--text", "Line-X", env=env)
    station.plug("usb3:U:F1")
    up = station.wait_for(lambda s: "U(F1): written, verified" in s.lines)
    pg.freeze()
    station.plug("usb3:U:F1", "usb3:U:F2")
    waiting = station.wait_for(lambda s: any(h.startswith("STATUS=waiting for the record") for h in s.heard))
    pg.thaw()
    back = station.wait_for(lambda s: "U(F2): written, verified" in s.lines)
    code = station.stop()
    check("a silent server: the record named, no camera blamed, and on once it answers",
          up and waiting and back and code == 130
          and any(line.endswith("no answer within 10 s; waiting for it: no camera is begun meanwhile")
                  for line in station.errors)
          and not any("no answer, trying again" in line for line in station.errors),
          f"{up} {waiting} {back} {code} {station.lines} {station.errors}")

    # 4. A record slow to answer (the server frozen for longer than a
    # camera's deadline, 5 s here, and less than the record's): the wait is
    # the record's, not the camera's, which is written.
    folder = root / "slow"
    folder.mkdir()
    station = Station(folder, uri, "--text", "Line-X", env=env)
    station.plug("gige:G:SLOW1")
    up = station.wait_for(lambda s: "G(SLOW1): written, verified" in s.lines)
    lock = folder / "memory" / "gige-SLOW2.lock"
    pg.freeze()
    station.plug("gige:G:SLOW1", "gige:G:SLOW2")
    at_gate = station.wait_for(lambda s: flocked(lock))
    time.sleep(6)  # the fault: a record that answers 6 s late
    pg.thaw()
    written = station.wait_for(lambda s: any(line.startswith("G(SLOW2): ") for line in s.lines))
    code = station.stop()
    check("a record slower than a camera's deadline: the camera is written all the same",
          up and at_gate and written and code == 130 and "G(SLOW2): written, verified" in station.lines,
          f"{up} {at_gate} {written} {code} {station.lines} {station.errors}")

    # 5. A COMMIT whose answer is lost: the station looks its batch up once
    # it is back, and goes on; the camera is written once, and never refused
    # for the claim its own station took.
    proxy = CuttingProxy(root / "proxy", pg.socket, pg.port)
    from urllib.parse import quote
    through = f"postgresql://owner@{quote(str(proxy.folder), safe='')}:{pg.port}/postgres"
    with open(pgpass, "a") as f:
        f.write(f"{proxy.folder}:{pg.port}:*:owner:{pgserver.OWNER_PASSWORD}\n")
    folder = root / "lost-commit"
    folder.mkdir()
    station = Station(folder, through, "--text", "Line-X", env=env, name="cut")
    proxy.armed = True
    station.plug("usb3:U:C1")
    written = station.wait_for(lambda s: "U(C1): written, verified" in s.lines)
    code = station.stop()
    cut = [e for e in events(pg) if e["station"] == "cut" and e.get("serial") == "C1"]
    check("a COMMIT whose answer is lost: resolved, the camera written once, never refused for its own claim",
          proxy.cuts == 1 and written and code == 130 and station.lines.count("U(C1): written, verified") == 1
          and not any("claimed by station cut" in line for line in station.lines + station.errors)
          and [e["event"] + ":" + e.get("result", "") for e in cut] == ["writing:", "outcome:failed", "writing:",
                                                                      "outcome:written"]
          and "not begun" in cut[1]["message"] and station.stored("C1") == block(X),
          f"{proxy.cuts} {written} {code} {station.lines} {station.errors} {cut}")

    # 6. Eight stations on one server, racing over the same cameras with
    # contents of their own: every camera ends with one content and one
    # station's claim, and every other station's last word on it names the
    # claim, in its output and in the record.
    folder = root / "eight"
    folder.mkdir()
    cameras = [f"usb3:U:R{i}" for i in range(1, 5)] + [f"gige:G:R{i}" for i in range(5, 7)]
    serials = [c.split(":")[2] for c in cameras]
    (folder / "plugged").write_text(",".join(cameras))
    stations = [Station(folder, uri, "--text", f"Line-{n}", env=env, name=f"s{n}") for n in range(1, 9)]

    def settled(s):
        said = {serial: [line for line in s.lines if line.split(": ", 1)[0].endswith(f"({serial})")]
                for serial in serials}
        return all(lines and ("written, verified" in lines[-1] or "claimed by station" in lines[-1])
                   for lines in said.values())
    everyone = all(s.wait_for(settled) for s in stations)
    codes = [s.stop() for s in stations]
    claims = dict(line.split("|", 1) for line in pg.sql("SELECT serial, station || '|' || content FROM "
                                                        "tessavo.claims WHERE serial LIKE 'R%'").splitlines())
    mem = {serial: stations[0].stored(serial, transport="usb3" if serial in serials[:4] else "gige")
           for serial in serials}
    winners = {serial: [s for s in stations if f"({serial}): written, verified" in "\n".join(s.lines)]
               for serial in serials}
    wrong = [] if everyone and all(code == 130 for code in codes) and set(claims) == set(serials) else ["settled"]
    for serial in serials:
        station_name, content = claims.get(serial, "|").split("|")
        if len(winners[serial]) != 1 or f"s{stations.index(winners[serial][0]) + 1}" != station_name:
            wrong.append(f"{serial}: written by {[w.name for w in winners[serial]]}, claimed by {station_name}")
        if mem[serial] != block(content):
            wrong.append(f"{serial}: holds another content than its claim's")
        for s in stations:
            if s in winners[serial]:
                continue
            last = ([line for line in s.lines if line.split(": ", 1)[0].endswith(f"({serial})")] or [""])[-1]
            if f"claimed by station {station_name} at " not in last:
                wrong.append(f"{s.name} said of {serial}: {last}")
            recorded = [e for e in events(pg, f"WHERE station = '{s.name}' AND serial = '{serial}'")
                        if e["event"] == "outcome"]
            if not recorded or f"claimed by station {station_name} at " not in recorded[-1]["message"]:
                wrong.append(f"{s.name} recorded of {serial}: {recorded[-1:]}")
    check("eight stations racing: one content and one claim per camera, the others name the claim",
          not wrong, f"{everyone} {codes} {wrong} {[s.errors for s, c in zip(stations, codes) if c != 130]}")

sys.exit(1 if failures else 0)
