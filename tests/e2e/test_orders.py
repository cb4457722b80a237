"""Work orders end to end, headless: two stations share an order through the
record on SQLite and on a PostgreSQL database of the run's throwaway server
(VANTIRO_TEST_PG), a locked order wants its PIN, and the PIN asked on a
terminal (tmux) is never echoed."""
import json
import os
import subprocess
import time

import harness as h
from harness import check

VANTIRO = os.path.abspath(h.VANTIRO)
HOOK = "label"  # a name: each station maps it to its own command


def cli(folder, *args, env=None):
    e = dict(os.environ)
    for k in ("VANTIRO_TRACE", "VANTIRO_PIN", "VANTIRO_RECORD"):
        e.pop(k, None)
    e.update(env or {})
    return subprocess.run([VANTIRO] + list(args), cwd=folder, env=e, capture_output=True, text=True,
                          stdin=subprocess.DEVNULL, timeout=h.TIMEOUT)


def psql(conninfo, sql):
    subprocess.run(["psql", "-qAt", "-v", "ON_ERROR_STOP=1", conninfo, "-c", sql], check=True,
                   capture_output=True, text=True)


def stored_json(store, target, name):
    """An order's registration as the record holds it, read behind the program's back."""
    sql = "SELECT json FROM orders WHERE name = '%s'" % name
    if store == "sqlite":
        import sqlite3
        db = sqlite3.connect(target)
        try:
            return db.execute(sql).fetchone()[0]
        finally:
            db.close()
    return subprocess.run(["psql", "-qAt", target, "-c", sql], check=True, capture_output=True,
                          text=True).stdout[:-1]


def station_hooks(folder, **commands):
    """The station's own map of hook names to commands, in its folder: the only commands an order's hooks run."""
    path = os.path.join(folder, "vantiro-hooks")
    with open(path, "w") as f:
        for name, argv in commands.items():
            f.write("%s = %s\n" % (name.replace("_", "-"), json.dumps(argv)))
    os.chmod(path, 0o644)


def store_targets(folder, cleanup):
    """(name, VANTIRO_RECORD) for each store: one SQLite file both stations use, and a fresh database."""
    out = [("sqlite", os.path.join(folder, "line.db"))]
    pg = os.environ.get("VANTIRO_TEST_PG")
    if not pg:
        print("SKIP postgres: VANTIRO_TEST_PG unset (scripts/with-postgres.sh)", flush=True)
        return out
    name = "ord_%d_%d" % (os.getpid(), int(time.time() * 1000) % 1000000)
    psql(pg, "CREATE DATABASE %s" % name)
    cleanup.append(lambda: psql(pg, "DROP DATABASE IF EXISTS %s WITH (FORCE)" % name))
    out.append(("postgres", pg.replace("dbname=postgres", "dbname=" + name)))
    return out


def test_two_stations_share_a_locked_order(folder, cleanup):
    for store, target in store_targets(folder, cleanup):
        a, b = os.path.join(folder, store + "-a"), os.path.join(folder, store + "-b")
        os.makedirs(a)
        os.makedirs(b)
        h.write_image(os.path.join(a, "line.wri"), h.make_image(serial="00001"))
        env = {"VANTIRO_RECORD": target}
        pin = dict(env, VANTIRO_PIN="4711", **h.supervisor_key(a, b))
        key = ["--key", os.path.join(a, "supervisor.key")]
        r = cli(a, "order", "create", "A1", "--image", "line.wri", "--serials", "00001-00012", "--quantity", "10",
                "--lock", "--hook-pass", HOOK, env=pin)
        created = "order A1: created, 10 to make, locked; 0 identities in its ranges on PASS rows already, 12 free\n"
        check(r.returncode == 0 and r.stdout == created,
              "%s: create: %d %r %r" % (store, r.returncode, r.stdout, r.stderr))
        text = open(os.path.join(a, "A1.order")).read()
        order = json.loads(text)
        # The signature's hex digits may hold any four digits by chance; the rest may not hold the PIN.
        unsigned = text.replace(order["signature"]["sig"], "").replace(order["signature"]["key"], "")
        # The file is anyone's to read: not even the PIN's hash is in it, nor in what the line view reads.
        check("4711" not in unsigned and "pin" not in order and "argon2" not in text, "%s: no PIN, no hash" % store)
        check("argon2" not in stored_json(store, target, "A1"), "%s: the registration holds no hash" % store)
        check(order["hooks"]["pass"] == HOOK and order["record"] == target, "%s: hook, record" % store)
        # An older station's file held the hash: the first look at it writes it anew without.
        older = dict(order, pin="$argon2id$v=19$m=65536,t=2,p=1$c2FsdA$aGFzaA")
        with open(os.path.join(a, "A1.order"), "w") as f:
            json.dump(older, f, indent=2)
        r = cli(a, "order", "status", "A1", env=env)
        check(r.returncode == 0 and json.load(open(os.path.join(a, "A1.order"))) == order,
              "%s: the older file's hash moved out: %d %r" % (store, r.returncode, r.stderr))

        # Station B has no file: it sees the order through the record.
        r = cli(b, "order", "list", "--json", env=env)
        got = json.loads(r.stdout) if r.returncode == 0 else []
        check([(o["order"], o["state"], o["done"], o["goal"], o["locked"]) for o in got] == [("A1", "open", 0, 10, True)],
              "%s: B's list: %r %r" % (store, r.stdout, r.stderr))
        r = cli(b, "order", "status", "A1", "--json", env=env)
        st = json.loads(r.stdout) if r.returncode == 0 else {}
        check(st.get("remaining") == 10 and st.get("serials") == {"first": "00001", "last": "00012"}
              and st.get("stations") == [] and "pin" not in st, "%s: B's status: %r %r" % (store, r.stdout, r.stderr))
        r = cli(b, "order", "create", "A1", "--image", os.path.join(a, "line.wri"), "--quantity", "3", env=env)
        check(r.returncode == 2 and "in the record already" in r.stderr and not os.path.exists(os.path.join(b, "A1.order")),
              "%s: a second A1: %d %r" % (store, r.returncode, r.stderr))

        # Locked: no change without the right PIN.
        for p, code, words in ((None, 2, "no terminal"), ("0000", 2, "wrong PIN")):
            r = cli(b, "order", "edit", "A1", "--quantity", "11", *key, env=dict(pin, VANTIRO_PIN=p) if p else env)
            check(r.returncode == code and words in r.stderr, "%s: edit with %s: %d %r" % (store, p, r.returncode, r.stderr))
        r = cli(b, "order", "edit", "A1", "--quantity", "13", env=pin)
        check(r.returncode == 2 and "quantity" in r.stderr, "%s: more than the range: %r" % (store, r.stderr))
        r = cli(b, "order", "edit", "A1", "--quantity", "11", *key, env=pin)
        check(r.returncode == 0, "%s: edit: %d %r" % (store, r.returncode, r.stderr))
        r = cli(a, "order", "status", "A1", env=env)
        check(r.returncode == 0 and "goal       11 (quantity 11" in r.stdout, "%s: A sees 11: %r" % (store, r.stdout))

        r = cli(a, "order", "close", "A1", env=dict(env, VANTIRO_PIN="0000"))
        check(r.returncode == 2, "%s: close with a wrong PIN" % store)
        r = cli(a, "order", "close", "A1", env=pin)
        check(r.returncode == 0 and r.stdout == "order A1: closed\n", "%s: close: %r" % (store, r.stderr))
        r = cli(b, "order", "status", "A1", env=env)
        check(r.stdout.startswith("order A1: closed, locked\n"), "%s: closed for B: %r" % (store, r.stdout))
        r = cli(b, "order", "edit", "A1", "--quantity", "5", env=pin)
        check(r.returncode == 2 and "closed" in r.stderr, "%s: a closed order stays" % store)
        r = cli(b, "label", "999", env=env)
        check(r.returncode == 2 and "no such record" in r.stderr, "%s: label of no row: %r" % (store, r.stderr))


def test_refusals_leave_no_file(folder, cleanup):
    h.write_image(os.path.join(folder, "line.wri"), h.make_image())
    cases = [
        (["order", "create", "../x", "--image", "line.wri", "--quantity", "1"], 2, "name:"),
        (["order", "create", "A1", "--image", "missing.wri", "--quantity", "1"], 2, "missing.wri: no such file"),
        (["order", "create", "A1", "--image", "line.wri"], 2, "no end"),
        (["order", "create", "A1", "--image", "line.wri", "--serials", "9-3"], 2, "serials"),
        (["order", "create", "A1", "--image", "line.wri", "--quantity", "1", "--hook-pass", "[1]"], 2, "hook"),
        (["order", "create", "A1", "--image", "line.wri", "--quantity", "1"], 4, "the record, and it is off"),
    ]
    for args, code, words in cases:
        env = {"VANTIRO_RECORD": "off"} if code == 4 else {}
        r = cli(folder, *args, env=env)
        check(r.returncode == code and words in r.stderr, "%s: %d %r" % (args, r.returncode, r.stderr))
    r = cli(folder, "order", "create", "A1", "--image", "line.wri", "--quantity", "1",
            env={"VANTIRO_RECORD": "postgresql://line:s3cret@127.0.0.1/rec"})
    check(r.returncode == 2 and "password" in r.stderr, "a password in the target: %r" % r.stderr)
    check(sorted(f for f in os.listdir(folder) if f.endswith(".order")) == [], "no order file left behind")


def test_order_status_sends_the_terminal_no_control(folder, cleanup):
    """A station's name is outside text: order status shows a C1 control in it (CSI, U+009B) as '?',
    as it shows a C0 one, on the terminal and in a label of its row."""
    h.write_settings(folder, D=0, S=1, I=1)
    h.write_image(os.path.join(folder, "line.wri"), h.make_image(caps=[1000], serial="00001"))
    sim = h.simulator(folder, cleanup, image=h.make_image(caps=[1]), args=["--char-us", "0", "--store-ms", "0"])
    check(cli(folder, "order", "create", "A1", "--image", "line.wri", "--quantity", "2").returncode == 0, "create")
    r = cli(folder, "write", "--step", "--order", "A1", "-q", "-p", sim.link,
            env={"VANTIRO_STATION": "st\x9b2J\x1b[0m", "VANTIRO_OPERATOR": "Ann"})
    check(r.returncode == 0, "the run: %d %r" % (r.returncode, r.stderr))
    r = cli(folder, "order", "status", "A1")
    check(r.returncode == 0 and "st?2J?[0m" in r.stdout, "the station as printable text: %r" % r.stdout)
    check("\x9b" not in r.stdout and "\x1b" not in r.stdout, "no control on the terminal: %r" % r.stdout)


def test_pin_is_asked_on_the_terminal_without_echo(folder, cleanup):
    h.write_image(os.path.join(folder, "line.wri"), h.make_image())
    key = h.supervisor_key(folder)
    st = h.station(folder, cleanup, args=["order", "create", "L1", "--image", "line.wri", "--quantity", "3", "--lock"],
                   env=key)
    st.start()
    st.wait_text("Supervisor PIN:")
    st.type("4711")
    st.keys("Enter")
    st.wait_text("Supervisor PIN again:")
    st.type("4711")
    st.keys("Enter")
    check(st.exit_code() == 0, "create with a typed PIN", st)
    check("4711" not in st.text(), "the PIN was echoed", st)
    check(json.load(open(os.path.join(folder, "L1.order")))["locked"], "L1 is locked")
    st.stop()
    os.unlink(st.exit_file)
    # Ctrl+C cancels the question and leaves the terminal as it was: the order stays open.
    st2 = h.station(folder, cleanup, args=["order", "close", "L1"], env=key)
    st2.start()
    st2.wait_text("Supervisor PIN:")
    st2.keys("C-c")
    check(st2.exit_code() == 2, "Ctrl+C at the PIN", st2)
    r = cli(folder, "order", "status", "L1")
    check(r.stdout.startswith("order L1: open, locked"), "still open: %r" % r.stdout)


def test_two_edits_at_once_change_it_once(folder, cleanup):
    """Two `order edit` of a locked order at once: the one that waits at the PIN while the other lands
    changes nothing, and says so (exit 2)."""
    h.write_image(os.path.join(folder, "line.wri"), h.make_image())
    key = h.supervisor_key(folder)
    r = cli(folder, "order", "create", "L1", "--image", "line.wri", "--quantity", "3", "--lock",
            env=dict(key, VANTIRO_PIN="4711"))
    check(r.returncode == 0, "create: %r" % r.stderr)
    st = h.station(folder, cleanup, args=["order", "edit", "L1", "--quantity", "5"], env=key)
    st.start()
    st.wait_text("Supervisor PIN:")  # it has read the order
    r = cli(folder, "order", "edit", "L1", "--quantity", "7", env=dict(key, VANTIRO_PIN="4711"))
    check(r.returncode == 0 and "changed" in r.stdout, "the other edit: %d %r" % (r.returncode, r.stderr))
    st.type("4711")
    st.keys("Enter")
    st.wait_text("order L1 changed meanwhile; nothing changed")
    check(st.exit_code() == 2, "the edit that lost the race", st)
    r = cli(folder, "order", "status", "L1", "--json")
    check(json.loads(r.stdout)["quantity"] == 7, "the change that landed stays: %r" % r.stdout)
    check(json.load(open(os.path.join(folder, "L1.order")))["quantity"] == 7, "and the file has it")


if __name__ == "__main__":
    h.run([test_two_stations_share_a_locked_order, test_refusals_leave_no_file,
           test_order_status_sends_the_terminal_no_control, test_pin_is_asked_on_the_terminal_without_echo,
           test_two_edits_at_once_change_it_once])
