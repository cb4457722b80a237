"""What the command line says it did: a write ends with the identity it wrote
(the one the guard gave, after its steps), in text and JSON, and the live row
shows that same identity; record list shows PASS/FAIL words, the order and the
operator, in columns that stay under their heads whatever the data."""
import csv as csvmod
import json
import os
import sqlite3

import harness as h
from harness import check
from test_serve import ATTR, FAST, VANTIRO, env_for

import subprocess


def cli(folder, *args, station="bench-1", operator=None):
    env = env_for(station)
    if operator:
        env["VANTIRO_OPERATOR"] = operator
    return subprocess.run([VANTIRO] + list(args), cwd=folder, env=env, capture_output=True, text=True,
                          stdin=subprocess.DEVNULL, timeout=h.TIMEOUT)


def test_a_write_names_what_it_wrote(folder, cleanup):
    h.write_settings(folder, D=0, S=1, I=1)
    sim = h.Sim(folder, args=FAST).start()
    cleanup.append(sim.stop)
    unit = os.path.join(folder, "unit.wri")
    first = h.make_image(caps=[1000], serial="00100", on=(0,))
    h.write_image(unit, first)
    r = cli(folder, "write", "--step", "-p", sim.link, "unit.wri")
    check(r.returncode == 0 and r.stderr.splitlines()[-1] == "PASS serial 00100 capcode 0001000 (row 1)",
          "the text ending: %r" % r.stderr)
    # The file is back at the identity just written: the guard steps past it, and the ending,
    # the JSON, the stored row and the live row all carry the one it gave.
    h.write_image(unit, first)
    sim.new_pager()
    r = cli(folder, "write", "--step", "--json", "-p", sim.link, "unit.wri")
    out = json.loads(r.stdout)
    check(r.returncode == 0 and (out["serial_no"], out["capcode"], out["row"]) == ("00101", "0001001", 2),
          "the JSON ending: %r %r" % (r.stdout, r.stderr))
    check("serial 00100 taken, now 00101" in r.stderr, "the step is said: %r" % r.stderr)
    rows = json.loads(cli(folder, "record", "list", "--json").stdout)
    check((rows[1]["serial_no"], rows[1]["capcodes"][0]) == ("00101", "0001001"), "the stored row %r" % rows[1])
    db = sqlite3.connect(os.path.join(folder, "vantiro.db"))
    live = db.execute("SELECT state, serial_no, capcode FROM live").fetchall()
    db.close()
    check(live == [("PASS", "00101", "0001001")], "the live row shows the identity given: %r" % live)
    sim.new_pager()
    r = cli(folder, "write", "--step", "-q", "-p", sim.link, "unit.wri")
    check(r.returncode == 0 and r.stderr == "", "-q says nothing: %r" % r.stderr)
    sim.new_pager()

    # A failed verify ends with FAIL and the identity that went out.
    sim.command("fault verify-differs=5")
    r = cli(folder, "write", "--step", "-p", sim.link, "unit.wri")
    check(r.returncode == 15 and r.stderr.splitlines()[-1] == "FAIL serial 00103 capcode 0001003 (row 4)",
          "a FAIL's ending: %r" % r.stderr)


def test_record_list_columns(folder, cleanup):
    h.write_settings(folder, D=0, S=1, I=1)
    good = h.Sim(folder, eeprom="a.wri", link="link-a", args=FAST).start()
    bad = h.Sim(folder, eeprom="b.wri", link="link-b", args=FAST + ["--fault", "verify-differs=5"])
    bad.control, bad.log = os.path.join(folder, "control-b"), os.path.join(folder, "b.log")
    bad.start()
    cleanup += [good.stop, bad.stop]
    h.write_image(os.path.join(folder, "line.wri"), h.make_image(caps=[1000], serial="00001", on=(0,)))
    r = cli(folder, "order", "create", "A1", "--image", "line.wri", "--quantity", "5")
    check(r.returncode == 0, "create: %r" % r.stderr)
    # Long and hostile names, so a column that followed the data would drift.
    r = cli(folder, "write", "--step", "--order", "A1", "-q", "-p", good.link, operator="Ann")
    check(r.returncode == 0, "write: %r" % r.stderr)
    r = cli(folder, "write", "--step", "--order", "A1", "-q", "-p", bad.link, station="a-very-long-station-name-9",
            operator=ATTR)
    check(r.returncode == 15, "a failing write: %r" % r.stderr)
    r = cli(folder, "read", "-q", "-p", good.link, "-o", "back.wri", station="bench-2")
    check(r.returncode == 0, "read: %r" % r.stderr)

    lines = cli(folder, "record", "list").stdout.splitlines()
    check(len(lines) == 4, "a head and three rows: %r" % lines)
    head = lines[0]
    heads = ["id", "at", "station", "port", "mode", "op", "result", "serial", "capcode", "order", "operator", "ms",
             "text"]
    check(head.split() == heads, "the head row: %r" % head)
    starts = [head.index(" " + w + " ") + 1 if w not in ("id", "text") else head.index(w) for w in heads]
    for line in lines[1:]:
        for w, at in zip(heads[1:-1], starts[1:-1]):
            if w != "ms":
                check(line[at - 1] == " " and line[at] != " ", "%s starts under its head in %r" % (w, line))
    cells = [l.split() for l in lines[1:]]
    at_result = heads.index("result")
    check([c[at_result] for c in cells] == ["PASS", "FAIL", "OK"], "the verdict words: %r" % lines)
    check(lines[1][starts[heads.index("order")]:].split()[:2] == ["A1", "Ann"], "order and operator: %r" % lines[1])
    check(" a-very-long~ " in lines[2] and lines[2].endswith("!! Data error !!: byte 5 (capcode[1]): sent 0x00, read 0x01"),
          "a long name is cut to its column, the text whole: %r" % lines[2])
    check(lines[2][starts[heads.index("operator")]:].startswith(ATTR[:9] + "~"), "the operator as typed, cut")
    # The forms for scripts stay as they were.
    rows = json.loads(cli(folder, "record", "list", "--json").stdout)
    check([x["result"] for x in rows] == [7, 5, 6] and rows[1]["operator"] == ATTR, "JSON keeps its codes")
    csv = cli(folder, "record", "list", "--csv").stdout.splitlines()
    check(csv[0].startswith("id,at,station,port,mode,operation,result,text,") and len(csv) == 4, "CSV %r" % csv[:1])
    # TSV: the CSV's cells, tab-separated and unquoted, even where a cell holds commas and quotes.
    tsv = [l.split("\t") for l in cli(folder, "record", "list", "--tsv").stdout.splitlines()]
    check(tsv == list(csvmod.reader(csv)) and ATTR in tsv[2], "TSV %r" % tsv[:3])
    r = cli(folder, "record", "list", "--tsv", "--csv")
    check(r.returncode == 2 and not r.stdout, "--tsv or --csv: %r" % r.stderr)


def test_settings_name_their_source_and_order_edit_changes_them(folder, cleanup):
    db = os.path.join(folder, "line.db")
    env = {"VANTIRO_RECORD": db}
    h.write_settings(folder, D=0, R="ABDAAA", S=0, I=0)
    env.update(h.supervisor_key(folder))
    sim = h.Sim(folder, args=FAST).start()
    cleanup.append(sim.stop)
    h.write_image(os.path.join(folder, "line.wri"), h.make_image(caps=[1000], serial="00001", on=(0,)))

    def run(*args, pin=None, operator=None):
        e = env_for("bench-1")
        e.update(env)
        if pin:
            e["VANTIRO_PIN"] = pin
        if operator:
            e["VANTIRO_OPERATOR"] = operator
        return subprocess.run([VANTIRO] + list(args), cwd=folder, env=e, capture_output=True, text=True,
                              stdin=subprocess.DEVNULL, timeout=h.TIMEOUT)

    # A setting that came from the order is named as the order's, not the settings file's. The station
    # trusts a key, so it runs signed orders only: an open one is signed too.
    r = run("order", "create", "A1", "--image", "line.wri", "--quantity", "3", "--sign")
    check(r.returncode == 0, "create: %r" % r.stderr)
    r = run("write", "--step", "--order", "A1", "-p", sim.link)
    check(r.returncode == 2 and "$S:0 and $I:0 of the order A1; order edit A1 --step-serial or --step-capcodes"
          in r.stderr and "vantiro.ini" not in r.stderr, "the order's settings: %r" % r.stderr)
    r = run("write", "--step", "-p", sim.link, "line.wri")
    check(r.returncode == 2 and "$S:0 and $I:0 in vantiro.ini" in r.stderr, "the file's settings: %r" % r.stderr)

    # order edit changes $D $R $S $I, each change said; a bad letter set is refused.
    r = run("order", "edit", "A1", "--delay", "7", "--rules", "aaaaaa", "--step-serial", "1", "--step-capcodes", "1",
            operator="Ann")
    check(r.returncode == 0 and r.stdout.splitlines()[:4] == [
        "order A1: $D 0 -> 7", "order A1: $R ABDAAA -> AAAAAA", "order A1: $S 0 -> 1", "order A1: $I 0 -> 1"],
        "edit: %d %r %r" % (r.returncode, r.stdout, r.stderr))
    r = run("order", "edit", "A1", "--quantity", "2")
    check(r.returncode == 0 and "order A1: quantity 3 -> 2" in r.stdout, "quantity said: %r" % r.stdout)
    # Each change is an audit line in the record: who, where, when, from what to what.
    shown = [x.strip() for x in run("order", "status", "A1").stdout.splitlines() if x.strip().startswith("changed ")]
    check(len(shown) == 5 and shown[0].startswith("changed $D 0 -> 7 by Ann at station bench-1, 20")
          and shown[4].startswith("changed quantity 3 -> 2 at station bench-1, "), "status text: %r" % shown)
    status = json.loads(run("order", "status", "A1", "--json").stdout)
    audit = status["changes"]
    check([(c["setting"], c["old"], c["new"], c["operator"]) for c in audit] == [
        ("$D", "0", "7", "Ann"), ("$R", "ABDAAA", "AAAAAA", "Ann"), ("$S", "0", "1", "Ann"), ("$I", "0", "1", "Ann"),
        ("quantity", "3", "2", None)] and {c["station"] for c in audit} == {"bench-1"}
        and audit[0]["at"] <= audit[4]["at"], "status JSON: %r" % audit)
    check(run("order", "edit", "A1", "--quantity", "3").returncode == 0, "quantity back")
    saved = json.load(open(os.path.join(folder, "A1.order")))["settings"]
    check(saved == {"delay": 7, "rules": "AAAAAA", "step_serial": True, "step_capcodes": True}, "saved %r" % saved)
    check(run("order", "edit", "A1", "--rules", "AB").returncode == 2, "six letters or nothing")
    check(run("order", "edit", "A1", "--step-serial", "2").returncode == 2, "0 or 1")
    # The order's letters are the ones used: no warning that the file's differ.
    r = run("write", "--step", "--order", "A1", "-p", sim.link)
    check(r.returncode == 0 and "rule letters" not in r.stderr, "no rule-letter warning for an order: %r" % r.stderr)
    # A plain run warns, naming the letters it steps by.
    h.write_settings(folder, D=0, R="ABDAAA", S=1, I=1)
    sim.new_pager()
    r = run("write", "--step", "-p", sim.link, "line.wri")
    check(r.returncode == 0 and "rule letters ABDAAA in vantiro.ini differ from AAAAAA derived from the image; "
          "the capcodes step by ABDAAA" in r.stderr, "the warning names the letters: %r" % r.stderr)

    # A locked order's settings change with its PIN only; a PIN that cannot be one is refused at once.
    r = run("order", "create", "L1", "--image", "line.wri", "--quantity", "3", "--lock", pin="12")
    check(r.returncode == 2 and "PIN: a PIN is 4 to 64 characters, not 2" in r.stderr, "short PIN: %r" % r.stderr)
    r = run("order", "create", "L1", "--image", "line.wri", "--quantity", "3", "--lock", pin="4711")
    check(r.returncode == 0, "locked create: %r" % r.stderr)
    check(run("order", "edit", "L1", "--delay", "9", pin="0000").returncode == 2, "wrong PIN")
    r = run("order", "edit", "L1", "--delay", "9", pin="4711")
    check(r.returncode == 0 and "order L1: $D 0 -> 9" in r.stdout, "with the PIN: %r %r" % (r.stdout, r.stderr))

    st = h.station(folder, cleanup, args=["order", "create", "L2", "--image", "line.wri", "--lock"], env=env).start()
    st.wait_text("Supervisor PIN:")
    st.type("12")
    st.keys("Enter")
    check(st.exit_code() == 2, "a short PIN ends the create")
    shown = st.text()
    check("a PIN is 4 to 64 characters, not 2" in shown and "again" not in shown,
          "refused before it is asked again: %r" % shown)


if __name__ == "__main__":
    h.run([test_a_write_names_what_it_wrote, test_record_list_columns,
           test_settings_name_their_source_and_order_edit_changes_them])
