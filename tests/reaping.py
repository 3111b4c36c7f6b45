"""Every process a test starts ends with it: imported first, it has each
subprocess.Popen killed at exit, also when the test fails half-way (an
assertion, a timed-out communicate())."""
import atexit
import subprocess

_started = []


class _Reaped(subprocess.Popen):
    def __init__(self, *args, **kwargs):
        super().__init__(*args, **kwargs)
        _started.append(self)


def _reap():
    for process in _started:
        if process.poll() is None:
            process.kill()
            process.wait()


subprocess.Popen = _Reaped
atexit.register(_reap)
