#!/usr/bin/env python3
"""A record URI's password is never shown: every command that takes a URI,
given one libpq cannot read or one whose server refuses, on the command line
and through --config; everything the program writes (standard output and
error, the service manager's socket) is searched for the password. The
warnings that a password on the command line, or in a config others may
read, earn are exact.

    record-password.py TESSAVO-CLI-SIMULATED
"""
import os
import pathlib
import socket
import subprocess
import sys
import tempfile

import reaping  # noqa: F401 (what the test starts ends with it)
from checks import check, failures

cli = sys.argv[1]
SECRET = "S3cr3tPw"


# URI, what the program says of it (after "tessavo-cli: ").
unreadable = [
    (f"postgresql://station:{SECRET}@[::1/plant", "the record's URI cannot be read: an IPv6 address without its "
                                                   "closing ]"),
    (f"postgresql://station:SEC%ZZ{SECRET}@localhost/plant", "the record's URI cannot be read: a bad percent-escape"),
    (f"postgresql://station@localhost/plant?password={SECRET}&bogus=1",
     "the record's URI cannot be read: a parameter libpq does not know"),
]
on_the_line = ("the record's URI carries a password, which the process list shows to every user of this computer: "
               "keep it in ~/.pgpass or the file PGPASSFILE names (a service: in its credential) instead")

with tempfile.TemporaryDirectory() as scratch:
    folder = pathlib.Path(scratch)
    notify = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
    notify.bind(str(folder / "notify"))
    notify.settimeout(0)
    env = {k: v for k, v in os.environ.items() if not k.startswith(("TESSAVO_", "NOTIFY_", "PG"))}
    env.update({"TESSAVO_SIMULATED_CAMERAS": "gige:M:S1", "NOTIFY_SOCKET": str(folder / "notify"),
                "PGCONNECT_TIMEOUT": "5", "XDG_STATE_HOME": str(folder / "state")})

    def run(*arguments):
        done = subprocess.run([cli, *arguments], capture_output=True, text=True, env=env, timeout=60,
                              stdin=subprocess.DEVNULL)
        heard = []
        while True:
            try:
                heard.append(notify.recv(4096).decode())
            except BlockingIOError:
                break
        return done.returncode, done.stdout, done.stderr, heard

    def commands(uri):
        config = folder / "line.conf"
        config.write_text(f'text = "Line"\nrecord = {uri}\n')
        config.chmod(0o640)
        return [("station", ["station", "--text", "Line", "--record", uri]),
                ("history", ["history", "--record", uri]),
                ("write", ["write", "--hex", "00", "--all", "--record", uri]),
                ("record init", ["record", "init", uri]),
                ("station --config", ["station", "--config", str(config)])]

    for uri, said in unreadable:
        for name, arguments in commands(uri):
            code, out, err, heard = run(*arguments)
            everything = out + err + "".join(heard)
            lines = err.splitlines()
            # The warning for a password on the command line, where there is
            # one that can be found, then the error alone.
            expected = [f"tessavo-cli: {said}"]
            check(f"{name}, {said.split(': ')[-1]}: exit 4, said without the URI, no password anywhere",
                  code == 4 and SECRET not in everything and lines[-1:] == expected
                  and "ZZ" not in everything and "localhost" not in err and "default folder" not in err,
                  f"{code} {out} {err} {heard}")

    # A URI libpq reads, with a password, whose server is not there: the
    # password is warned of and never shown.
    uri = f"postgresql://station:{SECRET}@127.0.0.1:1/plant"
    for name, arguments in commands(uri):
        code, out, err, heard = run(*arguments)
        everything = out + err + "".join(heard)
        # The config is its owner's and its group's alone (0640): nothing to say of it.
        warned = on_the_line in [line.removeprefix("tessavo-cli: ") for line in err.splitlines()]
        warned = warned or "carries the record's password" in err
        check(f"{name}, a server that is not there: exit 4, no password anywhere, "
              + ("no warning (the config is not others')" if name == "station --config" else "warned"),
              code == 4 and SECRET not in everything and "127.0.0.1:1" in err
              and warned == (name != "station --config"), f"{code} {out} {err}")

    config = folder / "open.conf"
    config.write_text(f'text = "Line"\nrecord = {uri}\n')
    config.chmod(0o644)
    code, out, err, heard = run("station", "--config", str(config))
    check("a config every user may read that carries the password: warned, never shown",
          code == 4 and SECRET not in out + err + "".join(heard)
          and f"tessavo-cli: the config {config} carries the record's password and every user of this computer may "
          "read it: make it readable by its owner and group alone (chmod o-r), or keep the password in a password "
          "file" in err.splitlines(), err)

sys.exit(1 if failures else 0)
