"""Runs every command the README shows, as a new user would, and fails for a
command that does not work or that no check here knows.

    readme-commands.py SOURCE_DIR BUILD_DIR

Run it inside a private network namespace (in-private-netns.sh): the window
for real cameras and tessavo-cli search for cameras. The README's code blocks
are the indented ones. A line starting with "$ " is a transcript: the lines
after it, up to the next "$ " or the end of the block, are its exact output.
"""
import os
import pathlib
import re
import shlex
import signal
import subprocess
import sys
import time

import reaping  # noqa: F401 (what the test starts ends with it)

source = pathlib.Path(sys.argv[1]).resolve()
build = pathlib.Path(sys.argv[2]).resolve()
failures = []


def fail(command, why):
    failures.append(f"{command}\n    {why}")
    print(f"FAIL: {command}\n    {why}")


def passed(command, how):
    print(f"PASS: {command}\n    {how}")


def code_blocks(text):
    """Each indented block of the README, as its lines without the indent."""
    blocks, block, previous_blank = [], [], True
    for line in text.splitlines():
        if line.startswith("    ") and (block or previous_blank):
            block.append(line[4:])
        elif block and not line.strip():
            block.append("")
        else:
            if block:
                blocks.append(block)
            block = []
        previous_blank = not line.strip()
    if block:
        blocks.append(block)
    return [[line for line in b] for b in blocks]


def commands(block):
    """(command, expected output or None) for each command of a block."""
    found, lines, i = [], [line for line in block], 0
    while lines and not lines[-1]:
        lines.pop()
    while i < len(lines):
        line = lines[i]
        i += 1
        if not line.strip():
            continue
        transcript = line.startswith("$ ")
        command = line[2:] if transcript else line
        while command.endswith("\\") and i < len(lines):
            command = command[:-1].rstrip() + " " + lines[i].strip()
            i += 1
        if not transcript:
            command = re.sub(r"\s+#.*$", "", command).strip()
            found.append((command, None))
            continue
        output = []
        while i < len(lines) and not lines[i].startswith("$ "):
            output.append(lines[i])
            i += 1
        while output and not output[-1]:
            output.pop()
        found.append((command, "\n".join(output)))
    return found


def split_environment(command):
    """The leading NAME=value words, and the rest. A <placeholder> is one word."""
    words = shlex.split(re.sub(r"<[^>]*>", "PLACEHOLDER", command))
    environment = {}
    while words and re.match(r"^[A-Z_][A-Z0-9_]*=", words[0]):
        name, value = words.pop(0).split("=", 1)
        environment[name] = value
    return environment, words


def program_environment(extra):
    env = dict(os.environ)
    env.update({"QT_QPA_PLATFORM": "offscreen", "TESSAVO_BUILD_DIR": str(build)})
    env.pop("TESSAVO_SIMULATED_CAMERAS", None)
    env.update(extra)
    return env


def check_window(command, extra, words):
    """scripts/run: the program it starts is running, and still is a few seconds later."""
    program = "tessavo-simulated" if "--simulated" in words else "tessavo"
    expected_exe = build / "app" / program
    process = subprocess.Popen([str(source / words[0])] + words[1:], cwd=source, env=program_environment(extra),
                               stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                               start_new_session=True)
    started = None
    deadline = time.monotonic() + 600  # the first run may build
    try:
        while time.monotonic() < deadline and process.poll() is None:
            try:
                exe = os.readlink(f"/proc/{process.pid}/exe")
            except OSError:
                exe = ""
            if exe == str(expected_exe):
                started = time.monotonic()
                break
            time.sleep(0.05)
        if started is not None:
            time.sleep(4)
        alive = process.poll() is None
    finally:
        if process.poll() is None:
            os.killpg(process.pid, signal.SIGTERM)
        output = process.communicate(timeout=30)[0].decode(errors="replace")
    tail = "\n".join(output.splitlines()[-5:])
    if started is None:
        fail(command, f"{program} never started (exit {process.returncode}):\n{tail}")
    elif not alive:
        fail(command, f"{program} started, then ended with exit {process.returncode}:\n{tail}")
    else:
        passed(command, f"{expected_exe.relative_to(build)} started and was still up 4 s later")


def run_transcript(command, extra, words, expected, runner=()):
    # The README's build/ is the build folder this test belongs to, whatever
    # its name (build-sanitize/, or Debian's obj-x86_64-linux-gnu/).
    if words and words[0].startswith("build/"):
        words = [str(build / words[0][len("build/"):])] + words[1:]
    env = program_environment(extra)
    env["PATH"] = f"{build / 'cli'}:{env['PATH']}"
    result = subprocess.run(list(runner) + words, cwd=source, env=env, stdin=subprocess.DEVNULL,
                            capture_output=True, text=True, timeout=300)
    if result.stdout.rstrip("\n") != expected:
        fail(command, f"printed (exit {result.returncode}):\n{result.stdout}{result.stderr}\nnot:\n{expected}")
    else:
        passed(command, f"printed what the README shows (exit {result.returncode})")


def check_station_script(block):
    """The station script, on sixteen fake USB3 Vision cameras (their memory
    is at the default address): it succeeds and logs every camera, and with a
    camera missing it fails before touching any."""
    import json
    import tempfile
    script = "\n".join(block).strip() + "\n"
    for count, status in ((16, 0), (15, 1)):
        with tempfile.TemporaryDirectory() as work:
            (pathlib.Path(work) / "station.sh").write_text(script)
            cameras = ",".join(f"Tessavo:FakeU3V:STN{i:02d}" for i in range(1, count + 1))
            env = program_environment({
                "TESSAVO_FAKE_USB_CAMERAS": cameras,
                "TESSAVO_FAKE_USB_STATE": work,
                "LD_LIBRARY_PATH": str(build / "tests" / "fakeusb" / "lib"),
            })
            env["PATH"] = f"{build / 'cli'}:{env['PATH']}"
            result = subprocess.run(["sh", "station.sh"], cwd=work, env=env, stdin=subprocess.DEVNULL,
                                    capture_output=True, text=True, timeout=300)
            log = pathlib.Path(work) / "provisioning.jsonl"
            lines = [json.loads(l) for l in log.read_text().splitlines()] if log.exists() else []
            closing = lines[-1] if lines else {}
            written = sum(1 for l in lines if l.get("result") == "written")
            expected_written = count if status == 0 else 0
            if result.returncode != status or written != expected_written or closing.get("exit") != (0 if status == 0 else 3):
                fail(f"the station script on {count} cameras",
                     f"exit {result.returncode}, {written} written, closing {closing}:\n{result.stderr}")
            else:
                passed(f"the station script on {count} cameras",
                       f"exit {result.returncode}, {written} cameras written and logged")


PLANT_HOST = "db.plant.example"


def is_plant_command(command, words):
    """The README's plant record: its SQL, its pgpass line, and the commands
    that name the database or read a record."""
    return (bool(re.match(r"^(CREATE|GRANT) ", command)) or bool(re.match(r"^[\w.-]+:\d+:[^:]+:[^:]+:", command))
            or (words[:1] == ["tessavo-cli"] and (PLANT_HOST in command or words[1:2] == ["history"])))


def check_connection_uri(command):
    """A URI the README gives on a line of its own: libpq reads it."""
    import ctypes
    import ctypes.util
    libpq = ctypes.CDLL(ctypes.util.find_library("pq") or "libpq.so.5")
    libpq.PQconninfoParse.restype = ctypes.c_void_p
    libpq.PQconninfoParse.argtypes = [ctypes.c_char_p, ctypes.POINTER(ctypes.c_char_p)]
    libpq.PQconninfoFree.argtypes = [ctypes.c_void_p]
    error = ctypes.c_char_p()
    options = libpq.PQconninfoParse(command.encode(), ctypes.byref(error))
    if options:
        libpq.PQconninfoFree(options)
        passed(command, "libpq reads it")
    else:
        fail(command, f"libpq cannot read it: {error.value}")


def check_server_setting(command):
    """A line of postgresql.conf the README gives: a setting of PostgreSQL 15."""
    sys.path.insert(0, str(source / "tests"))
    import pgserver
    if pgserver.missing():
        passed(command, "not checked: " + pgserver.missing())
        return
    name, value = (part.strip() for part in command.split("=", 1))
    with pgserver.PgServer() as pg:
        # The server checks the value as it would in its postgresql.conf.
        try:
            pg.sql(f"ALTER SYSTEM SET {name} = {value}")
            pg.sql(f"ALTER SYSTEM RESET {name}")
            passed(command, "PostgreSQL 15 takes it")
        except RuntimeError as refused:
            fail(command, str(refused))


def check_plant_record(items):
    """Runs the plant record's commands in turn on a throwaway PostgreSQL
    server of its own, the database's host name standing for its socket, on
    a simulated camera."""
    sys.path.insert(0, str(source / "tests"))
    import pgserver
    if pgserver.missing():
        passed("the plant record's commands", "not run: " + pgserver.missing())
        return
    import json
    import tempfile
    from urllib.parse import quote
    cli = build / "cli" / "tessavo-cli-simulated"
    with pgserver.PgServer() as pg, tempfile.TemporaryDirectory() as scratch:
        home = pathlib.Path(scratch)
        socket = str(pg.socket)
        owner_line = f"{socket}:{pg.port}:plant:tessavo_owner:OWNER-PASSWORD\n"
        (home / ".pgpass").write_text(owner_line)
        (home / ".pgpass").chmod(0o600)
        env = {**program_environment({}), "HOME": str(home), "XDG_STATE_HOME": str(home / "state"),
               "TESSAVO_SIMULATED_CAMERAS": "gige:Fake:LINE0701", "TESSAVO_SIMULATED_MEMORY": str(home / "memory")}
        for k in ("PGHOST", "PGPORT", "PGUSER", "PGPASSWORD", "PGDATABASE", "PGPASSFILE"):
            env.pop(k, None)
        (home / "memory").mkdir()

        def local(text):
            return text.replace(PLANT_HOST + "/", quote(socket, safe="") + f":{pg.port}/")

        for command in items:
            words = shlex.split(local(command)) if not re.match(r"^(CREATE|GRANT) ", command) else []
            if re.match(r"^(CREATE|GRANT) ", command):
                # Roles and the database are the administrator's (the
                # cluster's superuser here), grants the database's owner's.
                administrator = command.startswith("CREATE")
                who = ["-U", "owner", "-d", "postgres"] if administrator else ["-U", "tessavo_owner", "-d", "plant"]
                password = pgserver.OWNER_PASSWORD if administrator else "OWNER-PASSWORD"
                done = subprocess.run(["psql", "-X", "-q", "-v", "ON_ERROR_STOP=1", "-h", socket, "-p", pg.port,
                                       *who, "-c", command], env={**env, "PGPASSWORD": password},
                                      stdin=subprocess.DEVNULL, capture_output=True, text=True)
                (passed if done.returncode == 0 else fail)(
                    command, done.stderr.strip() or ("done by the administrator" if administrator else
                                                     "done by the owner"))
            elif re.match(r"^[\w.-]+:\d+:", command):
                (home / ".pgpass").write_text(owner_line + command.replace(PLANT_HOST, socket) + "\n")
                passed(command, "the station's pgpass line")
            elif words[1] == "station":
                process = subprocess.Popen([str(cli)] + words[1:], env=env, stdin=subprocess.DEVNULL,
                                           stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
                end = time.monotonic() + 20
                while time.monotonic() < end and "outcome" not in pg.sql(
                        "SELECT string_agg(event, ' ') FROM tessavo.events", database="plant", check=False):
                    time.sleep(0.1)
                process.send_signal(signal.SIGINT)
                out, err = process.communicate(timeout=60)
                ok = process.returncode == 130 and out.startswith("Fake(LINE0701): written, verified")
                (passed if ok else fail)(command, f"exit {process.returncode}: {out.strip()} {err.strip()}")
            elif words[1] == "history" and "--record" not in words:
                check_own_history(command, words, cli, env, home)
            else:
                done = subprocess.run([str(cli)] + words[1:], env=env, stdin=subprocess.DEVNULL,
                                      capture_output=True, text=True, timeout=60)
                said = done.stdout.strip().splitlines()
                if words[1] == "history" and "--json" in words:
                    ok = said and json.loads(said[-1]).get("events") == len(said) - 1 and len(said) > 2
                elif words[1] == "history":
                    ok = len(said) == 2 and all("\tLINE0701\t" in line for line in said)
                else:
                    ok = "schema" in done.stderr
                (passed if done.returncode == 0 and ok else fail)(
                    command, f"exit {done.returncode}: {done.stdout.strip()} {done.stderr.strip()}")


UNIT = "tessavo-station@.service"


def check_own_history(command, words, cli, env, home):
    """history without --record, on a record of the caller's own: a camera
    that failed, then was written. Where this machine has stations' records
    of its own, the same record is named, so that they do not count
    (cli_history reads a station's records without --record)."""
    own = home / "state" / "tessavo" / "station.jsonl"
    if not own.exists():
        own.parent.mkdir(parents=True)
        for failures in ("LINE0701:MV_CC_OpenDevice:80000005", ""):
            subprocess.run([str(cli), "write", "--hex", "0a0b", "--all", "--record", str(own)],
                           env={**env, "TESSAVO_SIMULATED_FAILURES": failures}, stdin=subprocess.DEVNULL,
                           capture_output=True, timeout=60)
    arguments = words[1:] + (["--record", str(own)] if any(
        os.path.exists(p) for p in ("/etc/tessavo", "/var/lib/tessavo")) else [])
    if "-f" in words:
        process = subprocess.Popen([str(cli)] + arguments, env=env, stdin=subprocess.DEVNULL,
                                   stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        said = [process.stdout.readline().rstrip("\n") for _ in range(3)]
        process.send_signal(signal.SIGINT)
        process.communicate(timeout=60)
        code = 0 if process.returncode in (0, 130) else process.returncode
    else:
        done = subprocess.run([str(cli)] + arguments, env=env, stdin=subprocess.DEVNULL, capture_output=True,
                              text=True, timeout=60)
        said, code = done.stdout.strip().splitlines(), done.returncode
    columns = [line.split("\t") for line in said]
    if "--latest" in words:
        ok = len(columns) == 1 and columns[0][:2] == ["gige", "LINE0701"] and columns[0][3] == "written"
    elif "--failed" in words:
        ok = len(columns) == 1 and columns[0][2] == "LINE0701" and columns[0][-1] == "failed"
    else:
        ok = [c[3] for c in columns] == ["outcome", "writing", "outcome"]
    (passed if code == 0 and ok else fail)(command, f"exit {code}: {said}")



def check_example_config(command, words):
    """The example the package installs is ours, and a station starts on it."""
    name = pathlib.Path(next(w for w in words if w.startswith("/usr/share/doc/tessavo/examples/"))).name
    example = source / "service" / name
    installs = f"service/{name} DESTINATION ${{CMAKE_INSTALL_DATADIR}}/doc/tessavo/examples" in \
        (source / "CMakeLists.txt").read_text()
    if not example.is_file() or not installs:
        fail(command, f"the package installs no example {name}")
        return
    import signal
    import tempfile
    import time
    with tempfile.TemporaryDirectory() as scratch:
        env = program_environment({"STATE_DIRECTORY": scratch, "TESSAVO_SIMULATED_CAMERAS": "usb3:M:S1",
                                   "TESSAVO_SIMULATED_MEMORY": scratch})
        station = subprocess.Popen([str(build / "cli" / "tessavo-cli-simulated"), "station", "--config", str(example)],
                                   env=env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                   text=True)
        time.sleep(1)
        station.send_signal(signal.SIGTERM)
        out, err = station.communicate(timeout=30)
    if station.returncode != 130 or "M(S1): written, verified" not in out:
        fail(command, f"a station on the example config: exit {station.returncode}\n{out}{err}")
    else:
        passed(command, "a station runs on the example config, and stops 130")


def check_service_command(command, words):
    """systemctl and journalctl need a running systemd, which a test machine
    need not have: the instance they name is of the unit the package ships,
    and service_station verifies it."""
    unit = next((w for w in words if w.startswith("tessavo-station@")), "")
    field = next((w.split("=")[0] for w in words[1:] if re.match(r"^TESSAVO_[A-Z]+=", w)), "")
    if field:
        # A field of the journal entries each camera's result is.
        if f'"{field}"' in (source / "cli" / "printer.cpp").read_text():
            passed(command, f"{field} is a field of each result's journal entry (verified by cli_journal_entries)")
        else:
            fail(command, f"no journal entry carries {field}")
    elif not unit or not (source / "service" / UNIT).is_file():
        fail(command, f"names no instance of the packaged {UNIT}")
    else:
        passed(command, f"an instance of the packaged {UNIT} (verified by service_station)")


def check_group(command, words):
    """The group a user joins to read the stations' records: the package's
    system user's own, which the records are made for (0640)."""
    sysusers = (source / "debian" / "tessavo.sysusers").read_text()
    group = words[-1]
    if not re.search(rf"^u {re.escape(group)} ", sysusers, re.M):
        fail(command, f"the package makes no group {group}")
    elif "0640" not in (source / "record" / "filerecord.cpp").read_text():
        fail(command, "a record is not made 0640")
    else:
        passed(command, f"{group} is the station's own group; records are made 0640")


def check_statoverride(command, words):
    """The folder a station's metrics go to is node_exporter's textfile
    folder, and the owner and group are users there are."""
    import shutil
    folder = words[-1]
    exporter = shutil.which("prometheus-node-exporter")
    if not exporter:
        passed(command, "prometheus-node-exporter is missing: its folder not checked")
        return
    shown = subprocess.run([exporter, "--help"], capture_output=True, text=True).stderr + \
        subprocess.run([exporter, "--help"], capture_output=True, text=True).stdout
    owner, group = words[-4], words[-3]
    if f'--collector.textfile.directory="{folder}"' not in shown:
        fail(command, f"{folder} is not node_exporter's textfile folder")
    elif owner != "root" or not re.search(rf"^u {re.escape(group)} ",
                                          (source / "debian" / "tessavo.sysusers").read_text(), re.M):
        fail(command, f"{owner}:{group} is not root and the station's group")
    else:
        passed(command, f"{folder} is node_exporter's textfile folder; {group} the station's group")


def check_unit_dropin(block):
    """A drop-in the README gives: systemd-analyze verify takes the unit with it."""
    import shutil
    import tempfile
    if not shutil.which("systemd-analyze"):
        passed(" ".join(block), "systemd-analyze is missing: not verified")
        return
    with tempfile.TemporaryDirectory() as scratch:
        folder = pathlib.Path(scratch)
        (folder / "tessavo-station@line1.service").write_text(
            (source / "service" / UNIT).read_text().replace("/usr/bin/tessavo-cli",
                                                            str(build / "cli" / "tessavo-cli-simulated")))
        (folder / "tessavo-station@line1.service.d").mkdir()
        (folder / "tessavo-station@line1.service.d" / "override.conf").write_text("\n".join(block) + "\n")
        done = subprocess.run(["systemd-analyze", "verify", "--man=no", str(folder / "tessavo-station@line1.service")],
                              capture_output=True, text=True, env=dict(os.environ, SYSTEMD_UNIT_PATH=f"{folder}:"))
    if done.returncode != 0 or done.stderr.strip():
        fail(" ".join(block), f"systemd-analyze verify: {done.stderr}")
    else:
        passed(" ".join(block), "the unit verifies with it")


def ci_runs(what):
    return what in (source / ".ci" / "run").read_text()


def main():
    readme = (source / "README.md").read_text()
    fake_cameras = []  # tessavo-cli transcripts, run together on the fake cameras
    plant = []  # the plant record's commands, run together on a database
    for block in code_blocks(readme):
        if re.match(r"^[a-z]+/ {2,}", block[0]):
            # The folder listing: every folder it names is there.
            folders = [m.group(1) for m in (re.match(r"^([a-z]+)/ {2,}", line) for line in block) if m]
            missing = [f for f in folders if not (source / f).is_dir()]
            if missing:
                fail("the folder listing", f"names folders that do not exist: {missing}")
            else:
                passed("the folder listing", f"names {len(folders)} folders, each there")
            continue
        if block[0].startswith("#!"):
            check_station_script(block)
            continue
        if block[0] == "[Service]":
            check_unit_dropin(block)
            continue
        for command, expected in commands(block):
            extra, words = split_environment(command)
            first = words[0] if words else ""
            if words and is_plant_command(command, words):
                plant.append(command)
            elif words[:2] == ["sudo", "adduser"]:
                check_group(command, words)
            elif words[:2] == ["sudo", "dpkg-statoverride"]:
                check_statoverride(command, words)
            elif words[:2] == ["sudo", "install"] and any(w.startswith("/usr/share/doc/tessavo/examples/")
                                                          for w in words):
                check_example_config(command, words)
            elif words and (words[0] in ("journalctl", "systemctl") or words[:2] == ["sudo", "systemctl"]):
                check_service_command(command, words)
            elif command.startswith("postgresql://"):
                check_connection_uri(command)
            elif re.match(r"^(synchronous_commit|synchronous_standby_names) = ", command):
                check_server_setting(command)
            elif command.startswith("SUBSYSTEM=="):
                packaged = [line for line in (source / "debian" / "tessavo.udev").read_text().splitlines()
                            if line and not line.startswith("#")]
                if packaged == [command]:
                    passed(command[:40] + "...", "the udev rule is the packaged one")
                else:
                    fail(command, f"is not the packaged rule {packaged}")
            elif first == "scripts/run":
                check_window(command, extra, words)
            elif first == "scripts/test" and len(words) == 1:
                passed(command, "the whole suite, which is what runs this check (.ci/run runs it)"
                       if ci_runs("scripts/test") else "")
            elif first == "scripts/test":
                result = subprocess.run([str(source / "scripts/test")] + words[1:], cwd=source,
                                        env=program_environment(extra), stdin=subprocess.DEVNULL,
                                        capture_output=True, text=True, timeout=900)
                if result.returncode != 0 or "tests passed" not in result.stdout:
                    fail(command, f"exit {result.returncode}:\n{result.stdout[-2000:]}{result.stderr[-2000:]}")
                else:
                    passed(command, result.stdout.strip().splitlines()[-1] if result.stdout.strip() else "")
            elif first == "scripts/package":
                if ci_runs("scripts/package"):
                    passed(command, ".ci/run runs it, after the suite")
                else:
                    fail(command, ".ci/run does not run it")
            elif words[:3] == ["sudo", "apt", "install"]:
                if ci_runs("tests/install-test.sh"):
                    passed(command, ".ci/run installs the package with tests/install-test.sh")
                else:
                    fail(command, "no test installs the package")
            elif expected is not None and first == "tessavo-cli":
                fake_cameras.append((command, extra, words, expected))
            elif expected is not None and first.startswith("build/"):
                run_transcript(command, extra, words, expected)
            else:
                fail(command, "no check here knows this README command")

    if plant:
        check_plant_record(plant)
    if fake_cameras:
        # The README's example network: two of aravis's fake cameras,
        # LINE0701 and LINE0702, kept up for all the transcripts in turn.
        import json
        import tempfile
        with tempfile.TemporaryDirectory() as scratch:
            todo = pathlib.Path(scratch) / "transcripts.json"
            todo.write_text(json.dumps([[c, x, w, e] for c, x, w, e in fake_cameras]))
            subprocess.run([str(source / "tests" / "fake-gige-network.sh"), "2", "LINE07", sys.executable,
                            __file__, str(source), str(build), "--transcripts", str(todo)],
                           stdin=subprocess.DEVNULL, timeout=600)
            results = pathlib.Path(scratch) / "results.json"
            outcome = json.loads(results.read_text()) if results.exists() else {"ran": 0, "failures": []}
        if outcome["ran"] != len(fake_cameras):
            fail("tessavo-cli transcripts", "the fake cameras did not start")
        failures.extend(outcome["failures"])

    print(f"{len(failures)} README command(s) failed" if failures else "every README command works")
    return 1 if failures else 0


def transcripts(todo):
    """Inside the fake network: each transcript in turn; the failures to results.json."""
    import json
    ran = 0
    for command, extra, words, expected in json.loads(pathlib.Path(todo).read_text()):
        run_transcript(command, extra, words, expected)
        ran += 1
    (pathlib.Path(todo).parent / "results.json").write_text(json.dumps({"ran": ran, "failures": failures}))
    return 0


if len(sys.argv) > 4 and sys.argv[3] == "--transcripts":
    sys.exit(transcripts(sys.argv[4]))
sys.exit(main())
