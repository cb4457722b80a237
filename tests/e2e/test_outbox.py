"""The outbox end to end, on SQLite and on a PostgreSQL database of the run's
throwaway server: three stations write 30 pagers while the MQTT broker is
stopped for 10 s, the webhook answers 500 for a while and both outbox
processes are killed with SIGKILL at random points; afterwards every row has
arrived at each receiver exactly once after dropping repeats by key, in each
station's order. Also: a refused entry goes dead and --retry-dead sends it,
the retained port states and the will, the lag in record summary, and the
options that are refused."""
import json
import os
import random
import signal
import subprocess
import threading
import time

import harness as h
import receivers as rx
from harness import check
from test_admit import line_folder
from test_orders import cli, store_targets
from test_serve import Serve

FAST = ["--char-us", "0", "--store-ms", "0"]


def outbox(base, env, *args):
    e = dict(os.environ, **env)
    e.pop("VANTIRO_TRACE", None)
    return subprocess.Popen([h.VANTIRO, "outbox", "--max-backoff", "1"] + list(args), cwd=base, env=e,
                            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                            stderr=open(os.path.join(base, "outbox.log"), "a"))


def run_outbox(base, env, *args):
    e = dict(os.environ, **env)
    e.pop("VANTIRO_TRACE", None)
    return subprocess.run([h.VANTIRO, "outbox"] + list(args), cwd=base, env=e, stdin=subprocess.DEVNULL,
                          capture_output=True, text=True, timeout=h.TIMEOUT)


def rows(base, env):
    r = cli(base, "record", "list", "--json", env=env)
    check(r.returncode == 0, "record list: %r" % r.stderr)
    return json.loads(r.stdout)


def station_loop(base, sim, env, station, pagers, errors):
    e = dict(os.environ, **env, VANTIRO_STATION=station)
    e.pop("VANTIRO_TRACE", None)
    for n in range(pagers):
        h.write_image(sim.eeprom, [0xFF] * 128)
        sim.command("reload")
        r = subprocess.run([h.VANTIRO, "write", "--step", "line.wri", "-q", "-p", sim.link], cwd=base, env=e,
                           capture_output=True, text=True, stdin=subprocess.DEVNULL, timeout=h.TIMEOUT)
        if r.returncode != 0:
            errors.append("%s pager %d: %d %r" % (station, n, r.returncode, r.stderr))


def in_station_order(arrived, stored):
    """Each station's rows, repeats dropped, came in the order the station stored them."""
    by_station = {}
    for key, body in arrived:
        by_station.setdefault(body["row"]["station"], []).append(body["row"]["id"])
    want = {}
    for x in stored:
        want.setdefault(x["station"], []).append(x["id"])
    return by_station == want


def test_every_row_arrives_once_in_order(folder, cleanup):
    for store, target in store_targets(folder, cleanup):
        base = line_folder(folder, store)
        env = {"VANTIRO_RECORD": target}
        hook = rx.Webhook().start()
        cleanup.append(hook.stop)
        broker = rx.Broker(base).start()
        cleanup.append(broker.stop)
        listener = rx.Listener(broker, "line/#").start()
        cleanup.append(listener.stop)
        sims = []
        for k in "abc":
            s = h.Sim(base, eeprom=k + ".wri", link="link-" + k, args=FAST)
            s.control, s.log = os.path.join(base, "control-" + k), os.path.join(base, k + ".log")
            h.write_image(s.eeprom, [0xFF] * 128)
            cleanup.append(s.stop)
            sims.append(s.start())
        # The first row makes the record, so both outboxes find it from the start.
        check(cli(base, "record", "summary", env=env).returncode == 0, "%s: summary" % store)
        senders = {"webhook": ["--webhook", hook.url], "mqtt": ["--mqtt", "127.0.0.1:%d" % broker.port,
                                                               "--topic", "line"]}
        procs = {name: outbox(base, env, *args) for name, args in senders.items()}
        # Whichever outboxes run when the test ends, the ones started after a kill too.
        cleanup.append(lambda: [p.kill() for p in procs.values() if p.poll() is None])

        errors = []
        loops = [threading.Thread(target=station_loop, args=(base, s, env, "st-" + k, 10, errors))
                 for k, s in zip("abc", sims)]
        for t in loops:
            t.start()
        hook.failing = True
        broker.stop()
        started = time.time()
        rng = random.Random(33)
        killed = 0
        def kill_one(longest):
            time.sleep(rng.uniform(0.2, longest))
            name = rng.choice(list(procs))
            procs[name].send_signal(signal.SIGKILL)
            procs[name].wait()
            procs[name] = outbox(base, env, *senders[name])
            return 1

        while time.time() - started < 10:
            killed += kill_one(1.2)
            if time.time() - started > 4:
                hook.failing = False
        broker.start()
        listener.start()
        for t in loops:
            t.join(120)
        check(not errors, "%s: the stations: %r" % (store, errors))
        for _ in range(3):
            killed += kill_one(0.8)

        stored = rows(base, env)
        check(len([x for x in stored if x["result"] == 7]) == 30, "%s: 30 PASS rows: %r" % (store, len(stored)))
        keys = {"%s:%d" % (x["station"], x["id"]) for x in stored}

        def mqtt_rows():
            return [(json.loads(p)["key"], json.loads(p)) for t, p, _ in listener.got() if t.endswith("/rows")]

        try:
            h.wait_for(lambda: {k for k, _ in hook.got()} == keys and {k for k, _ in mqtt_rows()} == keys,
                       "", timeout=60)
        except h.E2EFailure:
            check(False, "%s: missing at the webhook %r, at the broker %r" % (
                store, sorted(keys - {k for k, _ in hook.got()}), sorted(keys - {k for k, _ in mqtt_rows()})))
        for name, arrived in (("webhook", rx.first_of_each(hook.got())), ("mqtt", rx.first_of_each(mqtt_rows()))):
            check(len(arrived) == len(stored), "%s %s: once each after repeats" % (store, name))
            check(in_station_order(arrived, stored), "%s %s: in each station's order" % (store, name))
            check(all(b["key"] == k and b["row"] == next(x for x in stored if x["id"] == b["row"]["id"])
                      for k, b in arrived), "%s %s: the rows as listed" % (store, name))
            seqs = [b["seq"] for _, b in arrived]
            check(seqs == sorted(seqs), "%s %s: in sequence order" % (store, name))
        # The lag says nothing waits; the retained states follow the ports; the broker keeps the station online.
        r = cli(base, "record", "summary", "--json", env=env)
        lag = {x["sink"]: x for x in json.loads(r.stdout)["outbox"]}
        check(lag["webhook"]["waiting"] == 0 and lag["mqtt"]["waiting"] == 0 and lag["webhook"]["dead"] == 0,
              "%s: the lag: %r" % (store, lag))
        # A port's topic level is its device without /dev/, each other / an _; the states follow within a second.
        topics = ["line/st-%s/%s/state" % (k, s.link.replace("/", "_")) for k, s in zip("abc", sims)]

        def states():
            return {t: json.loads(p)["state"] for t, p, _ in listener.got() if t.endswith("/state")}

        try:
            h.wait_for(lambda: all(states().get(t) == "PASS" for t in topics), "")
        except h.E2EFailure:
            check(False, "%s: the ports' retained states: %r" % (store, states()))
        time.sleep(1)  # the last one started is past its start-up
        for p in procs.values():
            p.terminate()
            check(p.wait(10) == 0, "%s: SIGTERM ends the outbox with 0" % store)
        print("  %s: %d kills" % (store, killed), flush=True)


def write_pagers(base, sim, env, n):
    errors = []
    station_loop(base, sim, env, "st-a", n, errors)
    check(not errors, "the writes: %r" % errors)


def secret(base, name, text, mode=0o600):
    path = os.path.join(base, name)
    open(path, "w").write(text)
    os.chmod(path, mode)
    return path


def test_dead_entries_once_and_refusals(folder, cleanup):
    base = line_folder(folder, "sqlite")
    sim = h.simulator(base, cleanup, image=[0xFF] * 128, args=FAST)
    env = {"VANTIRO_RECORD": os.path.join(base, "line.db")}
    write_pagers(base, sim, env, 3)
    stored = rows(base, env)
    keys = ["%s:%d" % (x["station"], x["id"]) for x in stored]
    token = "s3cret-token-0123456789"
    hook = rx.Webhook(token=token).start()
    cleanup.append(hook.stop)
    tfile = secret(base, "token", token + "\n")

    # A refusal for good makes the entry dead, and delivery goes on past it.
    hook.refuse_keys = {keys[1]}
    r = run_outbox(base, env, "--webhook", hook.url, "--token", tfile, "--once")
    check(r.returncode == 0 and ("%s dead: HTTP 422: no such unit" % keys[1]) in r.stderr,
          "a dead entry: %d %r" % (r.returncode, r.stderr))
    check([k for k, _ in hook.got()] == [keys[0], keys[2]], "the others went on: %r" % hook.got())
    lag = json.loads(cli(base, "record", "summary", "--json", env=env).stdout)["outbox"]
    check(lag == [{"sink": "webhook", "waiting": 0, "lag_seconds": 0, "dead": 1, "tries": 0}], "the lag: %r" % lag)
    text = cli(base, "record", "summary", env=env).stdout
    check("Outbox webhook: 0 waiting, the oldest 0.0 s; 1 dead" in text, "summary: %r" % text)
    hook.refuse_keys = set()
    r = run_outbox(base, env, "--webhook", hook.url, "--token", tfile, "--once", "--retry-dead")
    check(r.returncode == 0 and [k for k, _ in hook.got()][-1] == keys[1], "--retry-dead: %r %r" % (r.stderr, hook.got()))
    lag = json.loads(cli(base, "record", "summary", "--json", env=env).stdout)["outbox"]
    check(lag[0]["dead"] == 0, "no dead entry left: %r" % lag)

    # A receiver that keeps failing: --once gives up, and the row waits; the lag says so.
    hook.failing = True
    write_pagers(base, sim, env, 1)
    r = run_outbox(base, env, "--webhook", hook.url, "--token", tfile, "--once")
    check(r.returncode == 8 and "HTTP 500" in r.stderr and "entries still wait" in r.stderr,
          "a failing receiver: %d %r" % (r.returncode, r.stderr))
    lag = json.loads(cli(base, "record", "summary", "--json", env=env).stdout)["outbox"][0]
    check(lag["waiting"] == 1 and lag["tries"] >= 1, "it waits: %r" % lag)
    # The line view says the same.
    srv = Serve(base, "--record", env["VANTIRO_RECORD"])
    cleanup.append(srv.stop)
    status, body, _ = srv.get("/metrics")
    check(status == 200 and 'vantiro_outbox_waiting{sink="webhook"} 1\n' in body and
          'vantiro_outbox_dead{sink="webhook"} 0\n' in body and 'vantiro_outbox_lag_seconds{sink="webhook"} ' in body,
          "/metrics: %r" % [x for x in body.splitlines() if "outbox" in x])
    status, body, _ = srv.get("/api/summary")
    check(status == 200 and json.loads(body)["outbox"][0]["waiting"] == 1, "/api/summary: %r" % body[-300:])
    srv.stop()
    hook.failing = False

    # The broker's user and password come from a file; the will marks the station offline.
    broker = rx.Broker(base, users={"line": "pw-1"}).start()
    cleanup.append(broker.stop)
    listener = rx.Listener(broker, "line/#", "line", "pw-1").start()
    cleanup.append(listener.stop)
    mq = ["--mqtt", "127.0.0.1:%d" % broker.port, "--topic", "line"]
    r = run_outbox(base, env, *mq, "--once", "--auth", secret(base, "bad", "user=line\npassword=wrong\n"))
    check(r.returncode == 8 and "not authorised" in r.stderr.lower(), "a wrong password: %d %r" % (r.returncode, r.stderr))
    auth = secret(base, "auth", "user=line\npassword=pw-1\n")
    p = outbox(base, dict(env, VANTIRO_STATION="line-7"), *mq, "--auth", auth)
    cleanup.append(lambda: p.poll() is None and p.kill())
    h.wait_for(lambda: len([m for m in listener.got() if m[0].endswith("/rows")]) == 4, "the rows at the broker")
    status = [m[1] for m in listener.got() if m[0] == "line/line-7/status"]
    check(status[-1:] == ["online"], "online: %r" % status)
    p.send_signal(signal.SIGKILL)
    p.wait()
    h.wait_for(lambda: [m[1] for m in listener.got() if m[0] == "line/line-7/status"][-1] == "offline",
               "the will says offline")

    # What is refused before anything is sent.
    cases = [
        (["--webhook", "http://192.0.2.7/rows"], "only https:// is taken"),
        (["--webhook", hook.url, "--mqtt", "127.0.0.1:1"], "give one receiver"),
        ([], "give one receiver"),
        (["--webhook", hook.url, "--token", secret(base, "open", token, 0o644)], "chmod 600"),
        (["--mqtt", "127.0.0.1"], "not HOST:PORT"),
        (["--mqtt", "127.0.0.1:1", "--topic", "a/#"], "without + or #"),
        (["--mqtt", "127.0.0.1:1", "--auth", secret(base, "junk", "pw-1\n")], "not user=NAME"),
    ]
    for args, words in cases:
        r = run_outbox(base, env, *args, "--once")
        check(r.returncode == 2 and words in r.stderr, "%s: %d %r" % (args, r.returncode, r.stderr))


if __name__ == "__main__":
    h.run([test_every_row_arrives_once_in_order, test_dead_entries_once_and_refusals])
