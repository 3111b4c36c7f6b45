#!/usr/bin/env python3
"""clang-tidy on the build's own sources, each file's findings kept in a
cache outside the build folder: a file whose preprocessed source, flags,
.clang-tidy files and clang-tidy are unchanged since its last analysis
costs its preprocessing only. An entry holds the findings, not only
"clean"; one that is missing or cannot be read means the file is analysed.

    tidy-cached.py CLANG-TIDY SOURCE-DIR BUILD-DIR PATTERN

Prints each finding (a line with ": warning: " or ": error: "), and exits 1
where there is one or clang-tidy failed. The cache is
$XDG_CACHE_HOME/tessavo/tidy (~/.cache/tessavo/tidy)."""
import concurrent.futures
import hashlib
import json
import os
import pathlib
import re
import shlex
import subprocess
import sys
import tempfile

tidy, source, build, pattern = sys.argv[1], pathlib.Path(sys.argv[2]), pathlib.Path(sys.argv[3]), sys.argv[4]
cache = pathlib.Path(os.environ.get("XDG_CACHE_HOME") or pathlib.Path.home() / ".cache") / "tessavo" / "tidy"
version = subprocess.run([tidy, "--version"], capture_output=True, text=True).stdout
entries = [e for e in json.loads((build / "compile_commands.json").read_text()) if re.search(pattern, e["file"])]
FINDING = re.compile(r": (warning|error): ")
ESCAPES = re.compile(r"\x1b\[[0-9;]*m")


def configs(file):
    """The .clang-tidy files that apply to it, from the top down."""
    found = []
    folder = pathlib.Path(file).parent
    while True:
        if (folder / ".clang-tidy").is_file():
            found.append((folder / ".clang-tidy").read_bytes())
        if folder == source or folder.parent == folder:
            return reversed(found)
        folder = folder.parent


def key(entry):
    """What the findings depend on, or None where the source cannot be
    preprocessed (then it is analysed)."""
    words = entry.get("arguments") or shlex.split(entry["command"])
    # The same compile, stopped after the preprocessor, to standard output.
    cut, skip = [], False
    for word in words:
        if skip:
            skip = False
            continue
        if word == "-o":
            skip = True
            continue
        if word == "-c":
            continue
        cut.append(word)
    done = subprocess.run(cut + ["-E"], cwd=entry["directory"], capture_output=True)
    if done.returncode != 0:
        return None
    h = hashlib.sha256()
    for part in (version.encode(), "\0".join(words).encode(), *configs(entry["file"]), done.stdout):
        h.update(hashlib.sha256(part).digest())
    return h.hexdigest()


def analyse(entry):
    """(findings, ok) of one file, from the cache where it holds them."""
    k = key(entry)
    stored = cache / k[:2] / k if k else None
    if stored:
        try:
            kept = json.loads(stored.read_text())
            return kept["findings"], kept["ok"]
        except (OSError, ValueError, KeyError):
            pass  # missing or unreadable: analysed as if there were no cache
    done = subprocess.run([tidy, "-p", str(build), "-quiet", entry["file"]], capture_output=True, text=True)
    lines = ESCAPES.sub("", done.stdout + done.stderr).splitlines()
    findings = sorted({line for line in lines if FINDING.search(line)})
    ok = done.returncode == 0
    if stored:
        try:
            stored.parent.mkdir(parents=True, exist_ok=True)
            with tempfile.NamedTemporaryFile("w", dir=stored.parent, delete=False) as out:
                json.dump({"findings": findings, "ok": ok, "file": entry["file"]}, out)
            os.replace(out.name, stored)
        except OSError:
            pass  # a cache that cannot be written costs the next run its time, nothing else
    if not ok and not findings:
        findings = [f"{entry['file']}: error: clang-tidy failed: " + " ".join(lines[-3:])]
    return findings, ok


with concurrent.futures.ThreadPoolExecutor(max_workers=os.cpu_count() or 2) as pool:
    results = list(pool.map(analyse, entries))
findings = sorted({f for found, _ in results for f in found})
failed = not all(ok for _, ok in results)
for line in findings:
    print(line)
sys.exit(1 if findings or failed else 0)
