"""Customer plans end to end, headless, on SQLite and on a PostgreSQL database of the
run's throwaway server (VANTIRO_TEST_PG): two stations run one plan of 6 rows and
each row goes to exactly one pager, with its customer on its row; a bad plan is
refused with its line and leaves nothing registered; a changed plan file is refused
as a changed image is."""
import json
import os
import subprocess

import harness as h
from harness import check
from test_orders import cli, store_targets
from test_serve import Serve

FAST = ["--char-us", "0", "--store-ms", "0"]
PLAN = ("\ufeffcapcode0,capcode2,serial,customer\r\n"
        "1200000,1200100,00501,ACME\r\n"
        "1200004,,00502,\"ACME, Ward 3\"\r\n"
        "2200000,2200100,00503,\"St \"\"Mary\"\"\"\r\n"
        "1200008,1200100,00504,ACME\r\n"
        "1200012,1200100,00505,ACME\r\n"
        "1200016,1200100,00506,ACME\r\n")


def blank(sim):
    """Swaps the pager in the cradle for a fresh one."""
    h.write_image(sim.eeprom, [0xFF] * 128)
    sim.command("reload")


def test_two_stations_share_one_plan(folder, cleanup):
    for store, target in store_targets(folder, cleanup):
        base = os.path.join(folder, store)
        os.makedirs(base)
        h.write_settings(base, D=0, S=1, I=1)
        h.write_image(os.path.join(base, "line.wri"), h.make_image(caps=[1000, 1001, 1002], serial="00001", on=(0, 1, 2)))
        with open(os.path.join(base, "acme.csv"), "w", newline="") as f:
            f.write(PLAN)
        env = {"VANTIRO_RECORD": target}
        r = cli(base, "order", "create", "P1", "--image", "line.wri", "--plan", "acme.csv", env=env)
        check(r.returncode == 0 and r.stdout == "order P1: created, 6 to make\n", "%s: create: %r %r" % (store, r.stdout, r.stderr))
        order = json.load(open(os.path.join(base, "P1.order")))
        check(order["plan"]["rows"] == 6 and len(order["plan"]["sha256"]) == 64, "%s: the plan in the file: %r" % (store, order))
        sims = []
        for k in "ab":
            s = h.Sim(base, eeprom=k + ".wri", link="link-" + k, args=FAST)
            s.control, s.log = os.path.join(base, "control-" + k), os.path.join(base, k + ".log")
            h.write_image(s.eeprom, [0xFF] * 128)
            cleanup.append(s.stop)
            sims.append(s.start())
        # Each station writes a pager, the operator swaps it, and so on until the plan is done.
        procs = []
        for k, s in zip("ab", sims):
            e = dict(os.environ, **env, VANTIRO_STATION="st-" + k)
            e.pop("VANTIRO_TRACE", None)
            loop = ('for i in $(seq 1 8); do "$@" || { echo "rc=$?" >&2; break; }; '
                    'printf "%s\\n" "$(sed -n 1,8p "$BLANK")" > "$EEPROM"; echo reload > "$CONTROL"; sleep 0.3; done')
            e.update(BLANK=os.path.join(base, "blank.wri"), EEPROM=s.eeprom, CONTROL=s.control)
            procs.append(subprocess.Popen(["sh", "-c", loop, "sh", os.path.abspath(h.VANTIRO), "write", "--step", "--order",
                                           "P1", "-q", "-p", s.link], cwd=base, env=e, stdin=subprocess.DEVNULL,
                                          stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True))
        h.write_image(os.path.join(base, "blank.wri"), [0xFF] * 128)
        errs = [p.communicate(timeout=120)[1] for p in procs]
        for k, err in zip("ab", errs):
            # The station that finds the last pager in flight on the other ends too, counting PASS rows only.
            check("rc=5" in err and ("order P1 complete: 6 of 6" in err or
                                     "order P1: 5 of 6 done, 1 in flight on other stations" in err),
                  "%s: station %s ends at 5: %r" % (store, k, err))
        r = cli(base, "record", "list", "--json", env=env)
        passes = [x for x in json.loads(r.stdout) if x["result"] == 7]
        got = sorted((x["plan_row"], x["serial_no"], x["capcodes"][0], x["capcodes"][1], x["capcodes"][2], x["customer"])
                     for x in passes)
        check(got == [(1, "00501", "1200000", "0001001", "1200100", "ACME"),
                      (2, "00502", "1200004", "0001001", "0001002", "ACME, Ward 3"),
                      (3, "00503", "002200000", "0001001", "002200100", 'St "Mary"'),
                      (4, "00504", "1200008", "0001001", "1200100", "ACME"),
                      (5, "00505", "1200012", "0001001", "1200100", "ACME"),
                      (6, "00506", "1200016", "0001001", "1200100", "ACME")],
              "%s: each row once, as given: %r" % (store, got))
        check({x["station"] for x in passes} == {"st-a", "st-b"}, "%s: both stations wrote" % store)
        r = cli(base, "order", "status", "P1", "--json", env=env)
        st = json.loads(r.stdout)
        check(st["done"] == 6 and st["plan"]["used"] == 6 and st["plan"]["left"] == 0 and st["plan"]["skipped"] == [],
              "%s: status: %r" % (store, st))

        # Another order's plan that reuses a capcode now on a PASS row is refused, and nothing is registered.
        with open(os.path.join(base, "again.csv"), "w") as f:
            f.write("capcode0\n1300000\n1200008\n")
        r = cli(base, "order", "create", "P2", "--image", "line.wri", "--plan", "again.csv", env=env)
        check(r.returncode == 2 and "again.csv: line 3: capcode0 1200008 is on row" in r.stderr and "PASS" in r.stderr,
              "%s: a taken capcode: %d %r" % (store, r.returncode, r.stderr))
        check(not os.path.exists(os.path.join(base, "P2.order")), "%s: no file" % store)
        r = cli(base, "order", "list", "--json", env=env)
        check([o["order"] for o in json.loads(r.stdout)] == ["P1"], "%s: nothing registered: %r" % (store, r.stdout))


def test_skipped_rows_and_a_changed_plan(folder, cleanup):
    h.write_settings(folder, D=0, S=1, I=1)
    h.write_image(os.path.join(folder, "line.wri"), h.make_image(caps=[1000], serial="00001", on=(0,)))
    sim = h.simulator(folder, cleanup, image=[0xFF] * 128, args=FAST)
    with open(os.path.join(folder, "a.csv"), "w") as f:
        f.write("capcode0,customer\n1400000,X\n1400004,Y\n1400008,Z\n")
    check(cli(folder, "order", "create", "A", "--image", "line.wri", "--plan", "a.csv").returncode == 0, "create A")
    with open(os.path.join(folder, "b.csv"), "w") as f:
        f.write("capcode0\n1400004\n")
    check(cli(folder, "order", "create", "B", "--image", "line.wri", "--plan", "b.csv")
          .returncode == 0, "create B")
    r = cli(folder, "write", "--step", "--order", "B", "-q", "-p", sim.link)
    check(r.returncode == 0, "B's pager: %r" % r.stderr)
    blank(sim)
    # A's second row is B's now: A's run steps past it, and its status says why.
    for expect in ("1400000", "1400008"):
        r = cli(folder, "write", "--step", "--order", "A", "-q", "-p", sim.link)
        check(r.returncode == 0 and h.capcodes(sim.eeprom_bytes())[0] == int(expect), "A: %s: %r" % (expect, r.stderr))
        blank(sim)
    r = cli(folder, "write", "--step", "--order", "A", "-q", "-p", sim.link)
    check(r.returncode == 5 and "order A: plan used up at 2 of 3" in r.stderr, "A's plan used up: %d %r" % (r.returncode, r.stderr))
    r = cli(folder, "order", "status", "A")
    check("3 rows, used 2, left 0, skipped 1" in r.stdout and "row 2 (line 3) skipped: capcode0 1400004 on row" in r.stdout
          and "order B" in r.stdout, "A's status: %r" % r.stdout)
    st = json.loads(cli(folder, "order", "status", "A", "--json").stdout)
    check(st["end"] == {"cause": "plan_used_up", "text": "order A: plan used up at 2 of 3", "exit": 5} and
          [(x["row"], x["reason"].split(" on row")[0]) for x in st["plan"]["skipped"]] == [(2, "capcode0 1400004")],
          "A's status --json: %r" % st)
    # The line view's /api/orders carries the same, all but the edits' audit lines.
    st.pop("changes")
    srv = Serve(folder, "--record", os.path.join(folder, "vantiro.db"))
    cleanup.append(srv.stop)
    status, body, _ = srv.get("/api/orders")
    check(status == 200 and [x for x in json.loads(body) if x["order"] == "A"] == [st], "/api/orders: %s" % body)
    srv.stop()
    # A changed plan file is refused before anything goes out.
    check(cli(folder, "order", "create", "C", "--image", "line.wri", "--plan", "a.csv", "--quantity", "4").returncode == 2,
          "more than the plan's rows")
    with open(os.path.join(folder, "c.csv"), "w") as f:
        f.write("capcode0\n1500000\n1500004\n")
    check(cli(folder, "order", "create", "C", "--image", "line.wri", "--plan", "c.csv").returncode == 0, "create C")
    with open(os.path.join(folder, "c.csv"), "a") as f:
        f.write("1500008\n")
    r = cli(folder, "write", "--step", "--order", "C", "-q", "-p", sim.link)
    check(r.returncode == 2 and "c.csv: plan changed since the order was made" in r.stderr, "changed plan: %d %r" %
          (r.returncode, r.stderr))


if __name__ == "__main__":
    h.run([test_two_stations_share_one_plan, test_skipped_rows_and_a_changed_plan])
