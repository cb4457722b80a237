"""Gang programming: one screen, many ports, each with its own simulator.

The record (<program>.db, SQLite) is read straight from its file: it is
where the duplicate guard keeps what each port programmed."""
import os
import re
import sqlite3

import harness as h
from harness import check

HEAD = "Device"
OFFSETS = [0, 1, 3, 0, 0, 0]


def first_image():
    return h.make_image(caps=[2000 + o for o in OFFSETS], turnon=["GANG"], serial="00100", on=(0, 1, 2))


def sims(folder, cleanup, n, faults=()):
    """n simulators, each in a folder of its own (link, EEPROM, control FIFO, log)."""
    out = []
    for i in range(n):
        sub = os.path.join(folder, "sim%d" % (i + 1))
        os.mkdir(sub)
        args = ["--fault", faults[i]] if i < len(faults) and faults[i] else []
        out.append(h.simulator(sub, cleanup, image=[0xFF] * 128, args=args))
    return out


def gang(folder, cleanup, ports, delay=2, env=None):
    h.write_settings(folder, D=delay, R="ABDAAA", S=1, I=1, W=1)
    h.write_image(os.path.join(folder, "vantiro.wri"), first_image())
    # -C before the word and the image after the ports, as a script would give them.
    args = ["-C", folder, "gang"]
    for s in ports:
        args += ["-p", s.link]
    args += ["vantiro.wri"]
    st = h.station(folder, cleanup, args=args, env=env or {}).start()
    st.wait_text(HEAD, 4, 5)
    return st


def modes(folder):
    db = sqlite3.connect(os.path.join(folder, "vantiro.db"))
    try:
        return {m for (m,) in db.execute("SELECT mode FROM records WHERE operation = 'write'")}
    finally:
        db.close()


def rows(folder):
    """Every write row of the record: (port, result, serial, cap0, image_sent)."""
    db = sqlite3.connect(os.path.join(folder, "vantiro.db"))
    try:
        return db.execute("SELECT port, result, serial_no, cap0, image_sent FROM records "
                          "WHERE operation = 'write' ORDER BY id").fetchall()
    finally:
        db.close()


def port_row(st, i):
    return st.text(5 + i)


def test_faulty_pager_fails_alone_and_no_serial_twice(folder, cleanup):
    ports = sims(folder, cleanup, 4, faults=[None, None, None, "no-echo"])
    trace = os.path.join(folder, "trace.log")
    st = gang(folder, cleanup, ports, env={"VANTIRO_TRACE": trace})
    st.keys("Space")
    st.wait_text("Total 4   PASS 3   FAIL 1", 22)
    check("FAIL !! No connection !!" in port_row(st, 3), "the faulty pager's line", st)
    for i in range(3):
        check("PASS" in port_row(st, i), "port %d passed" % (i + 1), st)
    first = rows(folder)
    passes = [r for r in first if r[1] == 7]
    check(len(passes) == 3 and len({r[2] for r in passes}) == 3, "3 PASS rows, 3 serial numbers: %s" % first)
    check(len({r[3] for r in passes}) == 3, "3 slot-0 capcodes: %s" % first)
    check(any(r[0] == ports[3].link and r[1] != 7 for r in first), "the failed port's row")
    check(modes(folder) == {"factory"}, "the gang's writes are factory writes: %s" % modes(folder))

    ports[3].command("fault none")
    st.keys("Space")
    st.wait_text("Total 8   PASS 7   FAIL 1", 22)
    passes = [r for r in rows(folder) if r[1] == 7]
    serials = [r[2] for r in passes]
    check(len(passes) == 7 and len(set(serials)) == 7, "no serial number twice: %s" % serials)
    check(len({r[3] for r in passes}) == 7, "no slot-0 capcode twice")
    # Every pager holds what its port's last PASS row says was sent, and its line shows that serial.
    for i, s in enumerate(ports):
        last = [r for r in passes if r[0] == s.link][-1]
        check(s.eeprom_bytes() == list(last[4]), "simulator %d holds its record's image" % (i + 1))
        check(h.serial_of(s.eeprom_bytes()) == last[2] and last[2] in port_row(st, i),
              "port %d shows serial %s" % (i + 1, last[2]), st)
    # VANTIRO_TRACE gives each port a trace of its own, the key appended: both runs, its device alone.
    check(not os.path.exists(trace), "no shared trace")
    for i, s in enumerate(ports):
        opens = re.findall(r"-- open (\S+)", open("%s.%d" % (trace, i + 1), encoding="latin-1").read())
        check(len(opens) >= 2 and set(opens) == {s.link}, "port %d's trace opens %s" % (i + 1, set(opens)))


def test_unplugged_port_shows_its_reason_while_the_others_run(folder, cleanup):
    ports = sims(folder, cleanup, 3)
    st = gang(folder, cleanup, ports, delay=20)
    ports[1].stop()  # its link is gone
    st.keys("Space")
    st.wait_text("FAIL No such file or directory", 6, 24)
    busy = [port_row(st, i) for i in (0, 2)]
    check(all("writing" in r or "connecting" in r for r in busy), "the others still run", st)
    # A port with no device behind it is a port fault, no pager's FAIL: apart from the yield.
    st.wait_text("Total 2   PASS 2   FAIL 0   Port faults 1", 22, timeout=60)
    check("FAIL No such file or directory" in port_row(st, 1), "the reason stays", st)


def test_esc_stops_what_has_sent_nothing_and_each_pager_is_untouched_or_whole(folder, cleanup):
    # Port 4's pager never answers: it is still connecting when Esc comes, and stops. Esc
    # interrupts ports 1-3 too, but their blocks have begun: they finish whole and pass.
    ports = sims(folder, cleanup, 4, faults=[None, None, None, "echo-no-answer"])
    st = gang(folder, cleanup, ports, delay=20)
    before = [s.eeprom_bytes() for s in ports]
    st.keys("Space")
    # Their blocks have begun once some data are out; before that, Esc would stop them too.
    h.wait_for(lambda: all("writing" in port_row(st, i) and "#" in port_row(st, i) for i in range(3)),
               "ports 1-3 sending their data")
    check("connecting" in port_row(st, 3), "port 4 connecting", st)
    st.keys("Escape")
    st.wait_text("stopped", 8, 24)
    st.wait_text("Total 3   PASS 3   FAIL 0", 22, timeout=60)
    got = rows(folder)
    for i, s in enumerate(ports):
        mine = [r for r in got if r[0] == s.link]
        check(len(mine) == 1, "one row for port %d: %s" % (i + 1, mine))
        now, sent = s.eeprom_bytes(), list(mine[0][4])
        check(now in (before[i], sent), "pager %d untouched or whole" % (i + 1))
        check((mine[0][1] == 7) == (now == sent), "the record says pager %d is %s" % (
            i + 1, "whole" if now == sent else "untouched"))
    check(ports[3].eeprom_bytes() == before[3], "the stopped pager is untouched")


def test_quit_asks_first(folder, cleanup):
    ports = sims(folder, cleanup, 1)
    st = gang(folder, cleanup, ports)
    st.confirm("F8", answer="n")
    st.wait_text(HEAD, 4, 5)
    st.keys("F8")
    st.wait_text("Are you sure ? ", 25, 65)
    st.keys("y")
    check(st.exit_code() == 0, "quit with 0", st)


if __name__ == "__main__":
    h.run([test_faulty_pager_fails_alone_and_no_serial_twice,
           test_unplugged_port_shows_its_reason_while_the_others_run,
           test_esc_stops_what_has_sent_nothing_and_each_pager_is_untouched_or_whole,
           test_quit_asks_first])
