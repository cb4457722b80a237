"""Order runs end to end, headless and in the gang, on SQLite and on a PostgreSQL database of
the run's throwaway server (VANTIRO_TEST_PG): two stations share one order of
10 over a range of 12 serial numbers and stop together at 10 PASS rows; a
changed image is refused; a hook that sleeps past its deadline does not hold
the run up, and the row a hook gets is the row record list shows."""
import json
import os
import sqlite3
import subprocess
import time

import harness as h
from harness import check
from test_orders import cli, store_targets

FAST = ["--char-us", "0", "--store-ms", "0"]
GOLDEN = os.path.join(os.path.dirname(os.path.abspath(__file__)), "golden")


def first_image(serial="00001", c0=1000):
    return h.make_image(caps=[c0, c0 + 1], turnon=["LINE 7"], serial=serial, on=(0, 1))


def listed(folder, env):
    r = cli(folder, "record", "list", "--json", env=env)
    return json.loads(r.stdout) if r.returncode == 0 else []


def test_two_stations_stop_together(folder, cleanup):
    for store, target in store_targets(folder, cleanup):
        base = os.path.join(folder, store)
        os.makedirs(base)
        h.write_settings(base, D=0, S=1, I=1)
        h.write_image(os.path.join(base, "line.wri"), first_image())
        env = {"VANTIRO_RECORD": target, "VANTIRO_OPERATOR": "  Ann  "}
        sims = []
        for k in "ab":
            s = h.Sim(base, eeprom=k + ".wri", link="link-" + k, args=FAST)
            s.control, s.log = os.path.join(base, "control-" + k), os.path.join(base, k + ".log")
            cleanup.append(s.stop)
            sims.append(s.start())
        # The hook keeps each row it is given, beside the hook's own stdin.
        keep = os.path.join(base, "hooked")
        os.makedirs(keep)
        hook = json.dumps(["sh", "-c", 'cat > "%s/$VANTIRO_ID.json"' % keep])
        r = cli(base, "order", "create", "A1", "--image", "line.wri", "--serials", "00001-00012", "--quantity", "10",
                "--hook-pass", hook, env=env)
        check(r.returncode == 0, "%s: create: %r" % (store, r.stderr))
        # Two stations side by side, each in a loop of its own, both ending at the order's end.
        procs = []
        for k, s in zip("ab", sims):
            e = dict(os.environ, **env, VANTIRO_STATION="st-" + k, SWAP=s.swap_sh())
            e.pop("VANTIRO_TRACE", None)
            # A new pager in each station's cradle before each write: one left there is written once only.
            procs.append(subprocess.Popen(["sh", "-c", 'for i in $(seq 1 20); do eval "$SWAP"; "$@" && continue; echo "rc=$?" >&2; break; done',
                                           "sh", os.path.abspath(h.VANTIRO), "write", "--step", "--order", "A1", "-q",
                                           "-p", s.link], cwd=base, env=e, stdin=subprocess.DEVNULL,
                                          stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True))
        errs = [p.communicate(timeout=120)[1] for p in procs]
        for k, err in zip("ab", errs):
            check("rc=5" in err and "order A1 complete: 10 of 10" in err, "%s: station %s ends at 5: %r" % (store, k, err))
        rows = listed(base, env)
        passes = [x for x in rows if x["result"] == 7]
        check(len(passes) == 10 and len({x["serial_no"] for x in passes}) == 10, "%s: ten PASS rows: %r" %
              (store, [x["serial_no"] for x in passes]))
        check(all("00001" <= x["serial_no"] <= "00012" for x in passes), "%s: inside the range" % store)
        check({x["station"] for x in passes} == {"st-a", "st-b"}, "%s: both stations wrote" % store)
        sha = json.load(open(os.path.join(base, "A1.order")))["image"]["sha256"]
        for x in passes:
            check(x["order"] == "A1" and x["operator"] == "Ann" and x["job_sha256"] == sha, "%s: run columns %r" % (store, x))
            check(all(isinstance(x["phase_ms"][k], int) for k in ("connect", "prepare", "data", "store", "verify")),
                  "%s: phase times %r" % (store, x["phase_ms"]))
            check(x["hook_status"] == 0, "%s: hook kept: %r" % (store, x))
            got = json.load(open(os.path.join(keep, "%d.json" % x["id"])))
            same = {k: v for k, v in x.items() if k not in ("hook_status", "hook_text")}
            check({k: v for k, v in got.items() if k not in ("hook_status", "hook_text")} == same,
                  "%s: the hook's row is the listed row: %r" % (store, got))
        # The label of the order's first pager, as its golden file has it (the date is the row's).
        first = [x for x in passes if x["serial_no"] == "00001"][0]
        r = cli(base, "label", str(first["id"]), "--zpl", env=env)
        golden = open(os.path.join(GOLDEN, "label_A1_00001.zpl")).read().replace("@DATE@", first["at"][:10])
        check(r.returncode == 0 and r.stdout == golden, "%s: the label: %r" % (store, r.stdout))
        r = cli(base, "order", "status", "A1", "--json", env=env)
        st = json.loads(r.stdout)
        check(st["done"] == 10 and st["remaining"] == 0 and st["state"] == "complete", "%s: status %r" % (store, st))
        r = cli(base, "record", "summary", "--order", "A1", "--json", env=env)
        sm = json.loads(r.stdout) if r.returncode == 0 else {}
        check(sm.get("total", {}).get("pass") == 10 and sm.get("orders") == [
            {"order": "A1", "serials": 10, "first_pass": 10, "first_pass_yield_pct": 100.0}],
              "%s: summary --order: %r %r" % (store, r.stdout[:300], r.stderr))
        r = cli(base, "record", "summary", "--operator", "Ann", env=env)
        check(r.returncode == 0 and "order A1" in r.stdout and "first pass 10 of 10 serials, 100.0%" in r.stdout,
              "%s: summary --operator as text: %r" % (store, r.stdout))
        r = cli(base, "record", "summary", "--operator", "Nobody", "--json", env=env)
        check(r.returncode == 0 and json.loads(r.stdout)["total"]["pass"] == 0, "%s: summary --operator" % store)


def test_changed_image_slow_hook_and_close(folder, cleanup):
    for store, target in store_targets(folder, cleanup):
        changed_image_slow_hook_and_close(os.path.join(folder, store), target, cleanup)


def changed_image_slow_hook_and_close(folder, target, cleanup):
    os.makedirs(folder)
    h.write_settings(folder, D=0, S=1, I=1)
    h.write_image(os.path.join(folder, "line.wri"), first_image())
    sim = h.simulator(folder, cleanup, image=first_image(), args=FAST)
    env = {"VANTIRO_RECORD": target}
    r = cli(folder, "order", "create", "A1", "--image", "line.wri", "--quantity", "5",
            "--hook-pass", '["sleep", "30"]', env=env)
    check(r.returncode == 0, "create: %r" % r.stderr)
    t0 = time.time()
    r = cli(folder, "write", "--step", "--order", "A1", "-q", "-p", sim.link, env=env)
    took = time.time() - t0
    check(r.returncode == 0 and "hook: timeout after 10 s" in r.stderr, "a slow hook: %d %r" % (r.returncode, r.stderr))
    check(took < 25, "the hook held the pager up no longer than its deadline: %.1f s" % took)
    row = listed(folder, env)[-1]
    check(row["result"] == 7 and row["hook_status"] == -1 and "timeout" in row["hook_text"], "the row keeps it: %r" % row)
    # Another -d is refused only for a locked order; a changed image always.
    img = first_image()
    img[30] ^= 1
    h.write_image(os.path.join(folder, "line.wri"), img)
    r = cli(folder, "write", "--step", "--order", "A1", "-q", "-p", sim.link, env=env)
    check(r.returncode == 2 and "line.wri: image changed" in r.stderr, "a changed image: %d %r" % (r.returncode, r.stderr))
    check(len(listed(folder, env)) == 1, "nothing sent for it")
    h.write_image(os.path.join(folder, "line.wri"), first_image())
    r = cli(folder, "order", "close", "A1", env=env)
    check(r.returncode == 0, "close")
    r = cli(folder, "write", "--step", "--order", "A1", "-q", "-p", sim.link, env=env)
    check(r.returncode == 5 and "order A1 closed: 1 of 5" in r.stderr, "closed: %d %r" % (r.returncode, r.stderr))


def test_an_orders_own_record_takes_its_live_rows_too(folder, cleanup):
    """An order created with VANTIRO_RECORD=line.db keeps its rows there when run without it, and so
    its live row, which `serve --record line.db` shows as the port's tile; nothing goes to vantiro.db."""
    h.write_settings(folder, D=0, S=1, I=1)
    h.write_image(os.path.join(folder, "line.wri"), first_image())
    sim = h.simulator(folder, cleanup, image=first_image(), args=FAST)
    r = cli(folder, "order", "create", "A1", "--image", "line.wri", "--quantity", "5",
            env={"VANTIRO_RECORD": "line.db"})
    check(r.returncode == 0, "create: %r" % r.stderr)
    r = cli(folder, "write", "--step", "--order", "A1", "-q", "-p", sim.link)
    check(r.returncode == 0, "the run: %d %r" % (r.returncode, r.stderr))
    db = sqlite3.connect(os.path.join(folder, "line.db"))
    try:
        rows = db.execute("SELECT operation, result FROM records").fetchall()
        live = db.execute("SELECT order_no, state FROM live").fetchall()
    finally:
        db.close()
    check(rows == [("write", 7)], "the order's rows in line.db: %r" % rows)
    check([x[0] for x in live] == ["A1"], "the order's live row in line.db: %r" % live)
    check(not os.path.exists(os.path.join(folder, "vantiro.db")), "nothing in the default record")


def test_locked_order_keeps_its_settings(folder, cleanup):
    h.write_settings(folder, D=0, S=1, I=1)
    h.write_image(os.path.join(folder, "line.wri"), first_image(serial="00020"))
    sim = h.simulator(folder, cleanup, image=first_image(), args=FAST)
    env = {"VANTIRO_RECORD": os.path.join(folder, "line.db"), "VANTIRO_PIN": "4711"}
    r = cli(folder, "order", "create", "L1", "--image", "line.wri", "--serials", "00020-00021", "--lock", env=env)
    check(r.returncode == 0, "create: %r" % r.stderr)
    r = cli(folder, "write", "--step", "--order", "L1", "-q", "-d", "5", "-p", sim.link, env=env)
    check(r.returncode == 2 and "locked" in r.stderr, "-d on a locked order: %d %r" % (r.returncode, r.stderr))
    # The settings file changed after the order: the order's settings still count.
    h.write_settings(folder, D=0, S=0, I=0)
    codes = []
    for _ in range(4):
        sim.new_pager()
        r = cli(folder, "write", "--step", "--order", "L1", "-q", "-p", sim.link, env=env)
        codes.append(r.returncode)
        if r.returncode:
            break
    check(codes == [0, 0, 5] and "order L1 complete: 2 of 2" in r.stderr, "two pagers, then the end: %r %r" %
          (codes, r.stderr))
    serials = sorted(x["serial_no"] for x in listed(folder, env) if x["result"] == 7)
    check(serials == ["00020", "00021"], "stepped by the order's $S: %r" % serials)


def test_gang_runs_an_order_and_asks_its_operator(folder, cleanup):
    h.write_settings(folder, D=0, S=1, I=1)
    h.write_image(os.path.join(folder, "line.wri"), first_image(serial="00050"))
    r = cli(folder, "order", "create", "G1", "--image", "line.wri", "--serials", "00050-00060", "--quantity", "3")
    check(r.returncode == 0, "create: %r" % r.stderr)
    ports = []
    for i in range(2):
        sub = os.path.join(folder, "sim%d" % (i + 1))
        os.mkdir(sub)
        ports.append(h.simulator(sub, cleanup, image=[0xFF] * 128, args=FAST))
    args = ["gang", "--order", "G1"]
    for s in ports:
        args += ["-p", s.link]
    st = h.station(folder, cleanup, args=args).start()
    # A barcode scanner in keyboard mode types the name and Enter.
    st.wait_text("Operator:")
    st.type("Bob")
    st.keys("Enter")
    st.wait_text("Device", 4, 5)
    st.keys("Space")
    st.wait_text("PASS 2", 22)
    for sim in ports:  # the operator swaps both pagers: a passed port leaves the same pager alone
        sim.new_pager()
    st.keys("Space")
    # The port that found the order's end stops at once; the other's pager finishes.
    st.wait_text("order G1 complete: 3 of 3")
    st.wait_text("PASS 3", 22)
    r = cli(folder, "record", "list", "--json")
    rows = json.loads(r.stdout)
    passes = [x for x in rows if x["result"] == 7]
    check(len(passes) == 3 and {x["operator"] for x in passes} == {"Bob"} and {x["order"] for x in passes} == {"G1"},
          "three PASS rows of G1 by Bob: %r" % [(x["serial_no"], x["operator"], x["order"]) for x in rows])
    check(sorted(x["serial_no"] for x in passes) == ["00050", "00051", "00052"], "the order's first serials")
    check(cli(folder, "write", "--step", "--order", "G1", "-q", "-p", ports[0].link).returncode == 5,
          "complete for every station")


if __name__ == "__main__":
    h.run([test_two_stations_stop_together, test_changed_image_slow_hook_and_close,
           test_an_orders_own_record_takes_its_live_rows_too, test_locked_order_keeps_its_settings,
           test_gang_runs_an_order_and_asks_its_operator])
