"""vantiro calibrate against simulated pagers that need time after each byte:
the value found is never below what the pager needs, a pager that takes
nothing faster than the start leaves $D as it was, and whatever happens the
pager ends with its own image, or is named with the record row that holds it.
The cases run side by side, each with its own simulators and folder."""
import concurrent.futures
import json
import os
import re
import shutil
import signal
import subprocess
import tempfile
import time

import harness as h
from harness import check
from test_cli import VANTIRO, rd

LONG = 240


def calibrate(folder, *args, trace=None):
    e = dict(os.environ)
    e.pop("VANTIRO_TRACE", None)
    if trace:
        e["VANTIRO_TRACE"] = trace
    return subprocess.run([VANTIRO, "calibrate"] + list(args), cwd=folder, env=e, capture_output=True, text=True,
                          stdin=subprocess.DEVNULL, timeout=LONG)


def found(stdout):
    m = re.search(r"^\$D:(\d+)$", stdout, re.M)
    return int(m.group(1)) if m else None


def records(folder):
    r = subprocess.run([VANTIRO, "record", "list", "--json"], cwd=folder, capture_output=True, text=True, timeout=30)
    return json.loads(r.stdout) if r.returncode == 0 else []


IMAGE = h.make_image(caps=[1234], serial="00077")


def in_folder(fn):
    def run(*args):
        folder = tempfile.mkdtemp(prefix="vantiro-e2e-cal-")
        cleanup = []
        try:
            return fn(folder, cleanup, *args)
        except Exception as e:  # one case's failure is reported with the others
            return ["%s: %s" % (type(e).__name__, e)]
        finally:
            for c in reversed(cleanup):
                c()
            shutil.rmtree(folder, ignore_errors=True)
    return run


@in_folder
def gap_case(folder, cleanup, gap, start, cycles):
    """The value found is at or above the pager's gap, and --save stores it."""
    h.write_settings(folder, D=start)
    sim = h.simulator(folder, cleanup, image=IMAGE, args=["--min-gap", str(gap)])
    r = calibrate(folder, "-p", sim.link, "--cycles", str(cycles), "--save")
    problems = []
    value = found(r.stdout)
    if r.returncode != 0 or value is None:
        return ["gap %d: exit %d, stdout %r, stderr %r" % (gap, r.returncode, r.stdout, r.stderr[-300:])]
    if value < gap:
        problems.append("gap %d: $D:%d is below it" % (gap, value))
    if value > start:
        problems.append("gap %d: $D:%d above the start %d" % (gap, value, start))
    if ("$D:%d\n" % value).encode() not in rd(os.path.join(folder, "vantiro.ini")):
        problems.append("gap %d: --save did not store $D:%d" % (gap, value))
    if sim.eeprom_bytes() != IMAGE:
        problems.append("gap %d: the pager does not hold its own image" % gap)
    ops = [(x["operation"], x["result"]) for x in records(folder)]
    if ops != [("read", 6), ("calibrate", 7)]:
        problems.append("gap %d: record rows %r" % (gap, ops))
    if not re.search(r"^pacing +cycles passed +cycle ms$", r.stdout, re.M):
        problems.append("gap %d: no table in %r" % (gap, r.stdout))
    return problems


@in_folder
def nothing_faster(folder, cleanup):
    """At $D:12 the pauses leave 14.3 ms between bytes, at 11 (pauses of 5 ms)
    12.3 ms: a pager that needs 13.5 ms takes nothing below the start."""
    ini = h.write_settings(folder, D=12)
    sim = h.simulator(folder, cleanup, image=IMAGE, args=["--min-gap", "13.5"])
    r = calibrate(folder, "-p", sim.link, "--cycles", "1", "--save")
    problems = []
    if r.returncode != 0 or found(r.stdout) != 12:
        problems.append("nothing faster: exit %d, stdout %r, stderr %r" % (r.returncode, r.stdout, r.stderr[-300:]))
    if rd(os.path.join(folder, "vantiro.ini")) != ini:
        problems.append("nothing faster: the settings file changed")
    if sim.eeprom_bytes() != IMAGE:
        problems.append("nothing faster: the pager does not hold its own image")
    if "failed" not in r.stdout:
        problems.append("nothing faster: no failed candidate in %r" % r.stdout)
    return problems


@in_folder
def two_cradles(folder, cleanup):
    """Two ports side by side: the worst pager's figure counts."""
    h.write_settings(folder, D=8)
    fast = h.Sim(folder, args=["--min-gap", "0"], link="fast-link", eeprom="fast.wri")
    slow = h.Sim(folder, args=["--min-gap", "5"], link="slow-link", eeprom="slow.wri")
    slow.control, slow.log = os.path.join(folder, "slow-control"), os.path.join(folder, "slow.log")
    for s in (fast, slow):
        h.write_image(s.eeprom, IMAGE)
        cleanup.append(s.stop)
        s.start()
    r = calibrate(folder, "-p", fast.link, "-p", slow.link, "--cycles", "2")
    value = found(r.stdout)
    problems = []
    if r.returncode != 0 or value is None or value < 5:
        problems.append("two cradles: exit %d, stdout %r, stderr %r" % (r.returncode, r.stdout, r.stderr[-300:]))
    for s in (fast, slow):
        if not re.search("^%s: pacing" % re.escape(s.link), r.stdout, re.M):
            problems.append("two cradles: no table for %s" % s.link)
    if sorted(x["operation"] for x in records(folder)) != ["calibrate", "calibrate", "read", "read"]:
        problems.append("two cradles: record %r" % records(folder))
    return problems


@in_folder
def traced(folder, cleanup):
    """VANTIRO_TRACE traces calibrate's line as it traces every headless command's, both cradles' too."""
    h.write_settings(folder, D=4)
    one = h.Sim(folder, args=["--min-gap", "0"], link="one-link", eeprom="one.wri")
    two = h.Sim(folder, args=["--min-gap", "0"], link="two-link", eeprom="two.wri")
    two.control, two.log = os.path.join(folder, "two-control"), os.path.join(folder, "two.log")
    for s in (one, two):
        h.write_image(s.eeprom, IMAGE)
        cleanup.append(s.stop)
        s.start()
    trace = os.path.join(folder, "line.trace")
    r = calibrate(folder, "-p", one.link, "-p", two.link, "--cycles", "1", trace=trace)
    if r.returncode != 0:
        return ["traced: exit %d, stderr %r" % (r.returncode, r.stderr[-300:])]
    text = rd(trace).decode() if os.path.exists(trace) else ""
    problems = []
    for s in (one, two):
        if ("-- open %s " % s.link) not in text:
            problems.append("traced: no open of %s in the trace %r" % (s.link, text[:300]))
    if not re.search(r"^\d+\.\d{6} >> ", text, re.M) or "-- result 7" not in text:
        problems.append("traced: no bytes sent or no write's result in the trace %r" % text[:300])
    return problems


def start_calibrate(folder, *args):
    e = dict(os.environ)
    e.pop("VANTIRO_TRACE", None)
    return subprocess.Popen([VANTIRO, "calibrate"] + list(args), cwd=folder, env=e, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, text=True, stdin=subprocess.DEVNULL)


def wait_candidate(sim, n=1):
    """Until n stores of the search have happened (the first write back after the read)."""
    h.wait_for(lambda: sim.log_text().count("write data: stored") >= n, "%d stores" % n, timeout=60)


@in_folder
def interrupted(folder, cleanup):
    """Ctrl+C in the middle of a candidate: the pager is written back and verified, then 130."""
    h.write_settings(folder, D=10)
    sim = h.simulator(folder, cleanup, image=IMAGE)
    proc = start_calibrate(folder, "-p", sim.link)
    wait_candidate(sim, 2)
    mark = sim.mark()
    proc.send_signal(signal.SIGINT)
    out, err = proc.communicate(timeout=LONG)
    problems = []
    if proc.returncode != 130:
        problems.append("interrupted: exit %d, stderr %r" % (proc.returncode, err[-300:]))
    after = sim.log_text()[mark:]
    if "write data: stored" not in after or "read: CR" not in after.split("write data: stored")[-1]:
        problems.append("interrupted: no verified write after the interrupt")
    if sim.eeprom_bytes() != IMAGE:
        problems.append("interrupted: the pager does not hold its own image")
    if b"$D:10\n" not in rd(os.path.join(folder, "vantiro.ini")):
        problems.append("interrupted: $D changed")
    rows = records(folder)
    if not rows or rows[-1]["operation"] != "calibrate" or "restored" not in rows[-1]["text"]:
        problems.append("interrupted: record %r" % rows)
    return problems


@in_folder
def cable_pulled(folder, cleanup):
    """The cable goes during a candidate and stays out: the pager is named, with
    the record row whose image puts it back."""
    h.write_settings(folder, D=10)
    sim = h.simulator(folder, cleanup, image=IMAGE)
    proc = start_calibrate(folder, "-p", sim.link, "--cycles", "3")
    wait_candidate(sim, 1)
    sim.command("fault no-echo")
    out, err = proc.communicate(timeout=LONG)
    problems = []
    if proc.returncode != 11:
        problems.append("cable: exit %d, stdout %r" % (proc.returncode, out))
    rows = records(folder)
    backup = rows[0]["id"] if rows else None
    if "vantiro record image %s" % backup not in err:
        problems.append("cable: the record row is not named: %r" % err[-300:])
    r = subprocess.run([VANTIRO, "record", "image", str(backup)], cwd=folder, capture_output=True, timeout=30)
    if r.stdout != h.image_text(IMAGE):
        problems.append("cable: record image %s is not the pager's own image" % backup)
    if not rows or rows[-1]["operation"] != "calibrate" or "not restored" not in rows[-1]["text"]:
        problems.append("cable: record %r" % rows)
    return problems


@in_folder
def swapped(folder, cleanup):
    """The operator swaps the pager during the search: the new one is not given the first one's image, the
    search stops there with exit 6, and the record says why."""
    h.write_settings(folder, D=10)
    sim = h.simulator(folder, cleanup, image=IMAGE)
    proc = start_calibrate(folder, "-p", sim.link, "--cycles", "3")
    wait_candidate(sim, 1)
    sim.new_pager()
    out, err = proc.communicate(timeout=LONG)
    problems = []
    if proc.returncode != 6 or "not the one read at the start" not in err:
        problems.append("swapped: exit %d, stderr %r" % (proc.returncode, err[-300:]))
    if sim.eeprom_bytes() != [0xFF] * 128:
        problems.append("swapped: the new pager was written")
    rows = records(folder)
    if not rows or rows[-1]["operation"] != "calibrate" or "pager swapped" not in rows[-1]["text"]:
        problems.append("swapped: record %r" % rows[-1:])
    return problems


def test_calibration_finds_safe_pacings_and_always_restores(folder, cleanup):
    jobs = [(gap_case, (0, 6, 2)), (gap_case, (3, 8, 2)), (gap_case, (20, 30, 1)), (nothing_faster, ()),
            (two_cradles, ()), (traced, ()), (interrupted, ()), (cable_pulled, ()), (swapped, ())]
    with concurrent.futures.ThreadPoolExecutor(max_workers=len(jobs)) as pool:
        results = list(pool.map(lambda j: j[0](*j[1]), jobs))
    bad = [p for ps in results for p in ps]
    check(not bad, "\n".join(bad))


if __name__ == "__main__":
    h.run([test_calibration_finds_safe_pacings_and_always_restores])
