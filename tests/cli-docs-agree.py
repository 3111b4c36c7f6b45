"""Fails unless tessavo-cli's help, its manual page and the README name the
same commands, options and exit statuses.

    cli-docs-agree.py TESSAVO-CLI MANUAL-PAGE README
"""
import re
import subprocess
import sys

program, manual, readme = sys.argv[1], sys.argv[2], sys.argv[3]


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


def from_manual(text):
    lines = text.splitlines()
    parts = sections(lines, lambda l: l[4:].strip('"') if l.startswith(".SH ") else None)

    def terms(section):
        body = parts[section]
        return [body[i + 1] for i, l in enumerate(body) if l == ".TP" and i + 1 < len(body)]

    commands = {re.match(r"^\.BI? (\w+)", t).group(1) for t in terms("COMMANDS")}
    options = {o.replace("\\-", "-") for t in terms("OPTIONS")
               for o in re.findall(r"(?:\\-)+[a-z][a-z\\-]*", t.split('"')[0] + " " + " ".join(t.split('"')[2::2]))}
    statuses = {re.match(r"^\.B (\d+)$", t).group(1) for t in terms("EXIT STATUS")}
    return commands, options, statuses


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
    "the manual page": from_manual(open(manual, encoding="utf-8").read()),
    "the README": from_readme(open(readme, encoding="utf-8").read(), helped[0]),
}
failed = False
for index, what in enumerate(["commands", "options", "exit statuses"]):
    reference = named["the help"][index]
    print(f"{what} in the help: {' '.join(sorted(reference))}")
    for source, found in named.items():
        if found[index] != reference:
            failed = True
            print(f"  {source} differs: lacks {sorted(reference - found[index])}, "
                  f"adds {sorted(found[index] - reference)}")
print("the three agree" if not failed else "they do not agree")
sys.exit(1 if failed else 0)
