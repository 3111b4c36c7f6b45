#!/usr/bin/env python3
"""HACKING's map and the README's Layout name every folder that is a target
(it has a CMakeLists.txt) and HACKING every file of cli/.

    docs-map.py SOURCE-DIR"""
import pathlib
import re
import subprocess
import sys

root = pathlib.Path(sys.argv[1])
files = subprocess.run(["git", "-C", str(root), "ls-files"], capture_output=True, text=True).stdout.splitlines()
if not files:  # not a checkout: the tree as it is
    files = [str(p.relative_to(root)) for p in root.rglob("*") if p.is_file() and "build" not in p.parts[0]]
hacking = (root / "HACKING.md").read_text()
readme = (root / "README.md").read_text()
layout = readme[readme.index("## Layout"):]
layout = layout[:layout.index("\n## ", 1)]
folders = sorted({str(pathlib.PurePath(f).parent) for f in files if pathlib.PurePath(f).name == "CMakeLists.txt"}
                 - {"."})
missing = []
for folder in folders:
    if f"`{folder}/`" not in hacking:
        missing.append(f"HACKING.md has no `{folder}/`")
    top, _, rest = folder.partition("/")
    if not re.search(rf"^    {re.escape(top)}/", layout, re.M) or (rest and f"{rest}/" not in layout):
        missing.append(f"README.md's Layout has no {folder}/")
for f in files:
    if f.startswith("cli/") and f.count("/") == 1 and f"`{f}`" not in hacking:
        missing.append(f"HACKING.md has no `{f}`")
for line in missing:
    print("FAIL: " + line)
if not missing:
    print(f"PASS: {len(folders)} folders and every cli/ file named")
sys.exit(1 if missing else 0)
