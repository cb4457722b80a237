"""The production record end to end: a factory run on the form, the guard
after an old image is loaded again, four headless production loops sharing
one record, and the record's faults. The cases that concern a store run on
SQLite and on a PostgreSQL database of the throwaway server of the run
(VANTIRO_TEST_PG, from scripts/with-postgres.sh)."""
import json
import os
import re
import shutil
import signal
import subprocess
import tempfile
import time

import harness as h
from harness import check

VANTIRO = os.path.abspath(h.VANTIRO)
PASS_TOP = "PPPP     A     SSS    SSS "
PROMPT = "Push [SPACE] to write Pager"
KEYS = ["id", "at", "station", "port", "mode", "operation", "result", "text", "ms", "serial_no", "capcodes",
        "image_sent", "image_received", "version_text", "maybe_written", "port_fault", "order", "operator", "job_sha256",
        "phase_ms", "hook_status", "hook_text", "customer", "plan_row", "rework_of", "released_for", "note"]
FAST = ["--char-us", "0", "--store-ms", "0"]


def cli(folder, *args, env=None, limit=None):
    e = dict(os.environ)
    e.pop("VANTIRO_TRACE", None)
    e.update(env or {})

    def fsize():
        import resource
        resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit))

    return subprocess.run([VANTIRO] + list(args), cwd=folder, env=e, capture_output=True, text=True,
                          stdin=subprocess.DEVNULL, timeout=h.TIMEOUT, preexec_fn=fsize if limit else None)


def rows(folder, env, *filters):
    r = cli(folder, "record", "list", "--json", *filters, env=env)
    check(r.returncode == 0, "record list: %d %s" % (r.returncode, r.stderr))
    return json.loads(r.stdout)


def psql(conninfo, sql):
    subprocess.run(["psql", "-qAt", "-v", "ON_ERROR_STOP=1", conninfo, "-c", sql], check=True,
                   capture_output=True, text=True)


def store_targets(cleanup):
    """(name, VANTIRO_RECORD) for each store: the default SQLite file, and a fresh database on the run's server."""
    out = [("sqlite", "")]
    pg = os.environ.get("VANTIRO_TEST_PG")
    if not pg:
        print("SKIP postgres: VANTIRO_TEST_PG unset (scripts/with-postgres.sh)", flush=True)
        return out
    name = "rec_%d_%d" % (os.getpid(), int(time.time() * 1000) % 1000000)
    psql(pg, "CREATE DATABASE %s" % name)
    cleanup.append(lambda: psql(pg, "DROP DATABASE IF EXISTS %s WITH (FORCE)" % name))
    out.append(("postgres", pg.replace("dbname=postgres", "dbname=" + name)))
    return out


def rd(path):
    return open(path, "rb").read() if os.path.exists(path) else None


def sub(folder, name):
    path = os.path.join(folder, name)
    os.mkdir(path)
    return path


def first_image(serial="00100", c0=1000):
    return h.make_image(caps=[c0, c0 + 1], turnon=["LINE 7"], serial=serial, on=(0, 1))


def factory_pass(st, sim):
    """One Space to PASS; the pager's EEPROM afterwards; back at the prompt."""
    st.keys("Space")
    st.wait_text(PASS_TOP, 15, 50)
    st.wait_text("Data write end", 25, 50)
    img = sim.eeprom_bytes()
    st.keys("x")
    st.wait_text(PROMPT, 22, 50)
    return img


def hexed(img):
    return bytes(img).hex().upper()


def test_factory_run_is_recorded(folder, cleanup):
    for store, target in store_targets(cleanup):
        d = sub(folder, store)
        env = {"VANTIRO_RECORD": target} if target else {}
        h.write_settings(d, D=0, S=1, I=1, W=1)
        h.write_image(d + "/vantiro.wri", first_image())
        sim = h.simulator(d, cleanup)
        st = h.station(d, cleanup, sim=sim, env=env).boot()
        st.wait_text(PROMPT, 22, 50)
        programmed = [factory_pass(st, sim) for _ in range(10)]
        check(st.quit() == 1, "%s: the station quits" % store)

        got = rows(d, env)
        check(len(got) == 10 and all(r["mode"] == "factory" and r["operation"] == "write" and r["result"] == 7
                                     for r in got), "%s: ten factory PASS rows: %r" % (store, got))
        check([r["serial_no"] for r in got] == ["%05d" % n for n in range(100, 110)],
              "%s: consecutive serial numbers" % store)
        check([r["capcodes"][0] for r in got] == ["%07d" % c for c in range(1000, 1010)], "%s: slot 0" % store)
        for r, img in zip(got, programmed):
            check(r["image_sent"] == hexed(img) and r["image_received"] == hexed(img),
                  "%s: row %s holds what the simulator holds" % (store, r["id"]))
        check(list(got[0].keys()) == KEYS, "%s: JSON keys %s" % (store, list(got[0].keys())))
        csv = cli(d, "record", "list", "--csv", "--last", "2", env=env).stdout.splitlines()
        check(csv[0] == ",".join(KEYS) and len(csv) == 3, "%s: CSV header and the last two rows" % store)
        check(rows(d, env, "--serial", "00104")[0]["id"] == got[4]["id"], "%s: --serial" % store)

        # Every record gives back its image exactly: on stdout, and saved atomically with -o.
        last = got[-1]["id"]
        r = cli(d, "record", "image", str(last), env=env)
        check(r.returncode == 0 and r.stdout.encode() == h.image_text(programmed[-1]), "%s: record image" % store)
        r = cli(d, "record", "image", str(last), "-o", "back.wri", env=env)
        check(r.returncode == 0 and open(d + "/back.wri", "rb").read() == open(sim.eeprom, "rb").read(),
              "%s: record image -o restores byte for byte" % store)
        r = cli(d, "record", "image", "999999", env=env)
        check(r.returncode == 2 and "no such record" in r.stderr, "%s: unknown id: %d %r" % (store, r.returncode,
                                                                                             r.stderr))
        r = cli(d, "record", "summary", env=env)
        check(r.returncode == 0 and " 10 " in r.stdout and "100.0%" in r.stdout, "summary: %r" % r.stdout)


def test_guard_skips_serials_of_an_old_image(folder, cleanup):
    h.write_settings(folder, D=0, S=1, I=1, W=1)
    h.write_image(folder + "/vantiro.wri", first_image())
    sim = h.simulator(folder, cleanup)
    st = h.station(folder, cleanup, sim=sim, env={"VANTIRO_GUARD": "on"}).boot()
    st.wait_text(PROMPT, 22, 50)
    for _ in range(3):
        factory_pass(st, sim)
    # The image file still holds the first pager: loaded again, it would repeat 00100.
    st.confirm("F3")
    st.wait_text("00100", 14, 41)
    img = factory_pass(st, sim)
    check(h.serial_of(img) == "00103" and h.capcodes(img)[0] == 1003, "the guard stepped past the used ones: %s %d" % (
        h.serial_of(img), h.capcodes(img)[0]))
    st.wait_text("Record: serial 00100 taken, now 00103", 25, 1)
    st.expect(1, 25, "Record: serial 00100 taken, now 00103", 0x0C)
    check(st.at(41, 14, 5) == "00104", "the form shows the next pager", st)
    got = rows(folder, {})
    check([r["serial_no"] for r in got] == ["00100", "00101", "00102", "00103"], "no serial twice")


def loop_script(sim, image_file, n):
    """A production loop as a line writes it: a new pager in the cradle, write --step, until n pagers are done."""
    return ('n=0; while [ $n -lt %d ] && %s && "%s" write --step -q -d 0 -p "%s" "%s"; do n=$((n+1)); done; echo $n'
            % (n, sim.swap_sh(), VANTIRO, sim.link, image_file))


def test_four_production_loops_share_one_record(folder, cleanup):
    for store, target in store_targets(cleanup):
        d = sub(folder, store)
        env = dict(os.environ, VANTIRO_RECORD=target) if target else dict(os.environ)
        env.pop("VANTIRO_TRACE", None)
        h.write_settings(d, S=1, I=1)
        sims = []
        for k in range(4):
            sim = h.Sim(d, eeprom="sim%d.wri" % k, link="link%d" % k, args=FAST)
            sim.control = os.path.join(d, "control%d" % k)
            sim.log = os.path.join(d, "sim%d.log" % k)
            cleanup.append(sim.stop)
            sims.append(sim.start())
            h.write_image(os.path.join(d, "unit%d.wri" % k), first_image())
        started = time.time()
        procs = [subprocess.Popen(["sh", "-c", loop_script(s, "unit%d.wri" % k, 25)], cwd=d, env=env,
                                  stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
                 for k, s in enumerate(sims)]
        outs = [p.communicate(timeout=120) for p in procs]
        took = time.time() - started
        check(all(o[0].strip() == "25" for o in outs), "%s: each loop made 25 pagers: %r" % (store, outs))

        got = rows(d, {"VANTIRO_RECORD": target} if target else {})
        passes = [r for r in got if r["operation"] == "write" and r["result"] == 7]
        check(len(got) == 100 and len(passes) == 100, "%s: 100 PASS rows, got %d of %d" % (store, len(passes),
                                                                                        len(got)))
        check(all(r["mode"] == "command" for r in got), "%s: command mode" % store)
        serials = [r["serial_no"] for r in passes]
        check(len(set(serials)) == 100, "%s: 100 distinct serial numbers" % store)
        slot0 = [r["capcodes"][0] for r in passes]
        check(len(set(slot0)) == 100, "%s: no stepped capcode twice" % store)
        for s in sims:
            mine = [r for r in passes if r["port"] == s.link]
            check(len(mine) == 25 and mine[-1]["image_received"] == hexed(s.eeprom_bytes()),
                  "%s: %s's EEPROM is its last record" % (store, s.link))
        print("  %s: 4 x 25 pagers in %.1f s" % (store, took), flush=True)


class PgServer:
    """A throwaway PostgreSQL server of this test alone, on a Unix socket in its own folder."""

    def __init__(self):
        bins = sorted(d for d in os.listdir("/usr/lib/postgresql") if d.replace(".", "").isdigit())
        self.bin = "/usr/lib/postgresql/%s/bin" % bins[-1]
        self.dir = tempfile.mkdtemp(prefix="vantiro-pg-e2e-")
        self.port = 20000 + os.getpid() % 40000
        self.as_server = []
        if os.getuid() == 0:
            shutil.chown(self.dir, "postgres")
            self.as_server = ["runuser", "-u", "postgres", "--"]
        self._run("initdb", "-D", self.dir + "/data", "-U", "vantiro", "--auth=trust", "-E", "UTF8", "--no-locale")
        self.conninfo = "host=%s port=%d user=vantiro dbname=postgres connect_timeout=2" % (self.dir, self.port)

    def _run(self, tool, *args):
        subprocess.run(self.as_server + [os.path.join(self.bin, tool)] + list(args), check=True,
                       capture_output=True)

    def start(self):
        self._run("pg_ctl", "-D", self.dir + "/data", "-l", self.dir + "/server.log", "-w", "-t", "30", "-o",
                  "-k %s -p %d -c listen_addresses=''" % (self.dir, self.port), "start")

    def stop(self):
        self._run("pg_ctl", "-D", self.dir + "/data", "-m", "fast", "-w", "stop")

    def remove(self):
        try:
            self.stop()
        except subprocess.CalledProcessError:
            pass
        shutil.rmtree(self.dir, ignore_errors=True)


def test_server_stops_in_the_middle_of_a_run(folder, cleanup):
    if not os.path.isdir("/usr/lib/postgresql"):
        print("SKIP: no PostgreSQL server binaries", flush=True)
        return
    server = PgServer()
    cleanup.append(server.remove)
    server.start()
    env = {"VANTIRO_RECORD": server.conninfo}
    h.write_settings(folder, D=0, S=1, I=1, W=0)
    h.write_image(folder + "/vantiro.wri", first_image())
    sim = h.simulator(folder, cleanup, image=first_image("00050", 500))

    st = h.station(folder, cleanup, sim=sim, env=env).boot()
    st.confirm("F1")
    st.wait_text("Data read end", 25, 50)
    # The form stores a row once its result is out: the server stops only once it holds this one.
    h.wait_for(lambda: len(json.loads(cli(folder, "record", "list", "--json", env=env).stdout or "[]")) == 1,
               "the first read's row in the record")
    server.stop()
    # Engineer-mode transfers go on; their entries wait in the spool and row 25 says why.
    for key in ("F1", "F2"):
        st.confirm(key)
        st.wait_text("Data %s end" % ("read" if key == "F1" else "write"), 25, 50)
        st.wait_text("Record: ", 25, 1)
        st.expect(1, 25, "Record: ", 0x0C)
    check(st.quit() == 1, "quits with the server down")
    check(os.path.exists(folder + "/vantiro.spool"), "the spool holds the entries")

    # Headless: a read is spooled and exits 4; a guarded write sends nothing.
    r = cli(folder, "read", "-p", sim.link, "-d", "0", "-o", "got.wri", env=env)
    check(r.returncode == 4 and "record:" in r.stderr and "spool" in r.stderr, "read: %d %r" % (r.returncode,
                                                                                           r.stderr))
    check(os.path.exists(folder + "/got.wri"), "the read's own output stands")
    # What waits in the spool is said, though the store can't be read.
    for what in (["record", "list"], ["record", "summary"]):
        r = cli(folder, *what, env=env)
        check(r.returncode == 4 and re.search(r"\b3 entries wait in \S*vantiro\.spool", r.stderr),
              "%s names the spool: %d %r" % (what, r.returncode, r.stderr))
    before = sim.eeprom_bytes()
    mark = sim.mark()
    h.write_image(folder + "/unit.wri", first_image("00200", 2000))
    r = cli(folder, "write", "--step", "-p", sim.link, "-d", "0", "unit.wri", env=env)
    check(r.returncode == 4 and "nothing sent" in r.stderr, "write --step: %d %r" % (r.returncode, r.stderr))
    # The claim comes once the pager has answered the connect; refused, the write ends there.
    check(sim.eeprom_bytes() == before and "rx 65 " not in sim.log_text()[mark:], "nothing went to the pager")

    # The factory Space with the guard on is refused with the reason and the error tone.
    h.write_settings(folder, D=0, S=1, I=1, W=1)
    st = h.station(folder, cleanup, sim=sim, env=dict(env, VANTIRO_GUARD="on")).boot()
    st.wait_text(PROMPT, 22, 50)
    st.keys("Space")
    st.wait_text("Record: ", 25, 1)
    check(sim.eeprom_bytes() == before, "nothing programmed")
    check(PASS_TOP not in st.text() and "FFFFF" not in st.text(), "no banner", st)
    server.start()
    img = factory_pass(st, sim)
    check(h.serial_of(img) == "00100", "programmed once the server is back")
    st.quit()

    got = rows(folder, env)
    ops = [(r["mode"], r["operation"], r["result"]) for r in got]
    check(ops == [("engineer", "read", 6), ("engineer", "read", 6), ("engineer", "write", 7), ("command", "read", 6),
                  ("factory", "write", 7)], "every transfer once, in order: %r" % ops)
    check(not os.path.exists(folder + "/vantiro.spool"), "the spool drained")


def test_sqlite_file_that_cannot_be_written(folder, cleanup):
    h.write_settings(folder, D=0)
    sim = h.simulator(folder, cleanup, image=first_image(), args=FAST)
    p = ["-p", sim.link, "-d", "0", "-q", "-o", "-"]
    check(cli(folder, "read", *p).returncode == 0, "a first read is stored")
    # A full disk: the file-size limit fails the database's writes, the small spool line still fits.
    size = os.path.getsize(folder + "/vantiro.db") + os.path.getsize(folder + "/vantiro.db-wal")
    r = cli(folder, "read", *p, limit=size)
    check(r.returncode == 4 and "record:" in r.stderr and r.stdout.encode() == h.image_text(first_image()),
          "full disk: the image still comes out, exit 4: %d %r" % (r.returncode, r.stderr))
    # A record file that cannot be opened: stored nowhere but the spool.
    open(folder + "/afile", "w").write("x")
    r = cli(folder, "read", *p, env={"VANTIRO_RECORD": folder + "/afile/r.db"})
    check(r.returncode == 4 and "unable to open" in r.stderr, "unopenable: %d %r" % (r.returncode, r.stderr))
    # Both entries drain into the next store that works, once each.
    check(cli(folder, "read", *p).returncode == 0, "the next read")
    got = rows(folder, {})
    check(len(got) == 4 and len({r["id"] for r in got}) == 4, "four reads, none twice: %r" % len(got))
    check(not os.path.exists(folder + "/vantiro.spool"), "the spool drained")


def test_killed_station_leaves_a_claim_that_holds_only_for_itself(folder, cleanup):
    h.write_settings(folder, D=0, S=1, I=1)
    sim_a = h.Sim(folder, eeprom="a.wri", link="link-a", args=FAST + ["--fault", "no-cr-after-e"])
    sim_b = h.Sim(folder, eeprom="b.wri", link="link-b", args=FAST)
    sim_b.control, sim_b.log = folder + "/control-b", folder + "/b.log"
    for s in (sim_a, sim_b):
        cleanup.append(s.stop)
        s.start()
    for name in ("unit-a.wri", "unit-b.wri"):
        h.write_image(os.path.join(folder, name), first_image())
    env = dict(os.environ)
    env.pop("VANTIRO_TRACE", None)
    # Station A claims 00100 once its pager answers, then waits on one that never acknowledges the write
    # preparation: killed there, before any data, its claim stays.
    proc = subprocess.Popen([VANTIRO, "write", "--step", "-d", "0", "-p", sim_a.link, "unit-a.wri",
                             "--progress=json"], cwd=folder, env=env, stdin=subprocess.DEVNULL,
                            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    for line in proc.stderr:
        if json.loads(line).get("phase") == "writing":
            break
    proc.send_signal(signal.SIGKILL)
    proc.wait()
    r = cli(folder, "write", "--step", "-d", "0", "-p", sim_b.link, "unit-b.wri")
    check(r.returncode == 0 and "serial 00100 taken, now 00101" in r.stderr, "B steps past A's live claim: %r"
          % r.stderr)
    check(h.serial_of(sim_b.eeprom_bytes()) == "00101", "B programmed 00101")
    # A's retry on its own port takes its claim again.
    sim_a.stop()
    sim_a.args = FAST
    sim_a.start()
    r = cli(folder, "write", "--step", "-d", "0", "-p", sim_a.link, "unit-a.wri")
    check(r.returncode == 0 and "taken" not in r.stderr, "A's retry: %d %r" % (r.returncode, r.stderr))
    check(h.serial_of(sim_a.eeprom_bytes()) == "00100", "A programmed its own 00100")
    got = rows(folder, {})
    check(sorted(r["serial_no"] for r in got if r["result"] == 7) == ["00100", "00101"], "two pagers, two serials")


def test_hostile_spool_and_malformed_targets(folder, cleanup):
    h.write_settings(folder, D=0, S=1, I=1)
    sim = h.simulator(folder, cleanup, image=first_image(), args=FAST)
    h.write_image(os.path.join(folder, "unit.wri"), first_image())
    # A FIFO where the spool goes: the guarded write neither hangs nor feeds it; the row is stored.
    os.mkfifo(folder + "/vantiro.spool")
    r = cli(folder, "write", "--step", "-d", "0", "-p", sim.link, "unit.wri")
    check(r.returncode == 0, "write --step beside a FIFO spool: %d %r" % (r.returncode, r.stderr))
    check(len(rows(folder, {})) == 1, "the write is stored")
    os.unlink(folder + "/vantiro.spool")
    # Targets libpq cannot parse: the reason is shown, the password never.
    p = ["-p", sim.link, "-d", "0", "-q", "-o", "-"]
    for target in ("postgresql://vantiro:s3cretPW@[::1/record", "postgresql://vantiro:s3cretPW%zz@localhost/record",
                   "host=/nonexistent password=s3cret PW"):
        r = cli(folder, "read", *p, env={"VANTIRO_RECORD": target})
        check(r.returncode == 4 and "record:" in r.stderr and "s3cret" not in r.stderr and " PW" not in r.stderr,
              "%s: %d %r" % (target, r.returncode, r.stderr))
    check("s3cret" not in open(folder + "/vantiro.spool").read(), "nor in the spool")


def summary_json(folder, env):
    r = cli(folder, "record", "summary", "--json", env=env)
    check(r.returncode == 0, "record summary: %d %s" % (r.returncode, r.stderr))
    return json.loads(r.stdout)


def test_an_identity_that_may_be_in_a_pager_is_never_handed_out_again(folder, cleanup):
    """A write that failed once its data had gone out (a verify that differs), and one killed in the
    middle of its block, on each store: the next writes of the same image file step past both."""
    for store, target in store_targets(cleanup):
        d = sub(folder, store)
        env = {"VANTIRO_RECORD": target} if target else {}
        h.write_settings(d, D=0, S=1, I=1)
        sim = h.Sim(d, args=FAST + ["--fault", "verify-differs=5"])
        cleanup.append(sim.stop)
        sim.start()
        unit = os.path.join(d, "unit.wri")
        h.write_image(unit, first_image("00100"))
        before = rd(unit)
        r = cli(d, "write", "--step", "-d", "0", "-p", sim.link, "unit.wri", env=env)
        check(r.returncode == 15 and rd(unit) == before, "%s: the verify failed, the file kept: %d %r" % (
            store, r.returncode, r.stderr))
        check(h.serial_of(sim.eeprom_bytes()) == "00100", "%s: the pager holds 00100 all the same" % store)
        got = rows(d, env)
        check(got[-1]["maybe_written"] is True and got[-1]["serial_no"] == "00100", "%s: maybe_written: %r" % (
            store, got[-1]))
        s = summary_json(d, env)
        check([m["serial_no"] for m in s["maybe_written"]] == ["00100"], "%s: the summary lists it: %r" % (
            store, s["maybe_written"]))
        text = cli(d, "record", "summary", env=env).stdout
        check("Maybe written" in text and "00100" in text, "%s: and says it: %r" % (store, text))

        # The pager still in the cradle may hold it: left alone.
        sim.command("fault none")
        r = cli(d, "write", "--step", "-d", "0", "-p", sim.link, "unit.wri", env=env)
        check(r.returncode == 6 and "holds serial 00100, capcode 0001000 from row 1 (maybe written" in r.stderr,
              "%s: the pager in the cradle: %d %r" % (store, r.returncode, r.stderr))
        # The same file on the same port, and from another station: both step past it.
        sim.new_pager()
        r = cli(d, "write", "--step", "-d", "0", "-p", sim.link, "unit.wri", env=env)
        check(r.returncode == 0 and "serial 00100 taken, now 00101" in r.stderr, "%s: the retry steps: %d %r" % (
            store, r.returncode, r.stderr))
        h.write_image(unit, first_image("00100"))
        sim.new_pager()
        r = cli(d, "write", "--step", "-d", "0", "-p", sim.link, "unit.wri", env=dict(env, VANTIRO_STATION="other"))
        check(r.returncode == 0 and h.serial_of(sim.eeprom_bytes()) == "00102", "%s: another station: %d %r %s" % (
            store, r.returncode, r.stderr, h.serial_of(sim.eeprom_bytes())))

        # Killed once the block is under way: nothing was stored, yet the claim it spent holds.
        h.write_image(unit, first_image("00200", 2000))
        sim.new_pager()
        e = dict(os.environ, **env)
        e.pop("VANTIRO_TRACE", None)
        proc = subprocess.Popen([VANTIRO, "write", "--step", "-d", "10", "-p", sim.link, "unit.wri", "--progress=json"],
                                cwd=d, env=e, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                stderr=subprocess.PIPE, text=True)
        for line in proc.stderr:
            ev = json.loads(line)
            if ev["phase"] == "writing" and ev.get("done", 0) >= 20:
                break
        proc.send_signal(signal.SIGKILL)
        proc.wait()
        sim.stop()
        sim.args = FAST
        sim.start()
        sim.new_pager()
        r = cli(d, "write", "--step", "-d", "0", "-p", sim.link, "unit.wri", env=env)
        check(r.returncode == 0 and "serial 00200 taken, now 00201" in r.stderr, "%s: after the kill: %d %r" % (
            store, r.returncode, r.stderr))
        s = summary_json(d, env)
        check(s["duplicates"] == [], "%s: no duplicate: %r" % (store, s["duplicates"]))
        sim.stop()


def test_a_pass_the_record_lost_is_never_programmed_again(folder, cleanup):
    """The server stops in the middle of a write's block and the spool can't be written either: the PASS is
    stored nowhere (exit 4), and an image file still holding its serial steps past it on the next pager."""
    if not os.path.isdir("/usr/lib/postgresql"):
        print("SKIP: no PostgreSQL server binaries", flush=True)
        return
    server = PgServer()
    cleanup.append(server.remove)
    server.start()
    env = dict(os.environ, VANTIRO_RECORD=server.conninfo)
    env.pop("VANTIRO_TRACE", None)
    h.write_settings(folder, D=0, S=1, I=1)
    sim = h.simulator(folder, cleanup, image=first_image("00050", 500))
    unit = os.path.join(folder, "unit.wri")
    h.write_image(unit, first_image("00100"))
    proc = subprocess.Popen([VANTIRO, "write", "--step", "-d", "10", "-p", sim.link, "unit.wri", "--progress=json"],
                            cwd=folder, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                            stderr=subprocess.PIPE, text=True)
    for line in proc.stderr:
        ev = json.loads(line)
        if ev["phase"] == "writing" and ev.get("done", 0) >= 20:
            break
    server.stop()
    os.mkdir(os.path.join(folder, "vantiro.spool"))
    rest = proc.stderr.read()
    check(proc.wait(h.TIMEOUT) == 4 and "not stored" in rest, "PASS, stored nowhere: %d %r" % (proc.returncode,
                                                                                             rest[-300:]))
    check(h.serial_of(sim.eeprom_bytes()) == "00100", "the pager holds 00100")
    os.rmdir(os.path.join(folder, "vantiro.spool"))
    server.start()
    h.write_image(unit, first_image("00100"))  # as if the file could not be saved either
    r = cli(folder, "write", "--step", "-d", "0", "-p", sim.link, "unit.wri", env={"VANTIRO_RECORD": server.conninfo})
    check(r.returncode == 0 and "serial 00100 taken, now 00101" in r.stderr, "the next pager steps: %d %r" % (
        r.returncode, r.stderr))
    check(h.serial_of(sim.eeprom_bytes()) == "00101", "the next pager got 00101")
    s = summary_json(folder, {"VANTIRO_RECORD": server.conninfo})
    check(s["duplicates"] == [], "no duplicate: %r" % s["duplicates"])


def test_a_spend_the_store_cannot_take_sends_no_data(folder, cleanup):
    """The store fails between the claim and the first data byte (a full disk under the SQLite file, the
    server stopped): the write ends before its block with the store's reason, exit 4, the pager and the file
    untouched; once the store is back the same identity goes to the pager, and to no other."""
    cases = [("sqlite", None)]
    if os.path.isdir("/usr/lib/postgresql"):
        server = PgServer()
        cleanup.append(server.remove)
        server.start()
        cases.append(("postgres", server))
    else:
        print("SKIP postgres: no PostgreSQL server binaries", flush=True)
    for store, srv in cases:
        d = sub(folder, store)
        env = dict(os.environ)
        env.pop("VANTIRO_TRACE", None)
        if srv:
            env["VANTIRO_RECORD"] = srv.conninfo
        h.write_settings(d, D=0, S=1, I=1)
        sim = h.simulator(d, cleanup, image=first_image("00050", 500), args=FAST)
        before = sim.eeprom_bytes()
        unit = os.path.join(d, "unit.wri")
        h.write_image(unit, first_image("00100"))
        file_before = rd(unit)
        # The pacing leaves 300 ms between the claim and the write request; the station is held there
        # while the store fails.
        proc = subprocess.Popen([VANTIRO, "write", "--step", "-d", "100", "-p", sim.link, "unit.wri",
                                 "--progress=json"], cwd=d, env=env, stdin=subprocess.DEVNULL,
                                stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
        for line in proc.stderr:
            if line.startswith("{") and json.loads(line).get("phase") == "writing":
                break
        proc.send_signal(signal.SIGSTOP)
        if srv:
            srv.stop()
        else:
            # No file of the record may grow from now on, as on a full disk.
            size = os.path.getsize(os.path.join(d, "vantiro.db-wal"))
            subprocess.run(["prlimit", "--pid", str(proc.pid), "--fsize=%d" % size], check=True)
        proc.send_signal(signal.SIGCONT)
        rest = proc.stderr.read()
        check(proc.wait(h.TIMEOUT) == 4 and "identity not marked used: " in rest and "nothing sent" in rest,
              "%s: refused before the block: %d %r" % (store, proc.returncode, rest[-400:]))
        check(sim.eeprom_bytes() == before, "%s: the pager is untouched" % store)
        check(rd(unit) == file_before, "%s: nothing stepped" % store)
        if srv:
            srv.start()
        r = cli(d, "write", "--step", "-d", "0", "-p", sim.link, "unit.wri", env=env)
        check(r.returncode == 0 and h.serial_of(sim.eeprom_bytes()) == "00100", "%s: 00100 goes out once: %d %r" % (
            store, r.returncode, r.stderr))
        got = [x for x in rows(d, env) if x["operation"] == "write"]
        check([(x["serial_no"], x["result"]) for x in got] == [("00100", 7)], "%s: one row: %r" % (store, got))
        sim.stop()


if __name__ == "__main__":
    h.run([test_factory_run_is_recorded, test_guard_skips_serials_of_an_old_image,
           test_four_production_loops_share_one_record, test_server_stops_in_the_middle_of_a_run,
           test_sqlite_file_that_cannot_be_written, test_killed_station_leaves_a_claim_that_holds_only_for_itself,
           test_hostile_spool_and_malformed_targets,
           test_an_identity_that_may_be_in_a_pager_is_never_handed_out_again,
           test_a_pass_the_record_lost_is_never_programmed_again, test_a_spend_the_store_cannot_take_sends_no_data])
