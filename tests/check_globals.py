#!/usr/bin/env python3
"""Fails when the libraries' mutable state and src/README.md disagree.

The libraries are the core one and each helper executable's own.
Every object the compiler put in a writable section (.bss, .data and their
variants, but not .data.rel.ro) is a module global, a file's hidden state or
a static local that keeps a value between calls. Each must be named in
backticks in the first column of one of src/README.md's tables, as
`layer::name` without "vantiro::" and "(anonymous namespace)::", and a static
local as `layer::function()::name`. A name in that column that no longer
exists fails too, so the table cannot drift either way. A table with a
"Why it is state" column needs a reason in it on every row.

Compiler and library artefacts (guard variables, type information, the
iostream initialiser, third-party headers' own statics) are not ours.

Usage: check_globals.py OBJDUMP LIBRARY... README | check_globals.py --self-test
"""
import re
import subprocess
import sys

# addr, flags (7 columns), section, size, demangled name
SYMBOL = re.compile(r"^[0-9a-f]+ (.{7}) (\S+)\t[0-9a-f]+ +(.*)$")
MEMBER = re.compile(r"^(\S+\.o):\s+file format")
NOT_OURS = ("guard variable for ", "typeinfo ", "vtable for ", "std::__ioinit", "CLI::",
            "nlohmann::", "DW.ref.")
TICKED = re.compile(r"`([^`]+)`")


def writable(section):
    if section.startswith(".data.rel.ro"):
        return False
    return section == ".bss" or section == ".data" or section.startswith((".bss.", ".data."))


def strip_args(name):
    """f(std::string*)::x -> f()::x, whatever the nesting."""
    out, depth = [], 0
    for ch in name:
        if ch == "(":
            if depth == 0:
                out.append("(")
            depth += 1
        elif ch == ")":
            depth -= 1
            if depth == 0:
                out.append(")")
        elif depth == 0:
            out.append(ch)
    return "".join(out)


def key(demangled):
    name = demangled.replace("(anonymous namespace)::", "").replace("[abi:cxx11]", "")
    if name.startswith("vantiro::"):
        name = name[len("vantiro::"):]
    return strip_args(name)


def state_symbols(listing):
    """{key: object file} of every writable object of ours in an `objdump -t -C` listing."""
    found, member = {}, "?"
    for line in listing.splitlines():
        m = MEMBER.match(line)
        if m:
            member = m.group(1)
            continue
        m = SYMBOL.match(line)
        if not m:
            continue
        flags, section, name = m.groups()
        if "O" not in flags or not writable(section) or name.startswith(NOT_OURS):
            continue
        if not name.startswith("vantiro::"):
            continue
        found.setdefault(key(name), member)
    return found


WHY = "Why it is state"


def documented(readme, unexplained=None):
    """Every backticked name in the first column of README's tables.

    Rows of a table whose header has a WHY column but that column empty are
    appended to unexplained, when given."""
    names, why_at, previous = set(), None, ""
    for line in readme.splitlines():
        if not line.startswith("|"):
            why_at = None
            previous = line
            continue
        cells = [c.strip() for c in line.split("|")[1:-1]]
        if line.startswith("|---"):
            continue
        if not previous.startswith("|"):  # a table's header row
            why_at = cells.index(WHY) if WHY in cells else None
            previous = line
            continue
        previous = line
        for tick in TICKED.findall(cells[0] if cells else ""):
            if "::" in tick:
                names.add(re.sub(r"(\[[^\]]*\])+$", "", tick.strip()))  # `data_wri[512]` names data_wri
        if why_at is not None and unexplained is not None and (len(cells) <= why_at or not cells[why_at]):
            unexplained.append(cells[0] if cells else line)
    return names


def compare(symbols, names, unexplained=()):
    errors = [f"src/README.md says not why {row} is state" for row in unexplained]
    for k in sorted(symbols):
        if k not in names:
            errors.append(f"{symbols[k]}: `{k}` is mutable state missing from src/README.md")
    for n in sorted(names - set(symbols)):
        errors.append(f"src/README.md names `{n}`, which is no mutable state of the library")
    return errors


def check(objdump, libraries, readme_path):
    symbols = {}
    for library in libraries:
        listing = subprocess.run([objdump, "-t", "-C", library], check=True, capture_output=True,
                                 text=True).stdout
        found = state_symbols(listing)
        if library == libraries[0] and not found:
            return [f"{library}: no state found at all; is this the core library?"]
        for k, member in found.items():
            symbols.setdefault(k, member)
    with open(readme_path, encoding="utf-8") as f:
        readme = f.read()
    unexplained = []
    names = documented(readme, unexplained)
    return compare(symbols, names, unexplained)


def self_test():
    listing = "\n".join([
        "a.cpp.o:     file format elf64-x86-64",
        "0000000000000000 g     O .bss\t0000000000000004 vantiro::link::error",
        "0000000000000000 l     O .bss\t0000000000000008 vantiro::cli::(anonymous namespace)::shown",
        "0000000000000000 l     O .data\t0000000000000008 vantiro::settings::rules",
        "0000000000000000 l     O .bss\t0000000000000008 vantiro::p::(anonymous namespace)::"
        "load(std::string*, int (*)(int))::handle",
        "0000000000000000 g     O .bss\t0000000000000020 vantiro::shell::note[abi:cxx11]",
        "0000000000000000 l     O .data.rel.ro\t0000000000000008 vantiro::cli::kTable",
        "0000000000000000 l     O .rodata\t0000000000000008 vantiro::cli::kText",
        "0000000000000000 l     O .bss\t0000000000000008 guard variable for vantiro::x()::y",
        "0000000000000000 l     O .bss\t0000000000000001 std::__ioinit",
        "0000000000000000 g     F .text\t0000000000000010 vantiro::link::reset()",
    ])
    symbols = state_symbols(listing)
    want = {"link::error", "cli::shown", "settings::rules", "p::load()::handle", "shell::note"}
    bad = []
    if set(symbols) != want:
        bad.append(f"symbols: got {sorted(symbols)}, expected {sorted(want)}")
    table = ("| Global | Owner |\n|---|---|\n| `link::error` | x |\n| `cli::shown`, `settings::rules[6][2]` | y |\n"
             "| `p::load()::handle` and `shell::note` | z |\n")
    cases = {
        "all named": (table, 0),
        "one missing": (table.replace("`cli::shown`, ", ""), 1),
        "named only outside the first column": (table.replace("| `link::error` | x |", "| x | `link::error` |"), 1),
        "a stale name": (table + "| `link::gone` | w |\n", 1),
    }
    why = ("| Global | Why it is state |\n|---|---|\n| `link::error` | x |\n| `cli::shown`, `settings::rules` | y |\n"
           "| `p::load()::handle` and `shell::note` | z |\n")
    cases["all with a reason"] = (why, 0)
    cases["one without a reason"] = (why.replace("| y |", "|  |"), 1)
    cases["a reason in another table's second column is not asked for"] = (table.replace("| x |", "|  |"), 0)
    for what, (readme, n) in cases.items():
        unexplained = []
        names = documented(readme, unexplained)
        got = len(compare(symbols, names, unexplained))
        if got != n:
            bad.append(f"{what}: {got} faults, expected {n}")
    return bad


def main(argv):
    if argv[1:] == ["--self-test"]:
        errors = self_test()
    elif len(argv) >= 4:
        errors = check(argv[1], argv[2:-1], argv[-1])
    else:
        print(__doc__.strip().splitlines()[-1], file=sys.stderr)
        return 2
    for e in errors:
        print(e, file=sys.stderr)
    return 1 if errors else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
