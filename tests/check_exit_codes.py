#!/usr/bin/env python3
"""Fails when a table of the exit codes lists other codes than the one table.

job/exit_codes.h's kExitMeanings is the vocabulary; --help is made from it,
and the README's "Exit code" table and the manual's EXIT STATUS must list the
same codes (each a code or a range), no more and no fewer.

Usage: check_exit_codes.py SRC_DIR README MANUAL VANTIRO | check_exit_codes.py --self-test
"""
import re
import subprocess
import sys


def table_codes(header):
    """The (first, last) of each kExitMeanings entry, the enum's names resolved."""
    names = {}
    for name, value in re.findall(r"^\s*(kExit\w+)\s*=\s*([^,]+),", header, re.M):
        names[name] = value.strip()
    def value(expr):
        expr = expr.strip()
        m = re.fullmatch(r"(\w+)\s*\+\s*(\d+)", expr)
        if m:
            return value(m.group(1)) + int(m.group(2))
        if expr.isdigit():
            return int(expr)
        if expr in names:
            return value(names[expr])
        if expr == "platform::kInterruptedExit":
            return 130
        raise ValueError("unknown exit code %r" % expr)
    body = header[header.index("kExitMeanings[]"):]
    body = body[:body.index("};")]
    return [(value(a), value(b)) for a, b in re.findall(r"\{\s*([\w:+ ]+?),\s*([\w:+ ]+?),", body)]


def readme_codes(text):
    """The codes of the README's table under its "| Exit code | Meaning |" header."""
    at = text.index("| Exit code |")
    rows = []
    for line in text[at:].splitlines()[2:]:
        if not line.startswith("|"):
            break
        cell = line.split("|")[1].strip()
        m = re.fullmatch(r"(\d+)(?:\s*[–-]\s*(\d+))?", cell)
        if not m:
            raise ValueError("README: not an exit code: %r" % cell)
        rows.append((int(m.group(1)), int(m.group(2) or m.group(1))))
    return rows


def manual_codes(text):
    """The *N* (or *N*-*M*) entries of the manual's EXIT STATUS section."""
    section = text[text.index("# EXIT STATUS"):]
    section = section[:section.index("\n# ", 1)]
    return [(int(a), int(b or a)) for a, b in re.findall(r"^\*(\d+)\*(?:-\*(\d+)\*)?$", section, re.M)]


def help_codes(text):
    section = text[text.index("Exit codes:"):]
    return [(int(a), int(b or a)) for a, b in re.findall(r"^  (\d+)(?:\.\.(\d+))? ", section, re.M)]


def check(src, readme, manual, vantiro):
    with open(src + "/job/exit_codes.h") as f:
        want = table_codes(f.read())
    with open(readme) as f:
        got_readme = readme_codes(f.read())
    with open(manual) as f:
        got_manual = manual_codes(f.read())
    out = subprocess.run([vantiro, "--help"], capture_output=True, text=True, check=True).stdout
    errors = []
    for what, got in (("README", got_readme), ("manual", got_manual), ("--help", help_codes(out))):
        if got != want:
            errors.append("%s lists %s, the table %s" % (what, got, want))
    return errors


def self_test():
    header = ("enum Exit : int {\n  kExitOk = 0,\n  kExitTransfer = 10,\n  kExitInterrupted = platform::kInterruptedExit,\n};\n"
              "inline constexpr ExitMeaning kExitMeanings[] = {\n    {kExitOk, kExitOk, \"done\"},\n"
              "    {kExitTransfer + 1, kExitTransfer + 5, \"t\"},\n    {kExitInterrupted, kExitInterrupted, \"i\"},\n};\n")
    want = [(0, 0), (11, 15), (130, 130)]
    bad = []
    if table_codes(header) != want:
        bad.append("table: %r" % table_codes(header))
    readme = "| Exit code | Meaning |\n|---|---|\n| 0 | done |\n| 11–15 | t |\n| 130 | i |\n\nafter\n"
    if readme_codes(readme) != want:
        bad.append("README: %r" % readme_codes(readme))
    manual = "# EXIT STATUS\n\n*0*\n\tdone\n\n*11*-*15*\n\tt\n\n*130*\n\ti\n\n# NEXT\n*7*\n"
    if manual_codes(manual) != want:
        bad.append("manual: %r" % manual_codes(manual))
    if help_codes("Exit codes:\n  0       done\n  11..15  t\n          more\n  130     i\n") != want:
        bad.append("help")
    if manual_codes(manual.replace("*130*", "*129*")) == want:
        bad.append("a changed code went unseen")
    return bad


def main(argv):
    if argv[1:] == ["--self-test"]:
        errors = self_test()
    elif len(argv) == 5:
        errors = check(*argv[1:])
    else:
        print(__doc__.strip().splitlines()[-1], file=sys.stderr)
        return 2
    for e in errors:
        print(e, file=sys.stderr)
    return 1 if errors else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
