#!/usr/bin/env python3
"""A station's metrics as a plant's Prometheus gets them: node_exporter (the
Debian package's, started here on loopback with its textfile collector on a
folder of the test's) serves the station's file with the values of the run;
the file is 0644 under the unit's umask, made whole (no temporary name left),
and promtool finds it well formed. A folder that cannot be written is said
once and the station goes on. The sample alert rules pass promtool, and fire
as their tests say.

    station-metrics.py TESSAVO-CLI-SIMULATED ALERTS-FILE ALERTS-TESTS

Run in a private network namespace (in-private-netns.sh): node_exporter's
port is the namespace's own. Exits 77 (skipped) without node_exporter or
promtool. Waits are bounded only to end a hang."""
import datetime
import json
import os
import pathlib
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import urllib.request

import reaping  # noqa: F401 (what the test starts ends with it)
from checks import check, failures

cli, alerts, alert_tests = sys.argv[1:4]
HANG = 60
PORT = 9100


exporter = shutil.which("prometheus-node-exporter")
promtool = shutil.which("promtool")
if not exporter or not promtool:
    print("SKIP: prometheus-node-exporter and promtool (Debian's prometheus) are needed")
    sys.exit(77)

# 1. The sample rules: well formed, and they fire as their tests say.
done = subprocess.run([promtool, "check", "rules", alerts], capture_output=True, text=True)
check("promtool check rules: the sample alerts", done.returncode == 0, done.stdout + done.stderr)
done = subprocess.run([promtool, "test", "rules", os.path.basename(alert_tests)], capture_output=True, text=True,
                      cwd=os.path.dirname(alert_tests))
check("promtool test rules: each alert fires when it should, and only then", done.returncode == 0,
      done.stdout + done.stderr)


def scrape():
    with urllib.request.urlopen(f"http://127.0.0.1:{PORT}/metrics", timeout=10) as answer:
        return answer.read().decode()


def samples(text, name):
    """{labels: value} of one metric."""
    found = {}
    for line in text.splitlines():
        m = re.match(r"^" + re.escape(name) + r"(\{[^}]*\})? (\S+)$", line)
        if m:
            found[m.group(1) or ""] = float(m.group(2))
    return found


with tempfile.TemporaryDirectory() as scratch:
    folder = pathlib.Path(scratch)
    textfiles = folder / "node-exporter"
    textfiles.mkdir()
    node = subprocess.Popen([exporter, f"--web.listen-address=127.0.0.1:{PORT}", "--collector.disable-defaults",
                             "--collector.textfile", f"--collector.textfile.directory={textfiles}"],
                            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    deadline = time.monotonic() + HANG
    while True:
        try:
            scrape()
            break
        except OSError:
            if time.monotonic() > deadline or node.poll() is not None:
                print("node_exporter did not start:", node.stderr.read() if node.poll() is not None else "")
                sys.exit(1)
            time.sleep(0.05)

    # 2. A station with two cameras, one of which fails after writing.
    (folder / "memory").mkdir()
    (folder / "plugged").write_text("gige:M:FN001")
    config = folder / "line1.conf"
    config.write_text(f'text = "Station-07"\ninterval = 0.1\nmetrics-file = {textfiles}/\n'
                      f'record = {folder / "station.jsonl"}\n')
    env = {k: v for k, v in os.environ.items() if not k.startswith(("TESSAVO_", "XDG_", "NOTIFY_", "WATCHDOG_"))}
    env.update({"TESSAVO_SIMULATED_PLUGGED": str(folder / "plugged"),
                "TESSAVO_SIMULATED_MEMORY": str(folder / "memory"), "TESSAVO_STATION": "host-line1",
                "TESSAVO_SIMULATED_FAILURES": "FN002:MV_CC_WriteMemory:80000007"})
    began = time.time()
    station = subprocess.Popen([cli, "station", "--config", str(config)], env=env, stdin=subprocess.DEVNULL,
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                               preexec_fn=lambda: os.umask(0o027))
    # The one that fails comes after the one that is ok.
    results = [station.stdout.readline().rstrip("\n")]
    (folder / "plugged").write_text("gige:M:FN001,gige:M:FN002")
    results.append(station.stdout.readline().rstrip("\n"))
    check("the station works both cameras", results == [
        "M(FN001): written, verified",
        "M(FN002): failed after writing, the block may have changed: MV_CC_WriteMemory returned ffffffff80000007 "
        "(not found)"], results)
    # node_exporter serves what the station wrote once both outcomes are in.
    wanted = {'{outcome="written",station="host-line1"}': 1.0, '{outcome="failed-after",station="host-line1"}': 1.0}
    deadline = time.monotonic() + HANG
    text = ""
    while time.monotonic() < deadline:
        text = scrape()
        outcomes = samples(text, "tessavo_outcomes_total")
        if all(outcomes.get(k) == v for k, v in wanted.items()):
            break
        time.sleep(0.1)
    label = '{station="host-line1"}'
    outcomes = samples(text, "tessavo_outcomes_total")
    check("node_exporter serves the outcomes by kind, each labelled with the station, the others at 0",
          outcomes == {**{f'{{outcome="{k}",station="host-line1"}}': 0.0 for k in
                          ("already", "failed", "failed-before", "other")}, **wanted}, outcomes)
    gauges = {name: samples(text, name).get(label) for name in
              ("tessavo_cameras_present", "tessavo_cameras_in_hand", "tessavo_cameras_waiting",
               "tessavo_record_reachable")}
    check("cameras present, in hand, waiting; the record reachable",
          gauges == {"tessavo_cameras_present": 2.0, "tessavo_cameras_in_hand": 0.0, "tessavo_cameras_waiting": 0.0,
                     "tessavo_record_reachable": 1.0}, gauges)
    last_ok = samples(text, "tessavo_last_ok_timestamp_seconds").get(label, 0)
    started = samples(text, "tessavo_start_timestamp_seconds").get(label, 0)
    recorded = [json.loads(line) for line in (folder / "station.jsonl").read_text().splitlines()]
    ok_at = next(datetime.datetime.fromisoformat(e["time"].replace("Z", "+00:00")).timestamp() for e in recorded
                 if e.get("event") == "outcome" and e.get("ok"))
    check("the last ok outcome's time (the record's) and the start's, in Unix time",
          began - 1 <= started <= last_ok <= time.time() and abs(last_ok - ok_at) < 0.0015,
          f"{began} {started} {last_ok} {ok_at}")
    searches = samples(text, "tessavo_searches_total")
    answers = samples(text, "tessavo_answers_total").get(label, 0)
    gige = searches.get('{station="host-line1",transport="gige"}', 0)
    # One camera answered the first searches, two the last ones.
    check("searches by transport, and an answer from each camera to each GigE search",
          gige >= 2 and searches.get('{station="host-line1",transport="usb3"}', 0) >= 1
          and gige + 1 <= answers <= 2 * gige
          and samples(text, "tessavo_answers_dropped_total") == {label: 0.0}, f"{searches} {answers}")
    prom = textfiles / "tessavo-host-line1.prom"
    check("node_exporter read the file without an error, and knows its time",
          samples(text, "node_textfile_scrape_error") == {"": 0.0}
          and any("tessavo-host-line1.prom" in k for k in samples(text, "node_textfile_mtime_seconds")),
          [line for line in text.splitlines() if "node_textfile" in line])
    check("the file is 0644 under the unit's umask; no temporary name is left",
          prom.stat().st_mode & 0o7777 == 0o644 and os.listdir(textfiles) == ["tessavo-host-line1.prom"],
          f"{oct(prom.stat().st_mode)} {os.listdir(textfiles)}")
    done = subprocess.run([promtool, "check", "metrics"], input=prom.read_text(), capture_output=True, text=True)
    check("promtool check metrics: clean", done.returncode == 0 and not done.stdout + done.stderr,
          done.stdout + done.stderr)
    station.send_signal(signal.SIGTERM)
    out, err = station.communicate(timeout=HANG)
    check("SIGTERM: exit 130; the metrics file named on stderr, and nothing else said of it",
          station.returncode == 130 and [line for line in err.splitlines() if "metrics" in line]
          == [f"tessavo-cli: metrics to {prom}"], f"{station.returncode} {err}")
    node.terminate()
    node.wait(timeout=HANG)

    # 3. A folder that cannot be written: said once, the station goes on.
    (folder / "plugged").write_text("gige:M:FN003")
    missing = folder / "none" / "x.prom"
    env.update({"TESSAVO_SIMULATED_FAILURES": ""})
    station = subprocess.Popen([cli, "station", "--record", str(folder / "station.jsonl"), "--text", "Station-07",
                                "--interval", "0.1", "--metrics-file", str(missing)], env=env,
                               stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    first = station.stdout.readline().rstrip("\n")
    station.send_signal(signal.SIGTERM)
    out, err = station.communicate(timeout=HANG)
    said = [line for line in err.splitlines() if "metrics file" in line]
    check("a metrics file that cannot be written: said once; the camera provisioned all the same",
          first == "M(FN003): written, verified" and station.returncode == 130
          and said == [f"tessavo-cli: the metrics file {missing} cannot be written: No such file or directory"],
          f"{first} {station.returncode} {err}")

    # 4. More cameras than the first read of the search has room for: every
    # answer counted, those of the read made again too.
    many = [f"gige:M:MN{i:03}" for i in range(70)]
    (folder / "plugged").write_text(",".join(many))
    station = subprocess.Popen([cli, "station", "--record", str(folder / "many.jsonl"), "--text", "Station-07",
                                "--interval", "0.1", "--metrics-file", str(textfiles / "many.prom")], env=env,
                               stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    lines = [station.stdout.readline().rstrip("\n") for _ in many]
    deadline = time.monotonic() + HANG
    text = ""
    while time.monotonic() < deadline:
        text = (textfiles / "many.prom").read_text() if (textfiles / "many.prom").exists() else ""
        # The file as the station writes it: its labels in its own order.
        if samples(text, "tessavo_outcomes_total").get('{station="host-line1",outcome="written"}') == len(many):
            break
        time.sleep(0.1)
    station.send_signal(signal.SIGTERM)
    station.communicate(timeout=HANG)
    sends = samples(text, "tessavo_searches_total").get('{station="host-line1",transport="gige"}', 0)
    answers = samples(text, "tessavo_answers_total").get(label, 0)
    check("seventy cameras: every answer of every search counted",
          all(line.endswith(": written, verified") for line in lines) and sends >= 1
          and len(many) * (sends - 1) <= answers <= len(many) * sends, f"{sends} {answers} {lines[-1:]}")

print(f"{len(failures)} failed" if failures else "all passed")
sys.exit(1 if failures else 0)
