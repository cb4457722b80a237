"""Every simulator fault against the command line's exit code, and no file
changed by a transfer that failed. The cases run side by side, each with its
own simulator and folder, because most of them wait out the link's deadlines."""
import concurrent.futures
import json
import os
import shutil
import signal
import subprocess
import tempfile
import time

import harness as h
from harness import check
from test_cli import VANTIRO, cli, rd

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


def interrupted_at_connect(folder, sim):
    """write --step, interrupted as soon as it says it connects; returns (exit code, the rest of its stderr)."""
    proc = subprocess.Popen([VANTIRO, "write", "--step", "-p", sim.link, "job.wri", "--progress=json"], cwd=folder,
                            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    for line in proc.stderr:
        if json.loads(line)["phase"] == "connecting":
            break
    proc.send_signal(signal.SIGINT)
    rest = proc.stderr.read()
    return proc.wait(h.TIMEOUT), rest


def test_a_stop_at_connect_stops_there(folder, cleanup):
    h.write_settings(folder, S=1, I=1)
    blank = h.make_image(caps=[1])
    sim = h.simulator(folder, cleanup, image=blank)
    job = os.path.join(folder, "job.wri")
    h.write_image(job, h.make_image(caps=[900], serial="00001"))
    before = rd(job)

    # A pager that answers the connect at once still gets nothing but breaks.
    code, rest = interrupted_at_connect(folder, sim)
    check(code == 130, "exit %d: %r" % (code, rest[-300:]))
    check("finished" not in rest, "not carried on to a whole write: %r" % rest[-300:])
    check(sim.eeprom_bytes() == blank, "the pager is untouched")
    check(rd(job) == before, "the image file is unchanged")
    row = json.loads(cli(folder, "record", "list", "--json", "--last", "1").stdout)[0]
    check(row["operation"] == "write" and row["text"] == "interrupted", "the row says interrupted: %r" % row)

    # A line that echoes nothing: no further connect attempt after the stop, only the closing break.
    sim.command("fault no-echo")
    mark = sim.mark()
    code, rest = interrupted_at_connect(folder, sim)
    check(code == 130, "exit %d: %r" % (code, rest[-300:]))
    def breaks():
        return sum(1 for line in sim.log_text()[mark:].splitlines() if line.split()[1:] == ["break"])
    # The stop may come before the first attempt has begun (then only the closing break is sent),
    # or during it; either way no second attempt follows.
    h.wait_for(lambda: breaks() >= 1, "the closing break")
    time.sleep(0.3)
    check(breaks() in (1, 2), "at most one attempt's break and the closing one: %r" % sim.log_text()[mark:])
    check(sim.eeprom_bytes() == blank and rd(job) == before, "nothing changed")


if __name__ == "__main__":
    h.run([test_every_fault_gives_its_exit_code_and_changes_no_file, test_a_stop_at_connect_stops_there])
