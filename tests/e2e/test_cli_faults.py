"""Every simulator fault against the command line's exit code, and no file
changed by a transfer that failed. The cases run side by side, each with its
own simulator and folder, because most of them wait out the link's deadlines."""
import concurrent.futures
import os
import shutil
import tempfile

import harness as h
from harness import check
from test_cli import cli, rd

# (fault, command, exit code): 11 no connection, 12 no acknowledge, 13 no data, 14 checksum, 15 data error.
CASES = [
    ("no-echo", "read", 11),
    ("no-echo", "write", 11),
    ("echo-no-answer", "read", 11),
    ("echo-no-answer", "version", 11),
    ("no-cr-after-e", "write", 12),
    ("no-cr-after-w", "write", 13),
    ("bad-read-checksum", "read", 14),
    ("bad-read-checksum", "write", 14),
    ("bad-version-checksum", "version", 14),
    ("no-final-cr", "read", 12),
    ("no-final-cr", "version", 12),
    ("verify-differs=5", "write", 15),
    ("no-cr-after-data", "write", 12),
    ("slow-store", "write", 12),
]


def one_case(case):
    fault, command, code = case
    folder = tempfile.mkdtemp(prefix="vantiro-e2e-fault-")
    cleanup = []
    try:
        h.write_settings(folder, S=1, I=1)
        sim = h.simulator(folder, cleanup, image=h.make_image(caps=[700], serial="12345"),
                          args=["--fault", fault])
        h.write_image(os.path.join(folder, "job.wri"), h.make_image(caps=[900], serial="00001"))
        h.write_image(os.path.join(folder, "out.wri"), h.make_image(caps=[5]))
        before = {n: rd(os.path.join(folder, n)) for n in ("vantiro.ini", "job.wri", "out.wri")}
        args = {"read": ["read", "-o", "out.wri"], "write": ["write", "--step", "job.wri"], "version": ["version"]}
        r = cli(folder, *args[command], "-p", sim.link, "--json")
        after = {n: rd(os.path.join(folder, n)) for n in before}
        problems = []
        if r.returncode != code:
            problems.append("exit %d, wanted %d (%r)" % (r.returncode, code, r.stderr[-200:]))
        if after != before:
            problems.append("a file changed")
        if command != "version" and r.stdout.count('"result":%d' % (code - 10)) != 1:
            problems.append("stdout %r" % r.stdout)
        made = set(h.files(folder)) - set(before) - {"pager.wri", "pagersim.log", "pager-link", "pager-control"}
        if made:
            problems.append("files made: %s" % sorted(made))
        return case, problems
    finally:
        for c in reversed(cleanup):
            c()
        shutil.rmtree(folder, ignore_errors=True)


def test_every_fault_gives_its_exit_code_and_changes_no_file(folder, cleanup):
    with concurrent.futures.ThreadPoolExecutor(max_workers=len(CASES)) as pool:
        results = list(pool.map(one_case, CASES))
    bad = ["%s %s: %s" % (c[0], c[1], "; ".join(p)) for c, p in results if p]
    check(not bad, "\n".join(bad))


if __name__ == "__main__":
    h.run([test_every_fault_gives_its_exit_code_and_changes_no_file])
