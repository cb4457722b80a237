"""The admit gate end to end, headless against pagersim, on SQLite and on a
PostgreSQL database of the run's throwaway server: the gate refuses a pager
(nothing written, exit 7, the row keeps its words) and admits the next; a hung
gate refuses at its deadline; while a gate runs, another station writing from
the same image does not get its identity."""
import json
import os
import subprocess
import time

import harness as h
from harness import check
from test_orders import cli, station_hooks, store_targets

FAST = ["--char-us", "0", "--store-ms", "0"]
# Refuses while the file hold exists, in the words it holds; keeps each input it is given.
GATE = """n=$(ls "$0".d | wc -l); cat > "$0.d/$n.json"
[ -e running ] && : > gate-running
[ -n "$GATE_SLEEP" ] && sleep "$GATE_SLEEP"
if [ -e hold ]; then cat hold >&2; exit 1; fi
exit 0
"""


def line_folder(folder, store):
    """A station's folder for store: the serial number steps, line.wri starts at 00001."""
    base = os.path.join(folder, store)
    os.makedirs(base)
    h.write_settings(base, D=0, S=1)
    h.write_image(os.path.join(base, "line.wri"), h.make_image(caps=[1000], serial="00001", on=(0,)))
    return base


def write(base, sim, env):
    e = dict(os.environ, **env)
    e.pop("VANTIRO_TRACE", None)
    return subprocess.run([h.VANTIRO, "write", "--step", "line.wri", "-q", "-p", sim.link], cwd=base, env=e,
                          capture_output=True, text=True, stdin=subprocess.DEVNULL, timeout=h.TIMEOUT)


def rows(base, env):
    r = cli(base, "record", "list", "--json", env=env)
    check(r.returncode == 0, "record list: %r" % r.stderr)
    return json.loads(r.stdout)


def test_gate_refuses_admits_and_times_out(folder, cleanup):
    for store, target in store_targets(folder, cleanup):
        base = line_folder(folder, store)
        sim = h.simulator(base, cleanup, image=h.make_image(serial="00077"), args=FAST)
        gate = os.path.join(base, "gate.sh")
        open(gate, "w").write(GATE)
        os.makedirs(gate + ".d")
        env = {"VANTIRO_RECORD": target, "VANTIRO_HOOK_ADMIT": json.dumps(["sh", gate]), "VANTIRO_OPERATOR": "Ann"}

        open(os.path.join(base, "hold"), "w").write("unit on hold by the MES\n")
        before = sim.eeprom_bytes()
        r = write(base, sim, env)
        check(r.returncode == 7 and "admit: exit 1: unit on hold by the MES; nothing written" in r.stderr,
              "%s: refused: %d %r" % (store, r.returncode, r.stderr))
        check(sim.eeprom_bytes() == before, "%s: the refused pager is untouched" % store)
        last = rows(base, env)[-1]
        check(last["operation"] == "read" and last["text"] == "refused by the admit hook" and
              last["hook_text"] == "unit on hold by the MES" and last["hook_status"] == 1 and
              last["serial_no"] == "00001", "%s: the refusal's row: %r" % (store, last))
        given = json.load(open(os.path.join(gate + ".d", "0.json")))
        check(given["identity"]["serial_no"] == "00001" and given["operator"] == "Ann" and
              given["port"] == sim.link, "%s: the gate's input: %r" % (store, given))

        os.unlink(os.path.join(base, "hold"))
        r = write(base, sim, env)
        check(r.returncode == 0, "%s: admitted: %d %r" % (store, r.returncode, r.stderr))
        check(h.serial_of(sim.eeprom_bytes()) == "00001", "%s: the next pager got 00001" % store)

        # A gate that hangs refuses at the order's deadline, and is killed. A new pager is in the cradle.
        h.write_image(sim.eeprom, h.make_image(serial="00078"))
        sim.command("reload")
        station_hooks(base, hung=["sleep", "30"])
        r = cli(base, "order", "create", "G1", "--image", "line.wri", "--quantity", "5", "--hook-admit",
                "hung", "--admit-deadline", "1", env=env)
        check(r.returncode == 0, "%s: create: %r" % (store, r.stderr))
        started = time.time()
        e = dict(os.environ, **env)
        e.pop("VANTIRO_TRACE", None)
        r = subprocess.run([h.VANTIRO, "write", "--step", "--order", "G1", "-q", "-p", sim.link], cwd=base, env=e,
                           capture_output=True, text=True, stdin=subprocess.DEVNULL, timeout=h.TIMEOUT)
        took = time.time() - started
        check(r.returncode == 7 and "admit: timeout after 1 s" in r.stderr and took < 10,
              "%s: a hung gate: %d %r in %.1f s" % (store, r.returncode, r.stderr, took))

        # A gate this station has no command for refuses every pager: a gate is never skipped.
        r = cli(base, "order", "create", "G2", "--image", "line.wri", "--quantity", "5", "--hook-admit", "mes", env=env)
        check(r.returncode == 0, "%s: create G2: %r" % (store, r.stderr))
        count = len(rows(base, env))
        before = sim.eeprom_bytes()
        r = cli(base, "write", "--step", "--order", "G2", "-q", "-p", sim.link, env=env)
        check(r.returncode == 2 and "admit: hook 'mes' is not configured on this station; nothing sent" in r.stderr,
              "%s: an unmapped gate: %d %r" % (store, r.returncode, r.stderr))
        check(sim.eeprom_bytes() == before and len(rows(base, env)) == count, "%s: nothing sent for it" % store)


def test_no_other_station_takes_the_identity_while_a_gate_runs(folder, cleanup):
    for store, target in store_targets(folder, cleanup):
        base = line_folder(folder, store)
        sims = []
        for k in "ab":
            s = h.Sim(base, eeprom=k + ".wri", link="link-" + k, args=FAST)
            s.control, s.log = os.path.join(base, "control-" + k), os.path.join(base, k + ".log")
            cleanup.append(s.stop)
            sims.append(s.start())
        gate = os.path.join(base, "gate.sh")
        open(gate, "w").write(GATE)
        os.makedirs(gate + ".d")
        open(os.path.join(base, "running"), "w").close()
        env = {"VANTIRO_RECORD": target}
        e = dict(os.environ, VANTIRO_RECORD=target, VANTIRO_STATION="st-a", GATE_SLEEP="3",
                 VANTIRO_HOOK_ADMIT=json.dumps(["sh", gate]))
        e.pop("VANTIRO_TRACE", None)
        a = subprocess.Popen([h.VANTIRO, "write", "--step", "line.wri", "-q", "-p", sims[0].link], cwd=base, env=e,
                             stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
        h.wait_for(lambda: os.path.exists(os.path.join(base, "gate-running")), "%s: station a's gate runs" % store)
        # Station b writes from the same image file, as station a's gate keeps it waiting.
        rb = write(base, sims[1], dict(env, VANTIRO_STATION="st-b"))
        check(rb.returncode == 0, "%s: station b: %r" % (store, rb.stderr))
        check(a.poll() is None, "%s: station b wrote while a's gate ran" % store)
        err = a.communicate(timeout=h.TIMEOUT)[1]
        check(a.returncode == 0, "%s: station a: %d %r" % (store, a.returncode, err))
        passes = {x["station"]: x["serial_no"] for x in rows(base, env) if x["result"] == 7}
        check(passes.get("st-a") == "00001" and passes.get("st-b") == "00002",
              "%s: b stepped past the identity a's gate held: %r" % (store, passes))


if __name__ == "__main__":
    h.run([test_gate_refuses_admits_and_times_out, test_no_other_station_takes_the_identity_while_a_gate_runs])
