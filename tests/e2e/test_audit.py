"""The audit sweep end to end, headless, on SQLite and on a PostgreSQL database of the
run's throwaway server (VANTIRO_TEST_PG): a drawer of four pagers (one matching its
row, one changed by hand, one the record never saw, one whose failed write left the
image in it) gives the four outcomes and exit 1, writes nothing, keeps an audit row
of each outside the yield, settles the maybe-written row as a PASS, and record
summary counts the audits by outcome; --loop reads one pager after another on one
cradle."""
import json
import os
import signal
import subprocess
import time

import harness as h
from harness import check
from test_orders import cli, store_targets

FAST = ["--char-us", "0", "--store-ms", "0"]


def test_a_drawer_of_four(folder, cleanup):
    for store, target in store_targets(folder, cleanup):
        base = os.path.join(folder, store)
        os.makedirs(base)
        h.write_settings(base, D=0, S=1, I=1)
        h.write_image(os.path.join(base, "line.wri"), h.make_image(caps=[1000, 1001, 1002], serial="00001", on=(0, 1, 2)))
        env = {"VANTIRO_RECORD": target}
        sims = {}
        for k in "abcd":
            s = h.Sim(base, eeprom=k + ".wri", link="link-" + k, args=FAST)
            s.control, s.log = os.path.join(base, "control-" + k), os.path.join(base, k + ".log")
            h.write_image(s.eeprom, [0xFF] * 128)
            cleanup.append(s.stop)
            sims[k] = s.start()
        for k in "ab":
            r = cli(base, "write", "--step", "line.wri", "-q", "-p", sims[k].link, env=env)
            check(r.returncode == 0, "%s: write %s: %r" % (store, k, r.stderr))
        # b's slot 2 changed by hand; c holds an identity nobody wrote; d's write stored but never acknowledged.
        img = sims["b"].eeprom_bytes()
        img[8:12] = h.encode_capcode(1234570)
        h.write_image(sims["b"].eeprom, img)
        sims["b"].command("reload")
        h.write_image(sims["c"].eeprom, h.make_image(caps=[1777777], serial="07777", on=(0,)))
        sims["c"].command("reload")
        sims["d"].command("fault no-cr-after-data")
        r = cli(base, "write", "--step", "line.wri", "-q", "-p", sims["d"].link, env=env)
        check(r.returncode != 0, "%s: d's write fails: %r" % (store, r.stderr))
        sims["d"].command("fault none")
        rows = json.loads(cli(base, "record", "list", "--json", env=env).stdout)
        maybe = [x for x in rows if x["maybe_written"]]
        check(len(maybe) == 1, "%s: one maybe-written row: %r" % (store, rows))
        before = {k: s.eeprom_bytes() for k, s in sims.items()}

        r = cli(base, "audit", "-p", sims["a"].link, "-p", sims["b"].link, "-p", sims["c"].link, "-p", sims["d"].link,
                env=env)
        lines = r.stdout.splitlines()
        check(r.returncode == 1 and len(lines) == 4, "%s: four lines, exit 1: %d %r %r" % (store, r.returncode, r.stdout,
                                                                                          r.stderr))
        check(lines[0].startswith("00001 0001000: matches row %d (order -, customer -)" % rows[0]["id"]),
              "%s: a matches: %r" % (store, lines[0]))
        check(lines[1] == "00002 %s: differs from row %d: capcode[2] 1234570, record %d" %
              (rows[1]["capcodes"][0], rows[1]["id"], int(rows[1]["capcodes"][2])), "%s: b differs: %r" % (store, lines[1]))
        check(lines[2] == "07777 1777777: unknown to the record", "%s: c unknown: %r" % (store, lines[2]))
        check(lines[3] == "%s %s: maybe written by row %d: the pager now holds that image" %
              (maybe[0]["serial_no"], maybe[0]["capcodes"][0], maybe[0]["id"]), "%s: d maybe written: %r" % (store, lines[3]))
        check("audited 4: 1 matches, 1 differs, 1 unknown, 1 maybe_written" in r.stderr, "%s: summary: %r" % (store, r.stderr))
        check(all(s.eeprom_bytes() == before[k] for k, s in sims.items()), "%s: nothing written" % store)

        rows = json.loads(cli(base, "record", "list", "--json", env=env).stdout)
        audits = [x for x in rows if x["operation"] == "audit"]
        settled = [x for x in rows if x["id"] == maybe[0]["id"]][0]
        check(len(audits) == 4 and settled["result"] == 7 and not settled["maybe_written"]
              and settled["text"] == "settled as PASS by audit row %d" % audits[3]["id"], "%s: settled: %r" % (store, settled))
        sm = json.loads(cli(base, "record", "summary", "--json", env=env).stdout)
        check(sm["audits"] == {"matches": 1, "differs": 1, "unknown": 1, "duplicate": 0, "retired": 0, "maybe_written": 1}
              and sm["total"]["attempts"] == 3 and sm["total"]["pass"] == 3 and not sm["maybe_written"],
              "%s: summary: %r" % (store, sm))
        hist = json.loads(cli(base, "record", "history", "00002", "--json", env=env).stdout)
        check([x["operation"] for x in hist] == ["write", "audit"], "%s: history: %r" % (store, hist))
        # Retired, the pager says so.
        check(cli(base, "record", "retire", "00001", "--reason", "lost", env=env).returncode == 0, "retire")
        r = cli(base, "audit", "-p", sims["a"].link, "--json", env=env)
        got = json.loads(r.stdout)
        check(r.returncode == 1 and got[0]["outcome"] == "retired" and got[0]["text"].startswith("retired by row "),
              "%s: retired: %r" % (store, r.stdout))


def test_loop_through_a_drawer(folder, cleanup):
    h.write_settings(folder, D=0, S=1, I=1)
    h.write_image(os.path.join(folder, "line.wri"), h.make_image(caps=[1000], serial="00001", on=(0,)))
    sim = h.simulator(folder, cleanup, image=[0xFF] * 128, args=FAST)
    check(cli(folder, "write", "--step", "line.wri", "-q", "-p", sim.link).returncode == 0, "write")
    proc = subprocess.Popen([os.path.abspath(h.VANTIRO), "audit", "--loop", "-p", sim.link], cwd=folder,
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, stdin=subprocess.DEVNULL)
    first = proc.stdout.readline()
    check(first.startswith("00001 0001000: matches row 1"), "the first pager: %r" % first)
    # The operator swaps in a pager nobody wrote: the cradle empties (the adapter only echoes), then answers again.
    sim.command("fault echo-no-answer")
    # Long enough for a whole connect to fail: only then is the cradle known to be empty.
    time.sleep(13)
    h.write_image(sim.eeprom, h.make_image(caps=[1777777], serial="07777", on=(0,)))
    sim.command("reload")
    sim.command("fault none")
    second = proc.stdout.readline()
    check(second == "07777 1777777: unknown to the record\n", "the second pager: %r" % second)
    proc.send_signal(signal.SIGINT)
    out, err = proc.communicate(timeout=30)
    check(proc.returncode == 1 and "audited 2: 1 matches, 1 unknown" in err, "the end: %d %r %r" % (proc.returncode, out, err))


if __name__ == "__main__":
    h.run([test_a_drawer_of_four, test_loop_through_a_drawer])
