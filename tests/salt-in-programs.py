"""Fails if a program or library of the build holds the salt as bytes.

Looks at every ELF or PE program and every static or shared library under the
build folder, except the test and benchmark programs (a test must know the
salt to check that it is never logged). The salt is taken from the build's
own settings; it is never printed, only the names of the files and what was
found in them.
"""
import os
import pathlib
import re
import sys

build = pathlib.Path(sys.argv[1]).resolve()
cache = (build / "CMakeCache.txt").read_text()


def setting(name):
    """A cache entry's value, whatever its type: -DNAME=value without :STRING
    leaves it UNINITIALIZED."""
    found = re.search(rf"^{name}:[A-Z]+=(.*)$", cache, re.M)
    if not found:
        sys.exit(f"{name} is not in {build / 'CMakeCache.txt'}: the build is not configured")
    return found.group(1).encode("ascii")


salt = setting("TESSAVO_SALT")
suffix = setting("TESSAVO_SUFFIX")
forms = {
    "the salt": salt,
    "the suffix followed by the salt": suffix + salt,
    "the salt in UTF-16": salt.decode("ascii").encode("utf-16-le"),
}
exempt = {"tests", "bench", "CMakeFiles"}


def binary_kind(path):
    with path.open("rb") as f:
        head = f.read(8)
    if head.startswith(b"\x7fELF"):
        return "elf"
    if head.startswith(b"!<arch>\n"):
        return "archive"
    if head.startswith(b"MZ"):
        return "pe"
    return None


def files():
    """The build's files outside the exempt folders. Other tests build in this
    folder meanwhile (a configure's scratch folders come and go): what is gone
    by the time it is looked at is passed over, as os.walk does."""
    found = []
    for folder, folders, names in os.walk(build):
        folders[:] = [f for f in folders if f not in exempt]
        found += [pathlib.Path(folder) / name for name in names]
    return sorted(found)


scanned, failed = [], False
for path in files():
    relative = path.relative_to(build)
    try:
        if not path.is_file() or path.is_symlink() or binary_kind(path) is None:
            continue
        data = path.read_bytes()
    except FileNotFoundError:
        continue
    found = [what for what, needle in forms.items() if needle in data]
    scanned.append(str(relative))
    if found:
        failed = True
        print(f"{relative}: holds {', '.join(found)}")
    else:
        print(f"{relative}: clean")

programs = {pathlib.PurePath(p).name for p in scanned}
if "tessavo-simulated" not in programs:
    print("tessavo-simulated was not found: nothing meaningful was scanned")
    failed = True
print(f"{len(scanned)} files scanned")
sys.exit(1 if failed else 0)
