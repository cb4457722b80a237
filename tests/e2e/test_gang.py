"""Gang programming: one screen, many ports, each with its own simulator.

The record (<program>.db, SQLite) is read straight from its file: it is
where the duplicate guard keeps what each port programmed."""
import os
import re
import sqlite3
import subprocess
import time

import harness as h
from harness import check

HEAD = "Device"
STATE_COL = 22  # where a port line's state begins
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
    for s in ports[:3]:  # the operator swaps the pagers that passed; an unswapped one would be skipped
        s.new_pager()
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
    # A good port's worker keeps its port from one pager to the next: one open for both runs.
    check(not os.path.exists(trace), "no shared trace")
    for i, s in enumerate(ports):
        text = open("%s.%d" % (trace, i + 1), encoding="latin-1").read()
        opens = re.findall(r"-- open (\S+)", text)
        check(set(opens) == {s.link}, "port %d's trace opens %s" % (i + 1, set(opens)))
        check(text.count("break") >= 2, "port %d's trace holds both runs" % (i + 1))
        if i != 3:
            check(len(opens) == 1, "port %d was opened %d times" % (i + 1, len(opens)))


def test_unplugged_port_shows_its_reason_while_the_others_run(folder, cleanup):
    ports = sims(folder, cleanup, 3)
    st = gang(folder, cleanup, ports, delay=20)
    ports[1].stop()  # its link is gone
    st.keys("Space")
    st.wait_text("FAIL No such file or directory", 6, STATE_COL)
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
    st.wait_text("stopped", 8, STATE_COL)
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


def test_start_refuses_an_image_or_ports_it_cannot_use(folder, cleanup):
    """Checked before the screen: a folder or a short file as the image would fail every port, a FIFO
    would block the start, and one device under two names would fail one port "busy"."""
    ports = sims(folder, cleanup, 2)
    h.write_settings(folder, D=2, R="ABDAAA", S=1, I=1, W=1)  # something to step, so the image and ports are what is refused
    h.write_image(os.path.join(folder, "vantiro.wri"), first_image())
    os.mkdir(os.path.join(folder, "a.dir"))
    os.mkfifo(os.path.join(folder, "a.fifo"))
    with open(os.path.join(folder, "short.wri"), "w") as f:
        f.write(":00 01 02\n")
    dev = os.path.realpath(ports[0].link)
    cases = [  # arguments after gang, what stderr says
        (["-p", ports[0].link, "a.dir"], "cannot read a.dir: not a regular file"),
        (["-p", ports[0].link, "a.fifo"], "cannot read a.fifo: not a regular file"),
        (["-p", ports[0].link, "short.wri"], "short.wri: not a whole image file"),
        (["-p", ports[0].link, "-"], "not - (standard input)"),
        (["-p", ports[0].link, "-p", dev, "vantiro.wri"], "ports %s and %s are one device" % (ports[0].link, dev)),
        (["-p", ports[1].link, "-p", ports[1].link, "vantiro.wri"], "port %s given twice" % ports[1].link),
    ]
    for args, said in cases:
        try:
            r = subprocess.run([os.path.abspath(h.VANTIRO), "gang"] + args, cwd=folder, capture_output=True, text=True,
                               stdin=subprocess.DEVNULL, timeout=10)
        except subprocess.TimeoutExpired:
            raise h.E2EFailure("gang %s blocked" % args)
        check(r.returncode == 2 and said in r.stderr and "terminal" not in r.stderr,
              "gang %s: %d %r" % (args, r.returncode, r.stderr))


def test_resize_redraws_at_once(folder, cleanup):
    ports = sims(folder, cleanup, 1)
    st = gang(folder, cleanup, ports)
    st.wait_text("Total 0", 22)
    st.resize(60, 20)
    st.wait_text("needs at least 80x25")
    st.resize(80, 25)
    # No port event comes to draw it: the screen is back by itself, whole.
    st.wait_text(HEAD, 4, 5, timeout=5)
    st.wait_text("Total 0", 22, timeout=5)
    check("needs at least" not in st.text(), "the notice is gone", st)


def children(pid):
    """The pids whose parent is pid."""
    out = []
    for d in os.listdir("/proc"):
        if d.isdigit():
            try:
                stat = open("/proc/%s/stat" % d).read()
            except OSError:
                continue
            if int(stat.rsplit(")", 1)[1].split()[1]) == pid:
                out.append(int(d))
    return out


def test_killed_worker_says_so_and_the_next_start_brings_another(folder, cleanup):
    ports = sims(folder, cleanup, 1)
    st = gang(folder, cleanup, ports, delay=20)
    st.keys("Space")
    st.wait_text("Total 1   PASS 1", 22, timeout=60)
    # The master back at a serial the record holds: the next claim steps past it, and says so first.
    h.write_image(os.path.join(folder, "vantiro.wri"), first_image())
    ports[0].new_pager()  # a passed port's next Space leaves the same pager alone
    shell = int(st.pane("#{pane_pid}"))
    first = [w for g in children(shell) for w in children(g)]
    st.keys("Space")
    h.wait_for(lambda: "writing" in port_row(st, 0), "port 1 writing")
    workers = [w for g in children(shell) for w in children(g)]
    check(len(workers) == 1 and workers == first, "one worker, the first pager's too: %s, %s" % (first, workers))
    os.kill(workers[0], 9)
    st.wait_text("FAIL worker ended by signal 9", 5, STATE_COL)
    # The next start brings a new worker, which writes the next pager.
    ports[0].new_pager()
    st.keys("Space")
    st.wait_text("PASS", 5, STATE_COL)
    again = [w for g in children(shell) for w in children(g)]
    check(len(again) == 1 and again != workers, "a new worker: %s" % again)


def test_quit_asks_first(folder, cleanup):
    ports = sims(folder, cleanup, 1)
    st = gang(folder, cleanup, ports)
    st.confirm("F8", answer="n")
    st.wait_text(HEAD, 4, 5)
    st.keys("F8")
    st.wait_text("Are you sure ? ", 25, 65)
    st.keys("y")
    check(st.exit_code() == 0, "quit with 0", st)


def test_master_holds_the_identity_after_the_highest_pass(folder, cleanup):
    # Port 1 starts first, so it programs the first serial, and its slow store makes it end last:
    # a master saved by the last worker to end would fall back to the serial after port 1's.
    ports = sims(folder, cleanup, 3, faults=["slow-store=2500"])
    st = gang(folder, cleanup, ports)
    st.keys("1")
    h.wait_for(lambda: "00100" in port_row(st, 0), "port 1 programs 00100")
    st.keys("Space")
    st.wait_text("Total 3   PASS 3   FAIL 0", 22, timeout=60)
    passes = sorted(r[2] for r in rows(folder) if r[1] == 7)
    check(passes == ["00100", "00101", "00102"], "three serials: %s" % passes)
    master = h.read_image(os.path.join(folder, "vantiro.wri"))
    check(h.serial_of(master) == "00103" and h.capcodes(master)[0] == 2003,
          "the master is after the highest PASS: %s %s" % (h.serial_of(master), h.capcodes(master)[0]))


def test_rule_letters_that_differ_are_said_before_the_first_write(folder, cleanup):
    ports = sims(folder, cleanup, 1)
    h.write_settings(folder, D=2, S=1, I=1, W=1)  # AAAAAA, where the image gives ABDAAA
    h.write_image(os.path.join(folder, "vantiro.wri"), first_image())
    st = h.station(folder, cleanup, args=["gang", "-p", ports[0].link, "vantiro.wri"]).start()
    st.wait_text("Rules AAAAAA in vantiro.ini differ from ABDAAA of the image; steps by AAAAAA", 25, 1)


def test_space_on_a_passed_port_skips_the_same_pager(folder, cleanup):
    ports = sims(folder, cleanup, 1)
    st = gang(folder, cleanup, ports)
    st.keys("Space")
    st.wait_text("Total 1   PASS 1   FAIL 0", 22)
    programmed = ports[0].eeprom_bytes()
    st.keys("Space")
    st.wait_text("PASS same pager: swap it", 5)
    check("00100" in port_row(st, 0), "the row shows the pager it holds", st)
    check(ports[0].eeprom_bytes() == programmed, "the pager is not written again", st)
    check("Total 1   PASS 1   FAIL 0" in st.text(22), "nothing counted", st)
    check(len([r for r in rows(folder) if r[1] == 7]) == 1, "one PASS row")
    ports[0].new_pager()
    st.keys("Space")
    st.wait_text("Total 2   PASS 2   FAIL 0", 22)
    check(h.serial_of(ports[0].eeprom_bytes()) == "00101", "the new pager has the next serial", st)


def test_auto_starts_each_port_once_its_pager_is_swapped(folder, cleanup):
    ports = sims(folder, cleanup, 1)
    h.write_settings(folder, D=2, R="ABDAAA", S=1, I=1, W=1)
    h.write_image(os.path.join(folder, "vantiro.wri"), first_image())
    st = h.station(folder, cleanup, args=["gang", "--auto", "-p", ports[0].link, "vantiro.wri"]).start()
    st.wait_text(HEAD, 4, 5)
    st.keys("Space")
    st.wait_text("Total 1   PASS 1   FAIL 0", 22)
    st.wait_text("swap the pager", 5, STATE_COL)
    programmed = ports[0].eeprom_bytes()
    time.sleep(2)
    check(ports[0].eeprom_bytes() == programmed and "Total 1 " in st.text(22), "the pager still there is left alone", st)
    mark = ports[0].mark()
    ports[0].command("fault echo-no-answer")  # the pager is taken out
    # One whole probe finds nobody (three silent attempts), and the next has begun.
    h.wait_for(lambda: ports[0].log_text()[mark:].count("connect: silent") >= 4, "a failed probe", timeout=60)
    ports[0].new_pager()
    ports[0].command("fault none")  # and a new one put in
    st.wait_text("Total 2   PASS 2   FAIL 0", 22, timeout=60)
    check(h.serial_of(ports[0].eeprom_bytes()) == "00101", "the new pager, the next serial", st)
    st.wait_text("swap the pager", 5, STATE_COL)
    # A swap too quick for the probe to see: the port's key starts it over, and it writes at once.
    ports[0].new_pager()
    st.keys("1")
    st.wait_text("Total 3   PASS 3   FAIL 0", 22, timeout=60)
    check(h.serial_of(ports[0].eeprom_bytes()) == "00102", "the quick swap's pager", st)
    st.wait_text("swap the pager", 5, STATE_COL)
    st.keys("Escape")
    st.wait_text("stopped", 5, STATE_COL)


def test_an_orders_header_nine_digit_capcodes_and_set_up_faults(folder, cleanup):
    """The title row names the order, its done/goal and the operator; a 9-digit capcode shows whole;
    an order that cannot start stops before the screen in write --step --order's words and code."""
    ports = sims(folder, cleanup, 2)
    h.write_settings(folder, D=0, S=1, I=1)
    h.write_image(os.path.join(folder, "line.wri"), h.make_image(caps=[123456780], serial="00100", on=(0,)))
    db = os.path.join(folder, "line.db")
    env = dict(os.environ, VANTIRO_OPERATOR="Ann", VANTIRO_RECORD=db)
    for name, qty in (("G1", "4"), ("G2", "1")):
        r = subprocess.run([os.path.abspath(h.VANTIRO), "order", "create", name, "--image", "line.wri", "--quantity",
                            qty], cwd=folder, env=env, capture_output=True, text=True, timeout=h.TIMEOUT)
        check(r.returncode == 0, "create %s: %r" % (name, r.stderr))
    st = h.station(folder, cleanup, args=["gang", "--order", "G1", "-p", ports[0].link, "-p", ports[1].link],
                   env={"VANTIRO_OPERATOR": "Ann", "VANTIRO_RECORD": db}).start()
    st.wait_text(HEAD, 4, 5)
    check("Order G1  0/4   Operator Ann   $D:0" in st.text(1), "the header: %r" % st.text(1), st)
    st.keys("Space")
    st.wait_text("PASS 2", 22)
    st.wait_text("Order G1  2/4", 1)
    caps = sorted(port_row(st, i)[60:69] for i in range(2))
    check(caps == ["123456780", "123456781"], "9-digit capcodes whole, in their column: %r" % caps, st)
    check(all(port_row(st, i)[53:58] in ("00100", "00101") for i in range(2)), "serials in theirs", st)
    st.keys("F8")
    st.keys("y")
    check(st.exit_code() == 0, "quit")

    # G2 is done by a headless write; then the image changes under G1.
    ports[0].new_pager()
    r = subprocess.run([os.path.abspath(h.VANTIRO), "write", "--step", "--order", "G2", "-q", "-p", ports[0].link],
                       cwd=folder, env=env, capture_output=True, text=True, timeout=h.TIMEOUT)
    check(r.returncode == 0, "G2's one pager: %r" % r.stderr)
    ports[0].new_pager()

    def both(order):
        """(exit code, stderr) of write --step --order and of the gang, which must agree."""
        w = subprocess.run([os.path.abspath(h.VANTIRO), "write", "--step", "--order", order, "-q", "-p",
                            ports[0].link], cwd=folder, env=env, capture_output=True, text=True, timeout=h.TIMEOUT)
        if os.path.exists(os.path.join(folder, "exit-code")):
            os.unlink(os.path.join(folder, "exit-code"))  # the station before's
        g = h.station(folder, cleanup, args=["gang", "--order", order, "-p", ports[0].link],
                      env={"VANTIRO_OPERATOR": "Ann", "VANTIRO_RECORD": db}).start()
        code = g.exit_code()
        shown = g.text()
        check(HEAD not in shown and "FAIL" not in shown, "%s: the screen never opened: %r" % (order, shown))
        return (w.returncode, w.stderr.strip()), (code, shown)

    (wc, wsaid), (gc, gshown) = both("G2")
    check(wc == 5 and wsaid == "vantiro: order G2 complete: 1 of 1" and gc == 5 and wsaid in gshown,
          "a complete order: write %d %r, gang %d %r" % (wc, wsaid, gc, gshown))
    with open(os.path.join(folder, "line.wri"), "a") as f:
        f.write("\n")
    (wc, wsaid), (gc, gshown) = both("G1")
    check(wc == 2 and "image changed" in wsaid and gc == 2 and wsaid in " ".join(gshown.split()),
          "an image changed: write %d %r, gang %d %r" % (wc, wsaid, gc, gshown))


if __name__ == "__main__":
    h.run([test_an_orders_header_nine_digit_capcodes_and_set_up_faults, test_space_on_a_passed_port_skips_the_same_pager, test_auto_starts_each_port_once_its_pager_is_swapped, test_master_holds_the_identity_after_the_highest_pass,
           test_rule_letters_that_differ_are_said_before_the_first_write, test_faulty_pager_fails_alone_and_no_serial_twice,
           test_unplugged_port_shows_its_reason_while_the_others_run,
           test_esc_stops_what_has_sent_nothing_and_each_pager_is_untouched_or_whole,
           test_start_refuses_an_image_or_ports_it_cannot_use, test_resize_redraws_at_once, test_killed_worker_says_so_and_the_next_start_brings_another,
           test_quit_asks_first])
