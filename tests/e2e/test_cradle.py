"""The pager in the cradle: every write --step reads the pager first, and one whose identity the
record holds is left alone (exit 6), on SQLite and on PostgreSQL (VANTIRO_TEST_PG)."""
import json
import os
import signal
import subprocess
import time

import harness as h
from harness import check
from test_record import FAST, VANTIRO, cli, first_image, rows, store_targets, sub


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


def test_rework_keeps_the_identity_and_retire_releases_the_capcode(folder, cleanup):
    for store, target in store_targets(cleanup):
        d = sub(folder, store)
        env = {"VANTIRO_RECORD": target} if target else {}
        h.write_settings(d, D=0, S=1, I=1)
        sim = h.Sim(d, args=FAST)
        cleanup.append(sim.stop)
        sim.start()
        h.write_image(os.path.join(d, "unit.wri"), first_image("00501", 1234567))
        r = cli(d, "write", "--step", "-q", "-p", sim.link, "unit.wri", env=env)
        check(r.returncode == 0, "%s: the first pager: %d %r" % (store, r.returncode, r.stderr))
        first = rows(d, env)[-1]["id"]
        # The returned pager, re-programmed: its own identity, no new unit, the file not stepped.
        r = cli(d, "write", "--step", "--rework", "-q", "-p", sim.link, "unit.wri", env=env)
        check(r.returncode == 0, "%s: rework: %d %r" % (store, r.returncode, r.stderr))
        row = rows(d, env)[-1]
        check(row["result"] == 7 and row["rework_of"] == first and row["serial_no"] == "00501" and
              row["capcodes"][0] == "1234567", "%s: the rework's row: %r" % (store, row))
        check(h.serial_of(sim.eeprom_bytes()) == "00501", "%s: the pager keeps its serial" % store)
        check(h.serial_of(h.read_image(os.path.join(d, "unit.wri"))) == "00502", "%s: the file is not stepped" % store)
        s = json.loads(cli(d, "record", "summary", "--json", env=env).stdout)["total"]
        check(s["attempts"] == 1 and s["pass"] == 1 and s["reworks"] == 1, "%s: counted apart: %r" % (store, s))
        # A rework of a pager no row knows writes nothing.
        sim.new_pager()
        r = cli(d, "write", "--step", "--rework", "-q", "-p", sim.link, "unit.wri", env=env)
        check(r.returncode == 6 and "which no row holds: nothing to rework" in r.stderr, "%s: unknown: %d %r" % (
            store, r.returncode, r.stderr))

        # The pager has gone: its capcode is released, its serial stays spent.
        r = cli(d, "record", "retire", "00501", "--reason", "scrapped", env=dict(env, VANTIRO_OPERATOR="Ann"))
        check(r.returncode == 0 and "capcode 1234567 released" in r.stdout, "%s: retire: %d %r %r" % (
            store, r.returncode, r.stdout, r.stderr))
        got = rows(d, env)
        retire, release = got[-2], got[-1]
        check(retire["operation"] == "retire" and retire["serial_no"] == "00501" and retire["text"] == "scrapped" and
              retire["operator"] == "Ann", "%s: the retire row: %r" % (store, retire))
        check(release["operation"] == "release" and release["capcodes"][0] == "1234567" and
              release["released_for"] == retire["id"], "%s: the release row: %r" % (store, release))
        r = cli(d, "record", "retire", "00501", "--reason", "again", env=env)
        check(r.returncode == 2 and "retired already" in r.stderr, "%s: once: %d %r" % (store, r.returncode, r.stderr))
        text = cli(d, "record", "list", env=env).stdout
        check(" retire " in text and " release " in text and "for row %d" % retire["id"] in text,
              "%s: list shows them: %r" % (store, text[-400:]))
        csv = cli(d, "record", "list", "--csv", env=env).stdout.splitlines()
        check(csv[0].endswith(",rework_of,released_for,note"), "%s: csv header %r" % (store, csv[0]))

        # The guard hands the released capcode out once more, and says so; the serial is never reused.
        h.write_image(os.path.join(d, "unit.wri"), first_image("00502", 1234567))
        sim.new_pager()
        r = cli(d, "write", "--step", "-q", "-p", sim.link, "unit.wri", env=env)
        check(r.returncode == 0, "%s: the next pager: %d %r" % (store, r.returncode, r.stderr))
        row = rows(d, env)[-1]
        check(row["serial_no"] == "00502" and row["capcodes"][0] == "1234567" and
              row["note"] == "capcode 1234567 reused (released by row %d)" % release["id"],
              "%s: the capcode reused: %r" % (store, row))
        h.write_image(os.path.join(d, "unit.wri"), first_image("00503", 1234567))
        sim.new_pager()
        r = cli(d, "write", "--step", "-q", "-p", sim.link, "unit.wri", env=env)
        row = rows(d, env)[-1]
        check(r.returncode == 0 and row["capcodes"][0] != "1234567" and row["note"] == "",
              "%s: only once: %d %r" % (store, r.returncode, row))
        s = json.loads(cli(d, "record", "summary", "--json", env=env).stdout)
        check(s["duplicates"] == [], "%s: a rework and a reused capcode are no duplicates: %r" % (store, s["duplicates"]))
        sim.stop()


def test_reassign_releases_the_old_capcode_and_a_later_order_hands_it_out_once(folder, cleanup):
    for store, target in store_targets(cleanup):
        d = sub(folder, store)
        env = dict(os.environ, VANTIRO_OPERATOR="Ann", **({"VANTIRO_RECORD": target} if target else {}))
        env.pop("VANTIRO_TRACE", None)
        h.write_settings(d, D=0, S=1, I=1)
        sim = h.Sim(d, args=FAST)
        cleanup.append(sim.stop)
        sim.start()
        sim.new_pager()
        unit = os.path.join(d, "unit.wri")
        h.write_image(unit, first_image("00501", 1234567))
        r = cli(d, "write", "--step", "-q", "-p", sim.link, "unit.wri", env=env)
        check(r.returncode == 0, "%s: the first pager: %d %r" % (store, r.returncode, r.stderr))
        first = rows(d, env)[-1]["id"]
        nxt = h.capcodes(h.read_image(unit))[0]
        check(nxt != 1234567, "%s: the file stepped on: %r" % (store, nxt))

        # The returned pager keeps its serial and takes the file's next capcode; its old one is given back.
        r = cli(d, "write", "--step", "--rework", "--reassign", "--json", "-q", "-p", sim.link, "unit.wri", env=env)
        check(r.returncode == 0, "%s: reassign: %d %r" % (store, r.returncode, r.stderr))
        out = json.loads(r.stdout)
        got = rows(d, env)
        new, release = got[-2], got[-1]
        check(new["operation"] == "write" and new["result"] == 7 and new["rework_of"] == first and
              new["serial_no"] == "00501" and new["capcodes"][0] == "%07d" % nxt,
              "%s: the reassigned row: %r" % (store, new))
        check(release["operation"] == "release" and release["capcodes"][0] == "1234567" and
              release["released_for"] == new["id"] and release["text"] == "reassigned" and
              release["operator"] == "Ann" and release["station"] == new["station"],
              "%s: the release row: %r" % (store, release))
        check(out["serial_no"] == "00501" and out["released"] == {"capcode": "1234567", "row": release["id"]},
              "%s: the JSON says so: %r" % (store, out))
        pager = sim.eeprom_bytes()
        check(h.serial_of(pager) == "00501" and h.capcodes(pager)[0] == nxt, "%s: the pager: %s %r" % (
            store, h.serial_of(pager), h.capcodes(pager)))
        img = h.read_image(unit)
        check(h.serial_of(img) == "00502" and h.capcodes(img)[0] not in (1234567, nxt),
              "%s: the file keeps its serial and steps past the capcode: %s %r" % (store, h.serial_of(img),
                                                                                 h.capcodes(img)))
        s = json.loads(cli(d, "record", "summary", "--json", env=env).stdout)["total"]
        check(s["attempts"] == 1 and s["reworks"] == 1, "%s: no new unit: %r" % (store, s))
        r = cli(d, "write", "--step", "--reassign", "-q", "-p", sim.link, "unit.wri", env=env)
        check(r.returncode == 2 and "--rework" in r.stderr, "%s: only with --rework: %d %r" % (store, r.returncode,
                                                                                            r.stderr))
        # Without the guard a new capcode could be another pager's: refused before anything is sent.
        log = sim.mark()
        r = cli(d, "write", "--step", "--rework", "--reassign", "-q", "-p", sim.link, "unit.wri",
                env=dict(env, VANTIRO_GUARD="off"))
        check(r.returncode == 2 and "VANTIRO_GUARD is off" in r.stderr and sim.log_text()[log:].strip() == "",
              "%s: guard off: %d %r" % (store, r.returncode, r.stderr))

        # A later order's range starts at the released capcode: handed out once, with a note, then stepped past.
        h.write_image(os.path.join(d, "b.wri"), first_image("00600", 1234500))
        r = cli(d, "order", "create", "B1", "--image", "b.wri", "--capcodes", "1234567-1234599", "--quantity", "3",
                env=env)
        check(r.returncode == 0, "%s: create: %r" % (store, r.stderr))
        caps = []
        for _ in range(2):
            sim.new_pager()
            r = cli(d, "write", "--step", "--order", "B1", "-q", "-p", sim.link, env=env)
            check(r.returncode == 0, "%s: B1: %d %r" % (store, r.returncode, r.stderr))
            caps.append(rows(d, env)[-1])
        check(caps[0]["capcodes"][0] == "1234567" and
              caps[0]["note"] == "capcode 1234567 reused (released by row %d)" % release["id"],
              "%s: reused once: %r" % (store, caps[0]))
        check(caps[1]["capcodes"][0] not in ("1234567", "%07d" % nxt) and caps[1]["note"] == "" and
              caps[1]["serial_no"] == "00601", "%s: then stepped past, no serial lost: %r" % (store, caps[1]))
        # Reworked under the order: counted apart, no unit of it.
        r = cli(d, "write", "--step", "--order", "B1", "--rework", "-q", "-p", sim.link, env=env)
        check(r.returncode == 0, "%s: rework in B1: %d %r" % (store, r.returncode, r.stderr))
        reworked = rows(d, env)[-1]["id"]
        st = json.loads(cli(d, "order", "status", "B1", "--json", env=env).stdout)
        check(st["done"] == 2 and st["reworks"] == 1 and st["end"] is None and st["stations"][0]["reworks"] == 1,
              "%s: status: %r" % (store, st))
        check([(x["field"], x["value"], x["row"]) for x in st["skipped"]] == [("capcode", "%07d" % nxt, new["id"])] and
              st["skipped"][0]["text"] == "capcode %07d skipped: on row %d (PASS)" % (nxt, new["id"]),
              "%s: the skipped capcode: %r" % (store, st["skipped"]))
        text = cli(d, "order", "status", "B1", env=env).stdout
        check("reworks 1" in text and "capcode %07d skipped: on row %d (PASS)" % (nxt, new["id"]) in text,
              "%s: status text: %r" % (store, text))
        # Reassigned under the order: the order's next capcode, inside its range, and still no unit.
        held = caps[1]["capcodes"][0]
        r = cli(d, "write", "--step", "--order", "B1", "--rework", "--reassign", "-q", "-p", sim.link, env=env)
        got = rows(d, env)
        check(r.returncode == 0 and got[-2]["serial_no"] == "00601" and got[-2]["rework_of"] == reworked and
              got[-2]["order"] == "B1" and int(got[-2]["capcodes"][0]) > int(held) and
              got[-1]["operation"] == "release" and got[-1]["capcodes"][0] == held,
              "%s: reassigned in B1: %d %r %r" % (store, r.returncode, r.stderr, got[-2:]))
        sim.new_pager()
        r = cli(d, "write", "--step", "--order", "B1", "-q", "-p", sim.link, env=env)
        check(rows(d, env)[-1]["capcodes"][0] != got[-2]["capcodes"][0], "%s: past the reassigned capcode" % store)
        st = json.loads(cli(d, "order", "status", "B1", "--json", env=env).stdout)
        check(r.returncode == 0 and st["reworks"] == 2 and st["end"] == {"cause": "complete", "text": "order B1 complete: 3 of 3", "exit": 5},
              "%s: the end: %d %r" % (store, r.returncode, st["end"]))
        # A station without the guard gives a new pager the capcode the first reassign took: a duplicate
        # of the reassigned pager's row, as of any other pager's.
        sim.new_pager()
        h.write_image(os.path.join(d, "other.wri"), first_image("00777", nxt))
        r = cli(d, "write", "--step", "-q", "-p", sim.link, "other.wri", env=dict(env, VANTIRO_GUARD="off"))
        other = rows(d, env)[-1]
        check(r.returncode == 0 and other["capcodes"][0] == "%07d" % nxt, "%s: unguarded: %d %r" % (store, r.returncode,
                                                                                                   r.stderr))
        dups = json.loads(cli(d, "record", "summary", "--json", env=env).stdout)["duplicates"]
        check(dups == [{"field": "capcode", "value": "%07d" % nxt, "ids": [new["id"], other["id"]]}],
              "%s: the reassigned capcode's duplicate: %r" % (store, dups))
        sim.stop()


def swap(sim):
    """The operator takes the pager out, the station sees the empty cradle, and a new pager goes in."""
    mark = sim.mark()
    sim.command("fault echo-no-answer")
    h.wait_for(lambda: "connect: silent" in sim.log_text()[mark:], "the empty cradle probed")
    sim.new_pager()
    sim.command("fault none")


def test_loop_writes_each_pager_once_as_they_are_swapped(folder, cleanup):
    for store, target in store_targets(cleanup):
        d = sub(folder, store)
        env = dict(os.environ, VANTIRO_OPERATOR="Ann", **({"VANTIRO_RECORD": target} if target else {}))
        env.pop("VANTIRO_TRACE", None)
        h.write_settings(d, D=0, S=1, I=1)
        sim = h.Sim(d, args=FAST)
        cleanup.append(sim.stop)
        sim.start()
        sim.new_pager()
        h.write_image(os.path.join(d, "line.wri"), first_image("00001", 1000))
        r = cli(d, "order", "create", "A1", "--image", "line.wri", "--serials", "00001-00012", "--quantity", "3",
                env=env)
        check(r.returncode == 0, "%s: create: %r" % (store, r.stderr))
        # The README's loop as one command.
        proc = subprocess.Popen([VANTIRO, "write", "--step", "--order", "A1", "--loop", "-q", "-p", sim.link], cwd=d,
                                env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                                text=True)
        cleanup.append(lambda: proc.poll() is None and proc.kill())
        passes = lambda: [x for x in rows(d, env) if x["result"] == 7 and x["operation"] == "write"]
        h.wait_for(lambda: len(passes()) == 1, "the first pager")
        time.sleep(1.5)  # a pager left in the cradle is written once
        check(len(passes()) == 1 and proc.poll() is None, "%s: left alone while it stays" % store)
        for n in (2, 3):
            swap(sim)
            h.wait_for(lambda: len(passes()) == n, "pager %d" % n)
        err = proc.communicate(timeout=h.TIMEOUT)[1]
        check(proc.returncode == 5 and "order A1 complete: 3 of 3" in err, "%s: the end: %d %r" % (
            store, proc.returncode, err))
        got = passes()
        check([x["serial_no"] for x in got] == ["00001", "00002", "00003"], "%s: three pagers: %r" % (store, got))

        # Without an order: Ctrl+C while it waits leaves the pager in the cradle untouched.
        h.write_image(os.path.join(d, "unit.wri"), first_image("00500", 5000))
        sim.new_pager()
        proc = subprocess.Popen([VANTIRO, "write", "--step", "--loop", "-q", "-p", sim.link, "unit.wri"], cwd=d,
                                env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                                text=True)
        h.wait_for(lambda: any(x["serial_no"] == "00500" for x in passes()), "the plain loop's pager")
        written = sim.eeprom_bytes()
        time.sleep(0.5)
        proc.send_signal(signal.SIGINT)
        check(proc.wait(h.TIMEOUT) == 130 and sim.eeprom_bytes() == written, "%s: Ctrl+C: %s" % (store, proc.returncode))
        sim.stop()


if __name__ == "__main__":
    h.run([test_a_pager_left_in_the_cradle_is_written_once,
           test_rework_keeps_the_identity_and_retire_releases_the_capcode,
           test_reassign_releases_the_old_capcode_and_a_later_order_hands_it_out_once,
           test_loop_writes_each_pager_once_as_they_are_swapped])
