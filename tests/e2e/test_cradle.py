"""The pager in the cradle: every write --step reads the pager first, and one whose identity the
record holds is left alone (exit 6), on SQLite and on PostgreSQL (VANTIRO_TEST_PG)."""
import json
import os

import harness as h
from harness import check
from test_record import FAST, cli, first_image, rows, store_targets, sub


def summary_attempts(d, env):
    r = cli(d, "record", "summary", "--json", env=env)
    check(r.returncode == 0, "summary: %r" % r.stderr)
    return json.loads(r.stdout)["total"]["attempts"]


def test_a_pager_left_in_the_cradle_is_written_once(folder, cleanup):
    for store, target in store_targets(cleanup):
        d = sub(folder, store)
        env = {"VANTIRO_RECORD": target} if target else {}
        h.write_settings(d, D=0, S=1, I=1)
        sim = h.Sim(d, args=FAST)
        cleanup.append(sim.stop)
        sim.start()
        unit = os.path.join(d, "unit.wri")
        h.write_image(unit, first_image("00501", 1234567))
        r = cli(d, "write", "--step", "-q", "-p", sim.link, "unit.wri", env=env)
        check(r.returncode == 0, "%s: the first pager: %d %r" % (store, r.returncode, r.stderr))
        written = sim.eeprom_bytes()
        first = rows(d, env)[-1]
        log = sim.mark()
        # The loop goes round again with the same pager: read, and nothing written.
        for _ in range(2):
            r = cli(d, "write", "--step", "-q", "-p", sim.link, "unit.wri", env=env)
            want = ("pager in the cradle holds serial 00501, capcode 1234567 from row %d (PASS, station %s, %s): "
                    "swap it, or --rework" % (first["id"], first["station"], first["at"]))
            check(r.returncode == 6 and want in r.stderr, "%s: left alone: %d %r" % (store, r.returncode, r.stderr))
        traffic = sim.log_text()[log:]
        check("read:" in traffic and "write" not in traffic and sim.eeprom_bytes() == written,
              "%s: only read" % store)
        got = rows(d, env)
        check(len(got) == 3 and [x["result"] for x in got] == [7, 6, 6], "%s: one PASS: %r" % (store, got))
        check(all(x["operation"] == "read" and x["text"] == "same pager" and x["serial_no"] == "00501" and
                  x["capcodes"][0] == "1234567" for x in got[1:]), "%s: read rows of that pager: %r" % (store, got[1:]))
        check(summary_attempts(d, env) == 1, "%s: outside the yield" % store)
        check(h.serial_of(h.read_image(unit)) == "00502", "%s: the file stays stepped once" % store)

        # Blank pagers are written whatever their digits decode to, and so is one no row knows.
        for blank in ([0x00] * 128, [0xFF] * 128, first_image("07777", 7654321)):
            h.write_image(sim.eeprom, blank)
            sim.command("reload")
            r = cli(d, "write", "--step", "-q", "-p", sim.link, "unit.wri", env=env)
            check(r.returncode == 0, "%s: a new pager is written: %d %r" % (store, r.returncode, r.stderr))
        passes = [x["serial_no"] for x in rows(d, env) if x["result"] == 7]
        check(passes == ["00501", "00502", "00503", "00504"], "%s: four pagers, four serials: %r" % (store, passes))

        # The guard switched off: no claim, and no read first either.
        r = cli(d, "write", "--step", "-q", "-p", sim.link, "unit.wri", env=dict(env, VANTIRO_GUARD="off"))
        check(r.returncode == 0, "%s: guard off writes: %d %r" % (store, r.returncode, r.stderr))
        sim.stop()


if __name__ == "__main__":
    h.run([test_a_pager_left_in_the_cradle_is_written_once])
