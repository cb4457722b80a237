"""An order's ranges start where they say, on SQLite and on PostgreSQL (VANTIRO_TEST_PG): the first
pager gets FIRST whatever the image holds, a clash steps only the field that clashed, order status
lists what was skipped, order create counts what its ranges have lost, and a range used up ends the
run with its own text."""
import os

import harness as h
from harness import check
from test_order_run import FAST, first_image, listed
from test_orders import cli, store_targets


def write(d, sim, name, env):
    sim.new_pager()
    return cli(d, "write", "--step", "--order", name, "-q", "-p", sim.link, env=env)


def test_ranges_start_at_first_and_skip_only_what_clashed(folder, cleanup):
    for store, target in store_targets(folder, cleanup):
        d = os.path.join(folder, store)
        os.makedirs(d)
        env = {"VANTIRO_RECORD": target, "VANTIRO_OPERATOR": "Ann"}
        h.write_settings(d, D=0, S=1, I=1)
        sim = h.Sim(d, args=FAST)
        cleanup.append(sim.stop)
        sim.start()

        # An image far outside the ranges: the first pager gets FIRST of each.
        h.write_image(os.path.join(d, "far.wri"), first_image(serial="54321", c0=1234567))
        r = cli(d, "order", "create", "A2", "--image", "far.wri", "--serials", "00001-00012", "--capcodes",
                "2000-2100", "--quantity", "10", env=env)
        check(r.returncode == 0 and "0 identities in its ranges on PASS rows already, 12 free" in r.stdout,
              "%s: create A2: %r %r" % (store, r.stdout, r.stderr))
        r = write(d, sim, "A2", env)
        row = listed(d, env)[-1]
        check(r.returncode == 0 and row["serial_no"] == "00001" and row["capcodes"][0] == "0002000",
              "%s: FIRST of each range: %d %r %r" % (store, r.returncode, r.stderr, (row["serial_no"], row["capcodes"])))

        # Another order took serial 00107 and capcode 3000 first.
        h.write_image(os.path.join(d, "b0.wri"), first_image(serial="00107", c0=3000))
        r = cli(d, "order", "create", "B0", "--image", "b0.wri", "--serials", "00107-00107", env=env)
        check(r.returncode == 0, "%s: create B0: %r" % (store, r.stderr))
        check(write(d, sim, "B0", env).returncode == 0, "%s: B0's pager" % store)
        b0 = listed(d, env)[-1]["id"]
        h.write_image(os.path.join(d, "b1.wri"), first_image(serial="00101", c0=3000))
        r = cli(d, "order", "create", "B1", "--image", "b1.wri", "--serials", "00101-00110", "--quantity", "10",
                env=env)
        check(r.returncode == 2 and "only 9 free identities in its ranges, fewer than the 10 to make" in r.stderr and
              not os.path.exists(os.path.join(d, "B1.order")), "%s: refused: %d %r" % (store, r.returncode, r.stderr))
        r = cli(d, "order", "create", "B1", "--image", "b1.wri", "--serials", "00101-00110", "--quantity", "9",
                env=env)
        check(r.returncode == 0 and "1 identities in its ranges on PASS rows already, 9 free" in r.stdout,
              "%s: create B1: %r %r" % (store, r.stdout, r.stderr))
        for _ in range(7):
            r = write(d, sim, "B1", env)
            check(r.returncode == 0, "%s: B1: %d %r" % (store, r.returncode, r.stderr))
        passes = [(x["serial_no"], x["capcodes"][0]) for x in listed(d, env) if x["order"] == "B1" and x["result"] == 7]
        # The capcode clash at the first pager stepped only the capcode: no serial lost to it.
        check([s for s, _ in passes] == ["00101", "00102", "00103", "00104", "00105", "00106", "00108"],
              "%s: only 00107 skipped: %r" % (store, passes))
        check(passes[0][1] == "0003001", "%s: the capcode stepped past 3000: %r" % (store, passes[0]))
        r = cli(d, "order", "status", "B1", env=env)
        check("00107 skipped: on row %d (PASS, order B0)" % b0 in r.stdout, "%s: status: %r" % (store, r.stdout))

        # A range another station eats into during the run: used up, said the one way everywhere.
        h.write_image(os.path.join(d, "c1.wri"), first_image(serial="00301", c0=5000))
        r = cli(d, "order", "create", "C1", "--image", "c1.wri", "--serials", "00301-00303", env=env)
        check(r.returncode == 0, "%s: create C1: %r" % (store, r.stderr))
        check(write(d, sim, "C1", env).returncode == 0, "%s: C1's first" % store)
        h.write_image(os.path.join(d, "plain.wri"), first_image(serial="00302", c0=6000))
        sim.new_pager()
        check(cli(d, "write", "--step", "-q", "-p", sim.link, "plain.wri", env=env).returncode == 0,
              "%s: a plain write takes 00302" % store)
        check(write(d, sim, "C1", env).returncode == 0, "%s: C1's second" % store)
        r = write(d, sim, "C1", env)
        end = "order C1: serial range 00301-00303 used up at 2 of 3"
        check(r.returncode == 5 and r.stderr.rstrip().endswith(end), "%s: used up: %d %r" % (store, r.returncode,
                                                                                           r.stderr))
        r = cli(d, "order", "status", "C1", env=env)
        check("  end        " + end in r.stdout and "00302 skipped: on row" in r.stdout,
              "%s: status says why: %r" % (store, r.stdout))
        sim.stop()


if __name__ == "__main__":
    h.run([test_ranges_start_at_first_and_skip_only_what_clashed])
