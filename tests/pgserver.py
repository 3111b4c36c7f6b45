"""A throwaway PostgreSQL 15 server for tests: its own cluster in a
temporary folder, listening only on a Unix socket there, run as an
unprivileged user when the tests run as root. Passwords are checked
(scram-sha-256), so a station's password comes from a pgpass file as in a
plant.

    with PgServer() as pg:
        pg.sql("CREATE ROLE ...")
        uri = pg.uri("station", "secret")

PgServer.missing() names what is not installed, for a skip.
"""
import os
import pathlib
import pwd
import shutil
import signal
import subprocess
import tempfile
import time

BIN = pathlib.Path("/usr/lib/postgresql/15/bin")
OWNER_PASSWORD = "owner-secret"


def missing():
    if not (BIN / "initdb").is_file() or not (BIN / "pg_ctl").is_file():
        return "postgresql-15 is not installed (the server these tests run against)"
    if not shutil.which("psql"):
        return "postgresql-client-15 is not installed (psql)"
    return ""


class PgServer:
    """listen: an address of this network namespace to take TCP connections
    on too (with passwords, replication included), beside the socket."""

    def __init__(self, listen=None, settings=None):
        self.scratch = tempfile.TemporaryDirectory(prefix="tessavo-pg-")
        self.folder = pathlib.Path(self.scratch.name)
        self.data = self.folder / "data"
        self.socket = self.folder / "socket"
        self.port = "5432"
        self.listen = listen
        self.settings = dict(settings or {})
        self.user = None
        if os.getuid() == 0:
            # initdb refuses root; the server runs as postgres (or nobody).
            for name in ("postgres", "nobody"):
                try:
                    self.user = pwd.getpwnam(name)
                    break
                except KeyError:
                    continue
        self.socket.mkdir()
        if self.user:
            os.chmod(self.folder, 0o755)
            os.chown(self.socket, self.user.pw_uid, self.user.pw_gid)
            os.mkdir(self.data, 0o700)
            os.chown(self.data, self.user.pw_uid, self.user.pw_gid)
        self.log = self.folder / "server.log"

    def _as_server(self, command, **kwargs):
        if self.user:
            command = ["setpriv", f"--reuid={self.user.pw_uid}", f"--regid={self.user.pw_gid}", "--clear-groups",
                       "--"] + command
        return subprocess.run(command, stdin=subprocess.DEVNULL, capture_output=True, text=True, **kwargs)

    def __enter__(self):
        pwfile = self.folder / "pwfile"
        pwfile.write_text(OWNER_PASSWORD + "\n")
        if self.user:
            os.chown(pwfile, self.user.pw_uid, self.user.pw_gid)
        done = self._as_server([str(BIN / "initdb"), "-D", str(self.data), "-U", "owner", f"--pwfile={pwfile}",
                                "--auth=scram-sha-256", "-E", "UTF8", "--locale=C.UTF-8", "--no-sync"])
        if done.returncode != 0:
            raise RuntimeError("initdb: " + done.stderr)
        if self.listen:
            with open(self.data / "pg_hba.conf", "a") as hba:
                hba.write("host all all 127.0.0.0/8 scram-sha-256\nhost replication all 127.0.0.0/8 scram-sha-256\n")
        self.start()
        return self

    def start(self):
        if self.user:
            self.log.touch()
            os.chown(self.log, self.user.pw_uid, self.user.pw_gid)
        options = f"-k {self.socket} -c listen_addresses='{self.listen or ''}' -c fsync=off -c port={self.port}"
        for key, value in self.settings.items():
            options += f" -c {key}={value}"
        done = self._as_server([str(BIN / "pg_ctl"), "-D", str(self.data), "-l", str(self.log), "-o", options,
                                "-w", "start"])
        if done.returncode != 0:
            raise RuntimeError("pg_ctl start: " + done.stderr + self.log.read_text())

    def stop(self, mode="fast"):
        self._as_server([str(BIN / "pg_ctl"), "-D", str(self.data), "-m", mode, "-w", "stop"])

    def standby(self, listen, name):
        """A streaming standby of this server (pg_basebackup -R), listening
        on another address, known to this one as `name`: started, and
        stopped with it."""
        # Its own settings but whom it waits for: once promoted, it has no
        # standby of its own.
        settings = {k: v for k, v in self.settings.items() if k != "synchronous_standby_names"}
        standby = PgServer(listen, {"cluster_name": name, **settings})
        env = dict(os.environ, PGPASSWORD=OWNER_PASSWORD)
        done = standby._as_server([str(BIN / "pg_basebackup"), "-h", self.listen, "-p", self.port, "-U", "owner",
                                   "-D", str(standby.data), "-R", "-X", "stream", "--no-sync"], env=env)
        if done.returncode != 0:
            raise RuntimeError("pg_basebackup: " + done.stderr)
        with open(standby.data / "postgresql.auto.conf", "a") as conf:
            conf.write(f"primary_conninfo = 'host={self.listen} port={self.port} user=owner "
                       f"password={OWNER_PASSWORD} application_name={name}'\n")
        standby.start()
        return standby

    def promote(self):
        done = self._as_server([str(BIN / "pg_ctl"), "-D", str(self.data), "-w", "promote"])
        if done.returncode != 0:
            raise RuntimeError("pg_ctl promote: " + done.stderr)

    def pid(self):
        return int((self.data / "postmaster.pid").read_text().split()[0])

    def freeze(self):
        """The server and all its backends stop answering (as a host that
        went away), until thaw()."""
        self._signal_all(signal.SIGSTOP)

    def thaw(self):
        self._signal_all(signal.SIGCONT)

    def _signal_all(self, sig):
        main = self.pid()
        children = subprocess.run(["pgrep", "-P", str(main)], capture_output=True, text=True).stdout.split()
        for pid in [main] + [int(c) for c in children]:
            try:
                os.kill(pid, sig)
            except ProcessLookupError:
                pass

    def __exit__(self, *exc):
        try:
            self.thaw()
        except (OSError, ValueError):
            pass
        self.stop("immediate")
        self.scratch.cleanup()

    def env(self, user="owner", password=OWNER_PASSWORD, database="postgres"):
        return {"PGHOST": str(self.socket), "PGPORT": self.port, "PGUSER": user, "PGPASSWORD": password,
                "PGDATABASE": database}

    def sql(self, statement, user="owner", password=OWNER_PASSWORD, check=True, database="postgres"):
        env = dict(os.environ)
        env.update(self.env(user, password, database))
        done = subprocess.run(["psql", "-X", "-q", "-v", "ON_ERROR_STOP=1", "-At", "-c", statement], env=env,
                              stdin=subprocess.DEVNULL, capture_output=True, text=True)
        if check and done.returncode != 0:
            raise RuntimeError(f"psql {statement!r}: {done.stderr}")
        return done.stdout

    def uri(self, user="owner", password=None, database="postgres"):
        """libpq's URI for the socket: the folder as the host, escaped."""
        from urllib.parse import quote
        who = quote(user, safe="") + (":" + quote(password, safe="") if password is not None else "")
        return f"postgresql://{who}@{quote(str(self.socket), safe='')}:{self.port}/{database}"

    def pgpass(self, path, user, password):
        """A pgpass file for the socket (as a plant keeps the password)."""
        path = pathlib.Path(path)
        path.write_text(f"{self.socket}:{self.port}:*:{user}:{password}\n")
        path.chmod(0o600)
        return path


def wait_for(predicate, seconds=20):
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        if predicate():
            return True
        time.sleep(0.05)
    return False
