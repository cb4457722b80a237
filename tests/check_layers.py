#!/usr/bin/env python3
"""Fails when a file under src/ includes a layer above its own.

Layers, lowest first: platform, image, link, ui, capcode, editor, options,
record, job, control, then the front ends shell, cli and gang. A file may include its
own layer and lower ones; a front end includes no other front end; a main.cpp
may include anything. Layers that do not exist yet are simply not there.

The environment is read in one place: only an entry point (shell/main.cpp, or
a helper executable's NAME_main.cpp, which hands it down as a Context) calls
getenv, and nothing anywhere changes it (setenv, putenv, unsetenv,
clearenv): a child is told by its arguments.

A layer is a layer however it is spelled: "ui/alerts.h" and <ui/alerts.h>
are checked alike, and no include climbs out of its folder with "../" (that
would name a layer the check cannot see).

Usage: check_layers.py SRC_DIR | check_layers.py --self-test
"""
import os
import re
import sys
import tempfile

LAYERS = ["platform", "image", "link", "ui", "capcode", "editor", "options", "record", "job", "control"]
FRONT_ENDS = ["shell", "cli", "gang"]

INCLUDE = re.compile(r'^\s*#\s*include\s*(?:"([^"]+)"|<([^>]+)>)', re.M)
ENV_READ = re.compile(r'\b(?:secure_)?getenv\s*\(')
ENV_WRITE = re.compile(r'\b(?:setenv|putenv|unsetenv|clearenv)\s*\(')
COMMENT = re.compile(r'//[^\n]*|/\*.*?\*/', re.S)


def env_faults(rel, text):
    """A getenv outside the entry points, or any change to the environment."""
    code = COMMENT.sub("", text)
    found = []
    if ENV_WRITE.search(code):
        found.append((rel, "", "changes the environment: tell a child by its arguments instead"))
    entry = os.path.basename(rel) == "main.cpp" or rel.endswith("_main.cpp")
    if not entry and ENV_READ.search(code):
        found.append((rel, "", "reads the environment: only the entry point does, into the Context"))
    return found


def rank(layer):
    if layer in LAYERS:
        return LAYERS.index(layer)
    if layer in FRONT_ENDS:
        return len(LAYERS)
    return None


def faults(src):
    """Every (file, include, reason) that breaks the order, paths relative to src."""
    found = []
    for dirpath, _, names in os.walk(src):
        for name in sorted(names):
            if not name.endswith((".h", ".cpp")):
                continue
            path = os.path.join(dirpath, name)
            rel = os.path.relpath(path, src).replace(os.sep, "/")
            own = rel.split("/")[0]
            if rank(own) is None:
                found.append((rel, "", f"{own}/ is no known layer"))
                continue
            with open(path, encoding="utf-8", errors="replace") as f:
                text = f.read()
            found.extend(env_faults(rel, text))
            if name == "main.cpp":
                continue
            for quoted, angled in INCLUDE.findall(text):
                inc = quoted or angled
                if inc.startswith("../") or "/../" in inc:
                    found.append((rel, inc, "an include may not climb out of its folder with ../"))
                    continue
                if angled and "/" not in inc:
                    continue  # a system header such as <string>
                layer = inc.split("/")[0] if "/" in inc else own
                r = rank(layer)
                if r is None or layer == own:
                    continue  # a header of the file's own folder, or one from outside src/
                if r > rank(own):
                    found.append((rel, inc, f"{own} may not include {layer}, a higher layer"))
                elif own in FRONT_ENDS and layer in FRONT_ENDS:
                    found.append((rel, inc, f"front end {own} may not include front end {layer}"))
    return found


def check(src):
    return [f"{f}: #include {inc}: {why}" if inc else f"{f}: {why}" for f, inc, why in faults(src)]


def self_test():
    """The check must catch each kind of fault and pass a clean tree."""
    cases = {
        "clean": ({"ui/a.cpp": '#include "platform/x.h"\n#include "ui/b.h"\n',
                   "shell/main.cpp": '#include "gang/g.h"\n',
                   "gang/g.cpp": '#include "record/r.h"\n'}, 0),
        "upward": ({"link/a.cpp": '#include "ui/alerts.h"\n'}, 1),
        "front end to front end": ({"cli/c.cpp": '#include "shell/station.h"\n'}, 1),
        "unknown folder": ({"misc/m.cpp": "\n"}, 1),
        "record above options": ({"options/o.cpp": '#include "record/r.h"\n'}, 1),
        "angled upward": ({"link/a.cpp": '#include <ui/alerts.h>\n'}, 1),
        "angled system headers": ({"link/a.cpp": '#include <string>\n#include <nlohmann/json.hpp>\n'}, 0),
        "climbing out": ({"link/a.cpp": '#include "../ui/alerts.h"\n'}, 1),
        "climbing out angled": ({"link/a.cpp": '#include <link/../ui/alerts.h>\n'}, 1),
        "job above record": ({"record/r.cpp": '#include "job/job.h"\n'}, 1),
        "front end to job": ({"cli/c.cpp": '#include "job/job.h"\n', "job/j.cpp": '#include "record/r.h"\n'}, 0),
        "job to front end": ({"job/j.cpp": '#include <cli/commands.h>\n'}, 1),
        "getenv at the entry point": ({"shell/main.cpp": 'auto c = std::getenv("X");\n'}, 0),
        "getenv below it": ({"record/r.cpp": 'const char* g = std::getenv("VANTIRO_GUARD");\n'}, 1),
        "getenv in a front end": ({"cli/c.cpp": 'getenv ("X");\n'}, 1),
        "setenv anywhere": ({"gang/g.cpp": 'setenv("VANTIRO_OPERATOR", n, 1);\n'}, 1),
        "setenv at the entry point": ({"shell/main.cpp": 'unsetenv("X");\n'}, 1),
        "getenv in a helper's main": ({"cli/serve_main.cpp": 'getenv("X");\n'}, 0),
        "a comment naming getenv": ({"job/j.cpp": '// no getenv() here\n'}, 0),
    }
    bad = []
    for what, (files, want) in cases.items():
        with tempfile.TemporaryDirectory() as root:
            for rel, text in files.items():
                os.makedirs(os.path.dirname(os.path.join(root, rel)), exist_ok=True)
                with open(os.path.join(root, rel), "w") as f:
                    f.write(text)
            got = len(check(root))
            if got != want:
                bad.append(f"{what}: {got} faults, expected {want}")
    return bad


def main(argv):
    if argv[1:] == ["--self-test"]:
        errors = self_test()
    elif len(argv) == 2:
        errors = check(argv[1])
    else:
        print(__doc__.strip().splitlines()[-1], file=sys.stderr)
        return 2
    for e in errors:
        print(e, file=sys.stderr)
    return 1 if errors else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
