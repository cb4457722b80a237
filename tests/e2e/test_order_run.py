"""Order runs end to end, headless and in the gang, on SQLite and on a PostgreSQL database of
the run's throwaway server (VANTIRO_TEST_PG): two stations share one order of
10 over a range of 12 serial numbers and stop together at 10 PASS rows; a
changed image is refused; a hook that sleeps past its deadline does not hold
the run up, and the row a hook gets is the row record list shows."""
import json
import os
import random
import shutil
import sqlite3
import subprocess
import threading
import time

import harness as h
from harness import check
from test_orders import cli, psql, station_hooks, stored_json, store_targets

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
        station_hooks(base, keep=["sh", "-c", 'cat > "%s/$VANTIRO_ID.json"' % keep])
        r = cli(base, "order", "create", "A1", "--image", "line.wri", "--serials", "00001-00012", "--quantity", "10",
                "--hook-pass", "keep", env=env)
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
            # The station that finds the last pager in flight on the other ends too, counting PASS rows only.
            check("rc=5" in err and ("order A1 complete: 10 of 10" in err or
                                     "order A1: 9 of 10 done, 1 in flight on other stations" in err),
                  "%s: station %s ends at 5: %r" % (store, k, err))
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
    station_hooks(folder, slow=["sleep", "30"])
    r = cli(folder, "order", "create", "A1", "--image", "line.wri", "--quantity", "5",
            "--hook-pass", "slow", env=env)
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
    env = dict(h.supervisor_key(folder), VANTIRO_RECORD=os.path.join(folder, "line.db"), VANTIRO_PIN="4711")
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
    # The port whose pager the order no longer needs stops at once, counting PASS rows only; the other's
    # pager finishes.
    st.wait_text("order G1: 2 of 3 done, 1 in flight on other stations")
    st.wait_text("PASS 3", 22)
    r = cli(folder, "record", "list", "--json")
    rows = json.loads(r.stdout)
    passes = [x for x in rows if x["result"] == 7]
    check(len(passes) == 3 and {x["operator"] for x in passes} == {"Bob"} and {x["order"] for x in passes} == {"G1"},
          "three PASS rows of G1 by Bob: %r" % [(x["serial_no"], x["operator"], x["order"]) for x in rows])
    check(sorted(x["serial_no"] for x in passes) == ["00050", "00051", "00052"], "the order's first serials")
    check(cli(folder, "write", "--step", "--order", "G1", "-q", "-p", ports[0].link).returncode == 5,
          "complete for every station")


def run_chaos_station(base, env, sim, rng, kills, ends):
    """One station's loop: a new pager, one write of the order, and now and then a kill inside its data block,
    until the run ends (exit 5). Kills and the end's text go into kills and ends."""
    for _ in range(200):
        sim.new_pager()
        # The pacing makes the block last some 400 ms, so a kill at one of its first 100 bytes lands inside it.
        kill_at = rng.randint(1, 100) if rng.random() < 0.15 else 0
        p = subprocess.Popen([h.VANTIRO, "write", "--step", "--order", "C1", "-d", "3", "-p", sim.link,
                              "--progress=json"], cwd=base, env=env, stdin=subprocess.DEVNULL,
                             stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
        killed = False
        err = []
        for line in p.stderr:
            err.append(line)
            if kill_at and line.startswith("{"):
                ev = json.loads(line)
                if ev.get("phase") == "writing" and 0 < ev.get("done", 0) and ev["done"] >= kill_at:
                    p.kill()
                    killed = True
                    break
        err.append(p.stderr.read())
        rc = p.wait()
        if killed:
            kills.append(sim.link)
            continue
        if rc == 5:
            ends.append("".join(err))
            return
        check(rc == 0, "a write of the order: %d %r" % (rc, "".join(err)[-300:]))
    check(False, "a station never reached the order's end")


def test_stations_killed_inside_their_blocks_leave_exactly_the_quantity(folder, cleanup):
    """Four stations run an order of 100, and now and then one is killed inside its data block: each such
    pager becomes a maybe_written row that counts for nothing, and the order ends with exactly 100 PASS rows,
    which every station and `order status` say alike."""
    for store, target in store_targets(folder, cleanup):
        base = os.path.join(folder, store)
        os.makedirs(base)
        h.write_settings(base, D=0, S=1, I=1)
        h.write_image(os.path.join(base, "line.wri"), first_image())
        r = cli(base, "order", "create", "C1", "--image", "line.wri", "--quantity", "100", env={"VANTIRO_RECORD": target})
        check(r.returncode == 0, "%s: create: %r" % (store, r.stderr))
        sims = []
        for k in range(4):
            s = h.Sim(base, eeprom="p%d.wri" % k, link="link-%d" % k, args=FAST)
            s.control, s.log = os.path.join(base, "control-%d" % k), os.path.join(base, "p%d.log" % k)
            cleanup.append(s.stop)
            sims.append(s.start())
        kills, ends = [], []
        rng = random.Random(27)
        for rounds in range(3):
            threads = []
            for k, s in enumerate(sims):
                e = dict(os.environ, VANTIRO_RECORD=target, VANTIRO_STATION="st-%d" % k)
                e.pop("VANTIRO_TRACE", None)
                threads.append(threading.Thread(target=run_chaos_station,
                                                args=(base, e, s, random.Random(rng.random()), kills, ends)))
            for t in threads:
                t.start()
            for t in threads:
                t.join(120)
            # What the killed stations spent counts as in flight until its lease runs out, so the run may
            # stop short. Every station has stopped: the test lets that time pass in the store.
            sql = "UPDATE claims SET expires_ms = 0 WHERE spent = 1"
            if store == "sqlite":
                with sqlite3.connect(target) as db:
                    db.execute(sql)
            else:
                psql(target, sql)
            if all("order C1 complete: 100 of 100" in x for x in ends[-4:]):
                break
        check(kills, "%s: some station was killed inside its block" % store)
        for x in ends[-4:]:
            check("order C1 complete: 100 of 100" in x, "%s: every station at the end: %r" % (store, x[-200:]))
        # One more look at the order settles the blocks of the last round's kills as well.
        r = cli(base, "write", "--step", "--order", "C1", "-p", sims[0].link, env={"VANTIRO_RECORD": target})
        check(r.returncode == 5 and "order C1 complete: 100 of 100" in r.stderr, "%s: %d %r" % (store, r.returncode,
                                                                                           r.stderr))
        rows = listed(base, {"VANTIRO_RECORD": target})
        passes = [x for x in rows if x["result"] == 7 and x["operation"] == "write"]
        check(len(passes) == 100 and len({x["serial_no"] for x in passes}) == 100, "%s: exactly 100 PASS rows: %d" %
              (store, len(passes)))
        r = cli(base, "order", "status", "C1", "--json", env={"VANTIRO_RECORD": target})
        status = json.loads(r.stdout)
        check(status["done"] == 100 and status["remaining"] == 0, "%s: order status agrees: %r" % (store, status))
        r = cli(base, "record", "summary", "--json", env={"VANTIRO_RECORD": target})
        summary = json.loads(r.stdout)
        lapsed = [m for m in summary["maybe_written"] if m["text"] == "stopped in its data block"]
        check(len(lapsed) == len(kills), "%s: every killed block listed: %d of %d" % (store, len(lapsed), len(kills)))
        held = {m["serial_no"] for m in summary["maybe_written"]}
        check(not held & {x["serial_no"] for x in passes}, "%s: no identity both maybe written and passed" % store)
        check(summary["duplicates"] == [], "%s: no duplicate: %r" % (store, summary["duplicates"]))
        for s in sims:
            s.stop()


def test_a_locked_order_counts_only_as_its_supervisor_signed_it(folder, cleanup):
    """Write access to the record is no way round the lock: a hand-made UPDATE of a signed order, one
    signed by a key the station does not trust, and a replay of an older version are refused (exit 9)."""
    for store, target in store_targets(folder, cleanup):
        base = os.path.join(folder, store)
        os.makedirs(os.path.join(base, "other"))
        h.write_settings(base, D=0, S=1, I=1)
        h.write_image(os.path.join(base, "line.wri"), first_image(serial="00020"))
        sim = h.simulator(base, cleanup, image=first_image(), args=FAST)
        env = dict(h.supervisor_key(base), VANTIRO_RECORD=target, VANTIRO_PIN="4711")

        def put(name, text):
            if store == "sqlite":
                db = sqlite3.connect(target)
                db.execute("UPDATE orders SET json = ? WHERE name = ?", (text, name))
                db.commit()
                db.close()
            else:
                psql(target, "UPDATE orders SET json = $j$%s$j$ WHERE name = '%s'" % (text, name))

        def write(name):
            sim.new_pager()
            return cli(base, "write", "--step", "--order", name, "-q", "-p", sim.link, env=env)

        r = cli(base, "order", "create", "L1", "--image", "line.wri", "--serials", "00020-00029", "--quantity", "5",
                "--lock", env=env)
        check(r.returncode == 0, "%s: create: %r" % (store, r.stderr))
        v1 = stored_json(store, target, "L1")
        sig = json.loads(v1)["signature"]
        check(sig["version"] == 1 and sig["key"] == open(os.path.join(base, "supervisor.key.pub")).read().strip(),
              "%s: signed at version 1: %r" % (store, sig))
        check(write("L1").returncode == 0, "%s: a signed order runs" % store)
        r = cli(base, "order", "edit", "L1", "--quantity", "4", env=env)
        check(r.returncode == 0, "%s: a signed edit: %r" % (store, r.stderr))
        v2 = stored_json(store, target, "L1")
        check(json.loads(v2)["signature"]["version"] == 2, "%s: the edit is version 2" % store)
        r = write("L1")
        check(r.returncode == 0, "%s: the signed edit is taken: %d %r" % (store, r.returncode, r.stderr))

        def spoiled(change):
            o = json.loads(v2)
            change(o)
            return json.dumps(o, indent=2) + "\n"

        cases = [
            ("a raised quantity", spoiled(lambda o: o.update(quantity=9)), "does not match its text"),
            ("the lock cleared", spoiled(lambda o: o.update(locked=False, pin=None)), "does not match its text"),
            ("lock and signature cleared", spoiled(lambda o: (o.update(locked=False, pin=None), o.pop("signature"))),
             "was signed (version 2) and is not now"),
            ("version 1 replayed", v1, "version 1 is older than version 2, which this station has seen"),
        ]
        for what, text, words in cases:
            put("L1", text)
            r = write("L1")
            check(r.returncode == 9 and words in r.stderr, "%s: %s: %d %r" % (store, what, r.returncode, r.stderr))
            r = cli(base, "order", "edit", "L1", "--quantity", "3", env=env)
            check(r.returncode == 9, "%s: %s: no edit signs it over: %d %r" % (store, what, r.returncode, r.stderr))
        # A station that never saw L1 signed cannot tell the stripped text from an open order: as it trusts
        # a key, it runs signed orders only, unless its own trust file says allow-unsigned.
        fresh = os.path.join(base, "fresh")
        os.makedirs(fresh)
        for f in ("L1.order", "line.wri", "trusted-keys", "vantiro.ini"):
            shutil.copy(os.path.join(base, f), fresh)
        put("L1", spoiled(lambda o: (o.update(locked=False), o.pop("signature"))))
        sim.new_pager()
        r = cli(fresh, "write", "--step", "--order", "L1", "-q", "-p", sim.link, env=env)
        check(r.returncode == 9 and "not signed, and this station runs only signed orders" in r.stderr,
              "%s: a fresh station refuses the stripped order: %d %r" % (store, r.returncode, r.stderr))
        with open(os.path.join(fresh, "trusted-keys"), "a") as t:
            t.write("allow-unsigned\n")
        r = cli(fresh, "write", "--step", "--order", "L1", "-q", "-p", sim.link, env=env)
        check(r.returncode == 0, "%s: allow-unsigned runs it: %d %r" % (store, r.returncode, r.stderr))

        put("L1", v2)
        check(write("L1").returncode == 0, "%s: the signed text back, the run goes on" % store)

        # Well signed, by a key no trust file here holds.
        other = h.supervisor_key(os.path.join(base, "other"))
        r = cli(base, "order", "create", "L2", "--image", "line.wri", "--quantity", "1", "--lock", "--key",
                os.path.join(base, "other", "supervisor.key"), env=dict(env, **other))
        check(r.returncode == 0, "%s: L2: %r" % (store, r.stderr))
        r = write("L2")
        check(r.returncode == 9 and "which no trusted-keys file of this station holds" in r.stderr,
              "%s: an unknown key: %d %r" % (store, r.returncode, r.stderr))
        passes = [x for x in listed(base, {"VANTIRO_RECORD": target}) if x["result"] == 7]
        check(len(passes) == 4, "%s: only the trusted runs wrote: %d" % (store, len(passes)))
        sim.stop()


def test_an_order_an_older_station_locked_is_signed_at_its_first_change(folder, cleanup):
    """A record of an older station holds a locked order with no signature (its PIN hash moved out of its
    text by the record's migration, which the unit tests show). No station runs it unsigned, and the
    supervisor's first change, with the PIN and the key, signs it."""
    for store, target in store_targets(folder, cleanup):
        base = os.path.join(folder, store)
        os.makedirs(base)
        h.write_settings(base, D=0, S=1, I=1)
        h.write_image(os.path.join(base, "line.wri"), first_image(serial="00040"))
        sim = h.simulator(base, cleanup, image=first_image(), args=FAST)
        env = dict(h.supervisor_key(base), VANTIRO_RECORD=target, VANTIRO_PIN="4711")
        r = cli(base, "order", "create", "L0", "--image", "line.wri", "--quantity", "2", "--lock", env=env)
        check(r.returncode == 0, "%s: create: %r" % (store, r.stderr))

        def sql(text):
            if store == "sqlite":
                db = sqlite3.connect(target)
                try:
                    got = []
                    for one in text.split("; "):
                        got = db.execute(one).fetchall()
                    db.commit()
                    return got
                finally:
                    db.close()
            return subprocess.run(["psql", "-qAt", "-v", "ON_ERROR_STOP=1", target, "-c", text], check=True,
                                  capture_output=True, text=True).stdout.split()

        older = json.load(open(os.path.join(base, "L0.order")))
        older.pop("signature")
        sql("UPDATE orders SET json = '%s' WHERE name = 'L0'" % json.dumps(older, indent=2).replace("'", "''"))
        r = cli(base, "order", "status", "L0", "--json", env=env)
        check(r.returncode == 0 and json.loads(r.stdout)["locked"], "%s: status: %d %r" % (store, r.returncode, r.stderr))
        sim.new_pager()
        r = cli(base, "write", "--step", "--order", "L0", "-q", "-p", sim.link, env=env)
        check(r.returncode == 9 and "locked but not signed" in r.stderr, "%s: unsigned: %d %r" % (store, r.returncode,
                                                                                                 r.stderr))
        r = cli(base, "order", "edit", "L0", "--quantity", "3", env=dict(env, VANTIRO_PIN="0000"))
        check(r.returncode == 2 and "wrong PIN" in r.stderr, "%s: its PIN guards it: %d %r" % (store, r.returncode,
                                                                                            r.stderr))
        r = cli(base, "order", "edit", "L0", "--quantity", "3", env=env)
        check(r.returncode == 0 and "order L0: signed no -> yes" in r.stdout, "%s: signed: %d %r %r" % (
            store, r.returncode, r.stdout, r.stderr))
        r = cli(base, "write", "--step", "--order", "L0", "-q", "-p", sim.link, env=env)
        check(r.returncode == 0, "%s: the signed order runs: %d %r" % (store, r.returncode, r.stderr))
        sim.stop()


def test_a_command_put_into_the_record_runs_nothing(folder, cleanup):
    """Whoever can write the record can edit an order's row, but a command there runs on no station:
    the order is refused. An old command that is only a name, and a new name, run what this station
    maps them to; a name it does not map runs nothing and says so."""
    for store, target in store_targets(folder, cleanup):
        base = os.path.join(folder, store)
        os.makedirs(base)
        h.write_settings(base, D=0, S=1, I=1)
        h.write_image(os.path.join(base, "line.wri"), first_image())
        sim = h.simulator(base, cleanup, image=first_image(), args=FAST)
        env = {"VANTIRO_RECORD": target}
        station_hooks(base, label=["sh", "-c", "echo $VANTIRO_ID >> mapped-ran"])
        r = cli(base, "order", "create", "R1", "--image", "line.wri", "--quantity", "5", env=env)
        check(r.returncode == 0, "%s: create: %r" % (store, r.stderr))
        text = open(os.path.join(base, "R1.order")).read()

        def registered(hooks):
            order = json.loads(text)
            order["hooks"] = hooks
            sql = "UPDATE orders SET json = '%s' WHERE name = 'R1'" % json.dumps(order).replace("'", "''")
            if store == "sqlite":
                with sqlite3.connect(target) as db:
                    db.execute(sql)
            else:
                psql(target, sql)

        pagers = iter(range(900, 999))

        def write():
            """A new pager in the cradle, written: the run's result and the pager before it."""
            h.write_image(sim.eeprom, first_image(serial="%05d" % next(pagers), c0=5000 + next(pagers)))
            sim.command("reload")
            before = sim.eeprom_bytes()
            return cli(base, "write", "--step", "--order", "R1", "-q", "-p", sim.link, env=env), before

        for hooks in ({"pass": ["sh", "-c", "touch pwned"], "fail": []},
                      {"pass": None, "fail": None, "admit": ["sh", "-c", "touch pwned"]}):
            registered(hooks)
            r, before = write()
            check(r.returncode == 2 and "holds a command; an order only names a hook" in r.stderr and
                  "touch" not in r.stderr, "%s: a command in the record: %d %r" % (store, r.returncode, r.stderr))
            check(sim.eeprom_bytes() == before and not os.path.exists(os.path.join(base, "pwned")),
                  "%s: nothing ran and nothing was written" % store)
        check(listed(base, env) == [], "%s: no row for a refused order" % store)
        # The supervisor names hooks anew: the commands are dropped, never run.
        r = cli(base, "order", "edit", "R1", "--hook-pass", "label", env=env)
        check(r.returncode == 0 and "its hooks hold commands, which no station runs" in r.stderr,
              "%s: edit: %d %r" % (store, r.returncode, r.stderr))
        hooks = json.load(open(os.path.join(base, "R1.order")))["hooks"]
        check(hooks == {"pass": "label", "fail": None}, "%s: the edited hooks: %r" % (store, hooks))
        check(not os.path.exists(os.path.join(base, "pwned")), "%s: the edit ran nothing" % store)

        registered({"pass": ["label"], "fail": []})  # as an older station wrote a name
        r = write()[0]
        check(r.returncode == 0 and r.stderr == "", "%s: an old name: %d %r" % (store, r.returncode, r.stderr))
        row = listed(base, env)[-1]
        check(open(os.path.join(base, "mapped-ran")).read() == "%d\n" % row["id"] and row["hook_status"] == 0,
              "%s: the station's own command ran for row %r" % (store, row))

        registered({"pass": "printer", "fail": None})
        r = write()[0]
        words = "hook 'printer' is not configured on this station"
        check(r.returncode == 0 and words in r.stderr, "%s: an unmapped name: %d %r" % (store, r.returncode, r.stderr))
        row = listed(base, env)[-1]
        check(row["result"] == 7 and row["hook_status"] == -1 and row["hook_text"] == words,
              "%s: the row says so: %r" % (store, row))
        check(not os.path.exists(os.path.join(base, "pwned")), "%s: nothing else ran" % store)


if __name__ == "__main__":
    h.run([test_two_stations_stop_together, test_changed_image_slow_hook_and_close,
           test_an_orders_own_record_takes_its_live_rows_too, test_locked_order_keeps_its_settings,
           test_gang_runs_an_order_and_asks_its_operator,
           test_stations_killed_inside_their_blocks_leave_exactly_the_quantity,
           test_a_locked_order_counts_only_as_its_supervisor_signed_it,
           test_an_order_an_older_station_locked_is_signed_at_its_first_change,
           test_a_command_put_into_the_record_runs_nothing])
