"""The station killed (SIGKILL, as a power cut) at random moments on slow
simulated cameras, then started again, many times: every camera whose memory
changed has a "writing" line in the record, every ok line agrees with the
camera's memory, and each start goes on where the last stopped (a camera the
record says is done is not written again).

    station-power-loss.py TESSAVO-CLI-SIMULATED [KILLS]
"""
import json
import os
import pathlib
import random
import signal
import subprocess
import sys
import tempfile
import time

import reaping  # noqa: F401 (what the test starts ends with it)

cli = sys.argv[1]
kills = int(sys.argv[2]) if len(sys.argv) > 2 else 24
cameras = [f"usb3:M:P{i}" if i % 2 else f"gige:M:P{i}" for i in range(8)]
random.seed(7)


def block(hex_content):
    content = bytes.fromhex(hex_content)
    return (len(content).to_bytes(4, "little") + content).ljust(512, b"\0")


def lines_of(record):
    if not record.exists():
        return []
    out = []
    for line in record.read_text().splitlines():
        try:
            event = json.loads(line)
        except json.JSONDecodeError:
            continue  # a torn line, as a power cut leaves one
        if "serial" in event:  # a camera's, not the station's start
            out.append(event)
    return out


digest = subprocess.run([cli, "digest", "Station-07"], capture_output=True, text=True, check=True).stdout.strip()
expected = block(digest)
table = {"kills": 0, "mid-write": 0, "changed without a writing line": 0, "ok lines that disagree": 0,
         "written again after an ok line": 0, "rounds": 0}
with tempfile.TemporaryDirectory() as scratch:
    folder = pathlib.Path(scratch)
    memory = folder / "memory"
    memory.mkdir()
    record = folder / "record.jsonl"
    (folder / "plugged").write_text(",".join(cameras))
    env = dict(os.environ, TESSAVO_SIMULATED_PLUGGED=str(folder / "plugged"), TESSAVO_SIMULATED_MEMORY=str(memory),
               TESSAVO_SIMULATED_DELAY_MS="25")
    env.pop("TESSAVO_SIMULATED_CAMERAS", None)
    env.pop("TESSAVO_SIMULATED_FAILURES", None)

    def holds(camera):
        transport, _, serial = camera.split(":")
        path = memory / f"{transport}-{serial}.mem"
        return path.is_file() and path.read_bytes() == expected

    for run in range(kills + 1):
        done_before = {l["serial"] for l in lines_of(record) if l.get("event") == "outcome" and l.get("ok")}
        lines_before = len(lines_of(record))
        process = subprocess.Popen([cli, "station", "--text", "Station-07", "--record", str(record), "--interval",
                                    "0.1"], env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                   stderr=subprocess.DEVNULL, start_new_session=True)
        if run < kills:
            time.sleep(random.uniform(0.05, 1.5))
            os.killpg(process.pid, signal.SIGKILL)
            process.wait()
            table["kills"] += 1
        else:
            # The last start is not cut: it finishes, and is stopped as usual.
            deadline = time.monotonic() + 60
            while time.monotonic() < deadline and not all(holds(c) for c in cameras):
                time.sleep(0.1)
            time.sleep(0.3)
            os.killpg(process.pid, signal.SIGINT)
            process.wait(timeout=30)
        time.sleep(0.1)  # its workers are gone with it
        lines = lines_of(record)
        last = {}
        for l in lines:
            last[l["serial"]] = l
        table["mid-write"] += sum(1 for l in last.values() if l["event"] == "writing")
        written = {l["serial"] for l in lines if l["event"] == "writing"}
        for camera in cameras:
            serial = camera.split(":")[2]
            if holds(camera) and serial not in written:
                table["changed without a writing line"] += 1
            if last.get(serial, {}).get("ok") and not holds(camera):
                table["ok lines that disagree"] += 1
        table["written again after an ok line"] += sum(
            1 for l in lines[lines_before:] if l["event"] == "writing" and l["serial"] in done_before)
        # Every camera done: a new round on blank cameras, so that kills keep
        # landing mid-write.
        if all(holds(c) for c in cameras) and run < kills:
            for f in memory.iterdir():
                f.unlink()
            record.unlink()
            table["rounds"] += 1
    finished = all(holds(c) for c in cameras)

for what, count in table.items():
    print(f"{what}: {count}")
ok = (table["changed without a writing line"] == 0 and table["ok lines that disagree"] == 0
      and table["written again after an ok line"] == 0 and finished and table["mid-write"] > 0)
print("every camera the station may have changed has its writing line" if ok else
      f"FAIL (every camera provisioned in the end: {finished})")
sys.exit(0 if ok else 1)
