"""The pager ledger end to end, headless, on SQLite and on a PostgreSQL database of the
run's throwaway server (VANTIRO_TEST_PG): a unit's history across stations, oldest
first, to its retirement; record export of an order's pagers in CSV, TSV and JSON against golden files
(with a customer a spreadsheet would run as a formula); and an exported CSV used
again as a plan is refused, since every capcode in it is taken."""
import json
import os
import re
import subprocess

import harness as h
from harness import check
from test_orders import cli, store_targets

FAST = ["--char-us", "0", "--store-ms", "0"]
GOLDEN = os.path.join(os.path.dirname(os.path.abspath(__file__)), "golden")
PLAN = ('capcode0,capcode1,serial,customer\n'
        '1200000,1200001,00501,ACME\n'
        '2200000,,00502,"=HYPERLINK(""http://x"")"\n'
        '1200008,1200009,00503,"Ward 3, ""east"""\n')


def blank(sim):
    h.write_image(sim.eeprom, [0xFF] * 128)
    sim.command("reload")


def golden(name, rows):
    """The golden file with each row's time put in, as @AT<id>@ stands for it."""
    text = open(os.path.join(GOLDEN, name)).read()
    for x in rows:
        text = text.replace("@AT%d@" % x["id"], x["at"])
    return text


def test_history_and_export(folder, cleanup):
    for store, target in store_targets(folder, cleanup):
        base = os.path.join(folder, store)
        os.makedirs(base)
        h.write_settings(base, D=0, S=1, I=1)
        h.write_image(os.path.join(base, "line.wri"), h.make_image(caps=[1000, 1001], turnon=["ACME"], serial="00001",
                                                                   on=(0, 1)))
        with open(os.path.join(base, "plan.csv"), "w") as f:
            f.write(PLAN)
        env = {"VANTIRO_RECORD": target, "VANTIRO_OPERATOR": "Ann"}
        check(cli(base, "order", "create", "P1", "--image", "line.wri", "--plan", "plan.csv", env=env).returncode == 0,
              "%s: create" % store)
        sim = h.simulator(base, cleanup, image=[0xFF] * 128, args=FAST)
        for k, st in enumerate(("st-a", "st-b", "st-a")):
            r = cli(base, "write", "--step", "--order", "P1", "-q", "-p", sim.link, env=dict(env, VANTIRO_STATION=st))
            check(r.returncode == 0, "%s: pager %d: %r" % (store, k, r.stderr))
            if k < 2:
                blank(sim)
        # The third pager stays in the cradle: another station reads it, and a write finds the same pager.
        check(cli(base, "read", "-q", "-p", sim.link, "-o", "back.wri", env=dict(env, VANTIRO_STATION="st-c"))
              .returncode == 0, "%s: a read" % store)
        r = cli(base, "write", "--step", "--order", "P1", "-q", "-p", sim.link, env=dict(env, VANTIRO_STATION="st-c"))
        check(r.returncode in (5, 6), "%s: the order is complete, or the pager the same: %d %r" % (store, r.returncode, r.stderr))
        rows = json.loads(cli(base, "record", "list", "--json", env=env).stdout)

        r = cli(base, "record", "history", "503", env=env)
        lines = r.stdout.splitlines()
        check(r.returncode == 0 and lines[0].split()[:3] == ["id", "at", "station"] and len(lines) >= 3,
              "%s: history as text: %r %r" % (store, r.stdout, r.stderr))
        check("st-a" in lines[1] and "write" in lines[1] and "PASS" in lines[1] and "P1" in lines[1] and "Ward 3" in lines[1]
              and "Ann" in lines[1] and "st-c" in lines[2] and "read" in lines[2], "%s: oldest first: %r" % (store, lines))
        r = cli(base, "record", "history", "--capcode", "1200008", "--json", env=env)
        hist = json.loads(r.stdout)
        check([x["id"] for x in hist] == sorted(x["id"] for x in rows if x["capcodes"][0] == "1200008")
              and len(hist) >= 2 and hist[0]["customer"] == 'Ward 3, "east"', "%s: history by capcode: %r" % (store, hist))
        check(cli(base, "record", "history", "--capcode", "1200008", "00503", env=env).returncode == 2, "both: exit 2")

        for form, name in (("csv", "export_P1.csv"), ("tsv", "export_P1.tsv"), ("json", "export_P1.json")):
            r = cli(base, "record", "export", "--order", "P1", "--format", form, env=env)
            want = golden(name, rows)
            check(r.returncode == 0 and r.stdout == want, "%s: export %s:\n%s\nwant:\n%s" % (store, form, r.stdout, want))
        raw = subprocess.run([h.VANTIRO, "record", "export", "--order", "P1"], cwd=base, capture_output=True,
                             env=dict(os.environ, **env)).stdout
        check(raw.count(b"\r\n") == 4 and raw.count(b"\n") == 4, "%s: CSV lines end in CRLF" % store)
        r = cli(base, "record", "export", "--customer", "ACME", "--format", "json", env=env)
        check([x["serial_no"] for x in json.loads(r.stdout)] == ["00501"], "%s: --customer: %r" % (store, r.stdout))
        r = cli(base, "record", "export", "--since", "2999-01-01", env=env)
        check(r.returncode == 0 and r.stdout.count("\n") == 1, "%s: --since: only the header: %r" % (store, r.stdout))

        # The exported file used again as a plan: every capcode in it is taken, so it is refused.
        with open(os.path.join(base, "again.csv"), "w", newline="") as f:
            f.write(cli(base, "record", "export", "--order", "P1", env=env).stdout)
        r = cli(base, "order", "create", "P2", "--image", "line.wri", "--plan", "again.csv", env=env)
        check(r.returncode == 2 and re.search(r"again\.csv: line 2: serial 00501 is on row \d+ \(PASS", r.stderr),
              "%s: the round trip is refused: %d %r" % (store, r.returncode, r.stderr))

        # A retired pager is handed over no more; its history ends with its retirement.
        r = cli(base, "record", "retire", "00501", "--reason", "scrapped", env=env)
        check(r.returncode == 0, "%s: retire: %r" % (store, r.stderr))
        r = cli(base, "record", "export", "--order", "P1", "--format", "json", env=env)
        check([x["serial_no"] for x in json.loads(r.stdout)] == ["00502", "00503"], "%s: no retired pager: %r" %
              (store, r.stdout))
        hist = json.loads(cli(base, "record", "history", "00501", "--json", env=env).stdout)
        check([x["operation"] for x in hist][0] == "write" and hist[-1]["operation"] in ("retire", "release")
              and "retire" in [x["operation"] for x in hist], "%s: history to the retirement: %r" %
              (store, [(x["operation"], x["text"]) for x in hist]))


if __name__ == "__main__":
    h.run([test_history_and_export])
