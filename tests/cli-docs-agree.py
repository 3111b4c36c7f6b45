"""Fails unless tessavo-cli's manual page says every word of its help, section
by section, in the same order (it is made from the help), and the README
names no command or option the help does not, and the same exit statuses.
The README need not name every command: the manual page does. Each
command's usage line in the help's SYNOPSIS offers the options its row in
the tables takes (tessavo-cli-docs table), no more and no fewer.

    cli-docs-agree.py TESSAVO-CLI MANUAL-PAGE README TESSAVO-CLI-DOCS
"""
import re
import subprocess
import sys

program, manual, readme, docs = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4]


def sections(lines, heading):
    """Each section's lines by heading, as heading(line) finds them."""
    found, current = {}, None
    for line in lines:
        name = heading(line)
        if name is not None:
            current = name
            found[current] = []
        elif current is not None:
            found[current].append(line)
    return found


def from_help(text):
    parts = sections(text.splitlines(), lambda l: l if re.match(r"^[A-Z][A-Z ]+$", l) else None)
    commands = {m.group(1) for l in parts["COMMANDS"] if (m := re.match(r"^    ([a-z]+) +\S", l))}
    options = {o for l in parts["OPTIONS"] if re.match(r"^    -", l)
               for o in re.findall(r"--?[a-z][a-z-]*", l.strip().split("  ")[0])}
    statuses = {m.group(1) for l in parts["EXIT STATUS"] if (m := re.match(r"^    (\d+) ", l))}
    return commands, options, statuses


def words_of_help(text):
    parts = sections(text.splitlines(), lambda l: l if re.match(r"^[A-Z][A-Z ]+$", l) else None)
    return {name: " ".join(lines).split() for name, lines in parts.items()}


def words_of_manual(text):
    """The words troff shows, section by section: requests left out, the
    escapes the page uses taken back."""
    parts = sections(text.splitlines(), lambda l: l[4:].strip('"') if l.startswith(".SH ") else None)
    shown = {}
    for name, lines in parts.items():
        body = " ".join(l for l in lines if not l.startswith("."))
        for escape, plain in (("\\fB", ""), ("\\fI", ""), ("\\fR", ""), ("\\-", "-"), ("\\&", ""),
                              ("\\e", "\\")):
            body = body.replace(escape, plain)
        shown[name] = body.split()
    return shown


def from_readme(text, known):
    part = text[text.index("## Provisioning from the command line"):]
    part = part[:part.index("\n## ", 3)]
    # The commands the help names, wherever the README names them.
    names = "|".join(sorted(known))
    commands = set(re.findall(rf"`({names})\b", part))
    commands |= set(re.findall(rf"tessavo-cli ({names})\b", part))
    options = {o for span in re.findall(r"`([^`]*)`", part) for o in re.findall(r"(?<![\w-])--?[a-z][a-z-]*", span)}
    statuses = set(re.findall(r"^\| (\d+) \|", part, re.M))
    return commands, options, statuses


help_text = subprocess.run([program, "--help"], capture_output=True, text=True, check=True).stdout
helped = from_help(help_text)
named = {
    "the help": helped,
    "the README": from_readme(open(readme, encoding="utf-8").read(), helped[0]),
}
failed = False
manual_words = words_of_manual(open(manual, encoding="utf-8").read())
for name, words in words_of_help(help_text).items():
    if manual_words.get(name) != words:
        failed = True
        shown = manual_words.get(name, [])
        at = next((i for i, (a, b) in enumerate(zip(words, shown)) if a != b), min(len(words), len(shown)))
        print(f"the manual page's {name} differs from the help's at word {at}: "
              f"{' '.join(shown[at:at + 8])!r} for {' '.join(words[at:at + 8])!r}")
print("the manual page says what the help says" if not failed else "")
for index, what in enumerate(["commands", "options", "exit statuses"]):
    reference = named["the help"][index]
    print(f"{what} in the help: {' '.join(sorted(reference))}")
    readme = named["the README"][index]
    lacks = reference - readme if what == "exit statuses" else set()
    if readme - reference or lacks:
        failed = True
        print(f"  the README differs: lacks {sorted(lacks)}, adds {sorted(readme - reference)}")

# What CAMERAS stands for, and the short names the synopsis uses.
CAMERAS = {"--serial", "--all", "--expect", "--transport", "--force-ip", "--force-ip-range", "--ip"}
SHORT = {"-n": "--lines", "-f": "--follow"}
synopsis = {}
command = None
for line in help_text[help_text.index("SYNOPSIS\n"):help_text.index("\nDESCRIPTION\n")].splitlines()[1:]:
    m = re.match(r"^    tessavo-cli ([a-z]+)", line)
    if m:
        command = m.group(1)
        line = line[m.end():]
    elif not line.startswith("                "):
        command = None
    if command:
        offered = {SHORT.get(o, o) for o in re.findall(r"(?<![\w-])--?[a-z][a-z-]*", line)}
        if "CAMERAS" in line:
            offered |= CAMERAS
        synopsis.setdefault(command, set()).update(offered)
rows = subprocess.run([docs, "table"], capture_output=True, text=True, check=True).stdout.splitlines()
for row in rows:
    name, options, _ = row.split("\t")
    takes = set(options.split())
    if synopsis.get(name) != takes:
        failed = True
        print(f"the usage line of {name} differs from its row: offers {sorted(synopsis.get(name, set()) - takes)} "
              f"it does not take, leaves out {sorted(takes - synopsis.get(name, set()))}")
print("they agree" if not failed else "they do not agree")
sys.exit(1 if failed else 0)
