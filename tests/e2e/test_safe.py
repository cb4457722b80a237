"""A production line's safety on the command line: a step that steps nothing, an
identity that already passed, a verify that says where it failed, a dry run."""
import json
import os
import subprocess

import harness as h
from harness import check

VANTIRO = os.path.abspath(h.VANTIRO)


def cli(folder, *args, env=None):
    e = dict(os.environ)
    e.pop("VANTIRO_TRACE", None)
    e.setdefault("VANTIRO_STATION", "bench-1")
    e.update(env or {})
    return subprocess.run([VANTIRO] + list(args), cwd=folder, env=e, capture_output=True, text=True,
                          stdin=subprocess.DEVNULL, timeout=h.TIMEOUT)


def rows(folder):
    r = cli(folder, "record", "list", "--json")
    check(r.returncode == 0, "record list: %d %s" % (r.returncode, r.stderr))
    return json.loads(r.stdout)


def test_step_with_nothing_to_step_is_a_usage_error(folder, cleanup):
    img = h.make_image(caps=[4242], serial="54321", on=[0])
    sim = h.simulator(folder, cleanup, image=h.make_image())
    h.write_image(os.path.join(folder, "next.wri"), img)
    before = sim.eeprom_bytes()
    # No settings file at all: $S and $I are 0.
    r = cli(folder, "write", "-p", sim.link, "-d", "0", "--step", "next.wri")
    check(r.returncode == 2, "exit %d %r" % (r.returncode, r.stderr))
    check("$S:0" in r.stderr and "$I:0" in r.stderr and "vantiro.ini" in r.stderr, "names the settings: %r" % r.stderr)
    check(sim.eeprom_bytes() == before and rows(folder) == [], "nothing sent, nothing recorded")
    r = cli(folder, "gang", "-p", sim.link, "next.wri")
    check(r.returncode == 2 and "$S:0 and $I:0 in vantiro.ini" in r.stderr, "the gang refuses: %d %r" % (r.returncode, r.stderr))
    # With one of them on it writes.
    h.write_settings(folder, S=1)
    r = cli(folder, "write", "-p", sim.link, "-d", "0", "--step", "next.wri", "-q")
    check(r.returncode == 0, "with $S:1: %d %r" % (r.returncode, r.stderr))


def test_plain_write_of_a_passed_identity(folder, cleanup):
    img = h.make_image(caps=[4242], serial="54321", on=[0])
    sim = h.simulator(folder, cleanup, image=h.make_image())
    h.write_settings(folder, D=0)
    h.write_image(os.path.join(folder, "unit.wri"), img)
    r = cli(folder, "write", "-p", sim.link, "unit.wri", "--json", "-q")
    out = json.loads(r.stdout)
    check(r.returncode == 0 and "duplicate_of" not in out, "a first write: %d %r" % (r.returncode, r.stdout))
    first = rows(folder)[-1]["id"]

    # The same identity again, from another station: a warning naming the row, and the write goes ahead.
    r = cli(folder, "write", "-p", sim.link, "unit.wri", "--json", env={"VANTIRO_STATION": "bench-2"})
    out = json.loads(r.stdout)
    check(r.returncode == 0 and out["duplicate_of"] == first, "rework allowed: %d %r" % (r.returncode, r.stdout))
    check("serial 54321 is already on PASS row %d (station bench-1, " % first in r.stderr, "warning: %r" % r.stderr)

    # Only the capcode the same: still a duplicate.
    other = list(img)
    h.set_serial(other, "11111")
    h.write_image(os.path.join(folder, "other.wri"), other)
    n, before = len(rows(folder)), sim.eeprom_bytes()
    r = cli(folder, "write", "-p", sim.link, "other.wri", "--refuse-duplicates", "--json")
    out = json.loads(r.stdout)
    check(r.returncode == 4 and out["duplicate_of"] >= first and out["refused"], "refused: %d %r" % (r.returncode, r.stdout))
    check("capcode 0004242 is already on PASS row" in r.stderr and "nothing sent" in r.stderr, "says: %r" % r.stderr)
    check(len(rows(folder)) == n and sim.eeprom_bytes() == before, "nothing sent, nothing recorded")

    # A new identity passes without a word.
    h.set_serial(other, "22222")
    other[0:4] = h.encode_capcode(5000)
    h.write_image(os.path.join(folder, "other.wri"), other)
    r = cli(folder, "write", "-p", sim.link, "other.wri", "--refuse-duplicates", "-q")
    check(r.returncode == 0 and r.stderr == "", "a fresh identity: %d %r" % (r.returncode, r.stderr))


def test_failed_verify_says_where(folder, cleanup):
    img = h.make_image(caps=[4242, 4243], serial="54321", on=[0, 1])
    sim = h.simulator(folder, cleanup, image=h.make_image(), args=["--fault", "verify-differs=17"])
    h.write_settings(folder, D=0)
    h.write_image(os.path.join(folder, "unit.wri"), img)
    r = cli(folder, "write", "-p", sim.link, "unit.wri", "--json")
    out = json.loads(r.stdout)
    check(r.returncode == 15, "exit %d" % r.returncode)
    want = "byte 17 (capcode[4]): sent 0x%02X, read 0x%02X" % (img[17], img[17] ^ 1)
    check(want in r.stderr, "stderr names the byte: %r" % r.stderr)
    check(out["difference"] == {"byte": 17, "field": "capcode[4]", "sent": img[17], "read": img[17] ^ 1},
          "json: %r" % out)
    row = rows(folder)[-1]
    back = list(img)
    back[17] ^= 1
    check(row["text"] == "!! Data error !!: " + want, "row text: %r" % row["text"])
    check(row["image_received"] is not None and bytes.fromhex(row["image_received"]) == bytes(back),
          "the row keeps the read-back: %r" % row["image_received"])


def test_dry_run_reads_and_diffs(folder, cleanup):
    pager = h.make_image(caps=[4242], serial="54321", on=[0])
    sim = h.simulator(folder, cleanup, image=pager)
    h.write_settings(folder, D=0)
    h.write_image(os.path.join(folder, "same.wri"), pager)
    r = cli(folder, "write", "--dry-run", "-p", sim.link, "same.wri", "-q")
    check(r.returncode == 0 and r.stdout == "", "same: %d %r %r" % (r.returncode, r.stdout, r.stderr))
    changed = list(pager)
    h.set_serial(changed, "54322")
    h.write_image(os.path.join(folder, "new.wri"), changed)
    log = sim.mark()
    r = cli(folder, "write", "--dry-run", "-p", sim.link, "new.wri", "--json")
    out = json.loads(r.stdout)
    check(r.returncode == 1 and out["diff"] == [{"field": "serial_no", "from": "54321", "to": "54322"}],
          "differs: %d %r" % (r.returncode, r.stdout))
    check("write:" not in sim.log_text()[log:] and sim.eeprom_bytes() == pager, "nothing written")
    r = cli(folder, "write", "--dry-run", "-p", sim.link, "new.wri")
    check(r.returncode == 1 and r.stdout == "serial_no: 54321 -> 54322\n", "text diff: %r" % r.stdout)
    ops = [row["operation"] for row in rows(folder)]
    check(ops == ["read", "read", "read"], "recorded as reads: %r" % ops)


def ini_rules(folder):
    for line in open(os.path.join(folder, "vantiro.ini")).read().splitlines():
        if line.startswith("$R:"):
            return line[3:]
    return None


def test_rule_letters_follow_the_pager(folder, cleanup):
    pager = h.make_image(caps=[4242, 4244, 4243], serial="54321", on=[0, 1, 2])
    sim = h.simulator(folder, cleanup, image=pager)
    h.write_settings(folder, D=0, S=1, I=1)  # a hand-written file: AAAAAA
    h.write_image(os.path.join(folder, "unit.wri"), pager)
    r = cli(folder, "show", "unit.wri")
    check(r.returncode == 0 and "Rule letters   : ACBAAA derived from the image, AAAAAA in vantiro.ini" in r.stdout,
          "show gives both: %r" % r.stdout[-200:])
    check(json.loads(cli(folder, "show", "unit.wri", "--json").stdout)["rules_derived"] == "ACBAAA", "show --json")
    r = cli(folder, "write", "--step", "-p", sim.link, "unit.wri")
    check(r.returncode == 0 and r.stderr.count("rule letters AAAAAA in vantiro.ini differ from ACBAAA") == 1,
          "write --step warns once: %r" % r.stderr)
    for args in (["read"], ["read", "-o", "got.wri"]):
        h.write_settings(folder, D=0, S=1, I=1)
        r = cli(folder, *args, "-p", sim.link, "-q")
        check(r.returncode == 0 and ini_rules(folder) == "ACBAAA", "%s stores the letters: %r" % (args, ini_rules(folder)))
    h.write_image(os.path.join(folder, "unit.wri"), pager)
    sim.new_pager()
    r = cli(folder, "write", "--step", "-p", sim.link, "unit.wri")
    check(r.returncode == 0 and "rule letters" not in r.stderr, "no warning once they agree: %r" % r.stderr)


def test_unless_same_reads_first_and_writes_nothing_into_that_pager(folder, cleanup):
    pager = h.make_image(caps=[4242], serial="54321", on=[0])
    sim = h.simulator(folder, cleanup, image=pager)
    h.write_settings(folder, D=0, S=1, I=1)
    new = list(pager)
    h.set_serial(new, "54322")
    h.write_image(os.path.join(folder, "unit.wri"), new)
    log = sim.mark()
    r = cli(folder, "write", "--unless-same=54321:0004242", "-p", sim.link, "unit.wri")
    check(r.returncode == 6 and "same pager: swap it" in r.stderr, "skipped: %d %r" % (r.returncode, r.stderr))
    traffic = sim.log_text()[log:]
    check("read:" in traffic and "write" not in traffic and sim.eeprom_bytes() == pager, "read, nothing written")
    row = rows(folder)[-1]
    check(row["operation"] == "read" and row["text"] == "same pager", "recorded as a read: %r" % row)
    # Another pager on the port: written as usual.
    r = cli(folder, "write", "--unless-same=11111:0004242", "-p", sim.link, "unit.wri", "-q")
    check(r.returncode == 0 and h.serial_of(sim.eeprom_bytes()) == "54322", "another pager: %d %r" % (r.returncode, r.stderr))


if __name__ == "__main__":
    h.run([test_step_with_nothing_to_step_is_a_usage_error, test_plain_write_of_a_passed_identity,
           test_failed_verify_says_where, test_dry_run_reads_and_diffs, test_rule_letters_follow_the_pager,
           test_unless_same_reads_first_and_writes_nothing_into_that_pager])
