"""Fails unless every .ts file is complete and current: lupdate over the
window's sources finds nothing new and nothing obsolete, and lrelease
finishes every text.
    translations-complete.py LUPDATE LRELEASE SOURCE_DIR
"""
import pathlib
import re
import shutil
import subprocess
import sys
import tempfile

lupdate, lrelease, source = sys.argv[1], sys.argv[2], pathlib.Path(sys.argv[3])
failed = False
with tempfile.TemporaryDirectory() as scratch:
    for ts in sorted((source / "translations").glob("*.ts")):
        copy = pathlib.Path(scratch) / ts.name
        shutil.copy(ts, copy)
        update = subprocess.run([lupdate, "ui", "-ts", str(copy), "-locations", "none"], cwd=source,
                                capture_output=True, text=True, check=True).stdout
        release = subprocess.run([lrelease, str(copy), "-qm", str(copy.with_suffix(".qm"))],
                                 capture_output=True, text=True, check=True).stdout
        print(update.strip())
        print(release.strip())
        found = re.search(r"Found (\d+) source text\(s\) \((\d+) new and (\d+) already existing\)", update)
        generated = re.search(r"Generated (\d+) translation\(s\) \((\d+) finished and (\d+) unfinished\)", release)
        problems = []
        if not found or found.group(2) != "0":
            problems.append("texts of the sources are missing from it")
        if "obsolete" in update or 'type="obsolete"' in copy.read_text() or 'type="vanished"' in copy.read_text():
            problems.append("it holds obsolete texts")
        if not generated or generated.group(3) != "0" or "Ignored" in release:
            problems.append("some texts are not translated")
        if copy.read_text() != ts.read_text():
            problems.append("lupdate would change it (run the target tessavo_lupdate)")
        for problem in problems:
            print(f"{ts.name}: {problem}")
        failed = failed or bool(problems)
sys.exit(1 if failed else 0)
