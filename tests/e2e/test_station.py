"""The station as a line device: its ports run for a controller that speaks JSON lines.

The controller here is the test's own, on the standard library only, as a
PLC's or an MES's would be: a socket, one JSON object a line each way."""
import json
import os
import signal
import socket
import subprocess
import time

import harness as h
from harness import check

OFFSETS = [0, 1, 3, 0, 0, 0]
TOKEN = "station-token-0123456789"


def first_image():
    return h.make_image(caps=[2000 + o for o in OFFSETS], turnon=["STATION"], serial="00100", on=(0, 1, 2))


def sims(folder, cleanup, n, args=()):
    out = []
    for i in range(n):
        sub = os.path.join(folder, "sim%d" % (i + 1))
        os.mkdir(sub)
        out.append(h.simulator(sub, cleanup, image=[0xFF] * 128, args=args))
    return out


def new_pager(sim):
    h.write_image(sim.eeprom, [0xFF] * 128)
    sim.command("reload")


def swap(sim):
    """The pager is taken out, the cradle seen empty, and a blank one put in."""
    mark = sim.mark()
    sim.command("fault echo-no-answer")
    h.wait_for(lambda: "connect: silent" in sim.log_text()[mark:], "the empty cradle probed", timeout=30)
    new_pager(sim)
    sim.command("fault none")


class Station:
    """vantiro station in folder, its stderr in a file; over TCP on a free loopback port."""

    def __init__(self, folder, cleanup, args, env=None):
        self.folder = folder
        self.err = open(os.path.join(folder, "station.err"), "w+")
        e = dict(os.environ, VANTIRO_SOUND="off")
        e.update(env or {})
        self.proc = subprocess.Popen([h.VANTIRO, "-C", folder, "station"] + args, stdin=subprocess.DEVNULL,
                                     stdout=subprocess.DEVNULL, stderr=self.err, env=e)
        cleanup.append(self.kill)
        self.port = None
        h.wait_for(lambda: self._listening(), "the station listening")

    def _listening(self):
        if self.proc.poll() is not None:
            raise h.E2EFailure("the station ended: " + self.stderr())
        for line in self.stderr().splitlines():
            if "listening on 127.0.0.1:" in line:
                self.port = int(line.rsplit(":", 1)[1].split()[0])
                return True
        return False

    def stderr(self):
        self.err.flush()
        with open(self.err.name) as f:
            return f.read()

    def kill(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()


class Client:
    def __init__(self, port):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=h.TIMEOUT)
        self.buf = b""
        self.events = []
        self.next_id = 1

    def send_raw(self, data):
        self.sock.sendall(data)

    def line(self, timeout=h.TIMEOUT):
        deadline = time.time() + timeout
        while b"\n" not in self.buf:
            self.sock.settimeout(max(0.01, deadline - time.time()))
            try:
                chunk = self.sock.recv(65536)
            except socket.timeout:
                raise h.E2EFailure("no line from the station; have %r" % self.buf[:200])
            if not chunk:
                raise h.E2EFailure("the station closed the connection")
            self.buf += chunk
        one, self.buf = self.buf.split(b"\n", 1)
        return json.loads(one)

    def ask(self, cmd, **kw):
        """One request; its reply (events on the way are kept)."""
        rid = self.next_id
        self.next_id += 1
        self.send_raw((json.dumps(dict(id=rid, cmd=cmd, **kw)) + "\n").encode())
        while True:
            msg = self.line()
            if "event" in msg:
                self.events.append(msg)
                continue
            check(msg.get("id") == rid, "the reply names its request: %s" % msg)
            return msg

    def wait_event(self, pred, what, timeout=60):
        deadline = time.time() + timeout
        for e in self.events:
            if pred(e):
                self.events.remove(e)
                return e
        while time.time() < deadline:
            e = self.line(timeout=deadline - time.time())
            if "event" not in e:
                continue
            if pred(e):
                return e
            self.events.append(e)
        raise h.E2EFailure("no event: " + what)

    def close(self):
        self.sock.close()


def record_rows(folder):
    out = subprocess.run([h.VANTIRO, "-C", folder, "record", "list", "--json"], capture_output=True, text=True)
    check(out.returncode == 0, "record list: " + out.stderr)
    return {r["id"]: r for r in json.loads(out.stdout or "[]")}


def write_order(folder, name, quantity):
    """An order NAME over the image vantiro.wri, made by the station's own command."""
    out = subprocess.run([h.VANTIRO, "-C", folder, "order", "create", name, "--image", "vantiro.wri",
                          "--quantity", str(quantity)], capture_output=True, text=True)
    check(out.returncode == 0, "order create: " + out.stdout + out.stderr)


def setup(folder, cleanup, n, sim_args=()):
    ports = sims(folder, cleanup, n, sim_args)
    h.write_settings(folder, D=2, R="ABDAAA", S=1, I=1, W=1)
    h.write_image(os.path.join(folder, "vantiro.wri"), first_image())
    return ports


def ports_args(ports):
    return sum((["-p", s.link] for s in ports), [])


def swap(sim):
    """The pager is taken out until one whole probe finds nobody, then a blank one is put in."""
    mark = sim.mark()
    sim.command("fault echo-no-answer")
    h.wait_for(lambda: sim.log_text()[mark:].count("connect: silent") >= 4, "the empty cradle probed", timeout=60)
    new_pager(sim)
    sim.command("fault none")


def test_an_order_on_four_ports_with_swaps(folder, cleanup):
    ports = setup(folder, cleanup, 4)
    write_order(folder, "A1", 8)
    st = Station(folder, cleanup, ports_args(ports) + ["vantiro.wri", "--listen", "127.0.0.1:0"])
    c = Client(st.port)
    hello = c.ask("hello")
    check(hello["ok"] and hello["protocol"] == 1 and hello["ports"] == [s.link for s in ports], "hello: %s" % hello)
    check(c.ask("subscribe")["ok"], "subscribed")
    r = c.ask("order", name="A1")
    check(r["ok"] and r["goal"] == 8, "order selected: %s" % r)
    r = c.ask("start")
    check(not r["ok"] and r["code"] == "refused" and "operator" in r["error"], "an order's run needs its operator: %s" % r)
    check(c.ask("operator", name="Ann")["ok"], "operator")
    r = c.ask("start", port="/no/such/port")
    check(not r["ok"] and r["code"] == "no_port", "an unknown port: %s" % r)
    check(c.ask("start")["ok"], "started")
    results = {}
    by_port = {s.link: s for s in ports}
    # Each port passes, is swapped while it waits, and passes again: 8 pagers in all.
    while len(results) < 8:
        e = c.wait_event(lambda e: e["event"] in ("result", "waiting"), "a result or a wait", timeout=90)
        if e["event"] == "result":
            check(e["row"]["result"] == 7, "a PASS: %s" % e)
            results[e["row"]["id"]] = e["row"]
        elif len(results) < 8:
            swap(by_port[e["port"]])
    order = c.wait_event(lambda e: e["event"] == "order" and e.get("complete"), "the order complete", timeout=90)
    check(order["done"] == 8 and order["left"] == 0, "the order's figures: %s" % order)
    # Every port stops at the order's end.
    h.wait_for(lambda: all(p["state"] != "running" for p in c.ask("status")["ports"]), "every port stopped", 60)
    rows = record_rows(folder)
    passes = [r for r in rows.values() if r["operation"] == "write" and r["result"] == 7]
    check(len(passes) == 8 and len({r["serial_no"] for r in passes}) == 8, "8 PASS rows, 8 serials: %s" % passes)
    for rid, row in results.items():
        check(rows.get(rid) == row, "the result event is its row:\n%s\n%s" % (row, rows.get(rid)))
    check(all(r["order"] == "A1" and r["operator"] == "Ann" for r in passes), "the rows carry order and operator")
    check(c.ask("quit")["ok"], "quit")
    check(st.proc.wait(30) == 0, "quit exits 0")


def test_stop_during_a_data_block_finishes_that_pager(folder, cleanup):
    ports = setup(folder, cleanup, 1)
    h.write_settings(folder, D=10, R="ABDAAA", S=1, I=1, W=1)
    st = Station(folder, cleanup, ports_args(ports) + ["vantiro.wri", "--listen", "127.0.0.1:0", "--start"])
    c = Client(st.port)
    c.ask("subscribe")
    c.wait_event(lambda e: e["event"] == "progress" and e["phase"] == "writing" and e["done"] > 0, "the data block")
    r = c.ask("stop")
    check(r["ok"] and r["ports"] == [ports[0].link], "stop: %s" % r)
    e = c.wait_event(lambda e: e["event"] == "result", "the pager finished")
    check(e["row"]["result"] == 7, "the pager in hand passed: %s" % e)
    e = c.wait_event(lambda e: e["event"] == "phase" and e["phase"] == "ended", "the port's end")
    check(e["outcome"] == "pass", "ended with its PASS: %s" % e)
    new_pager(ports[0])  # a next pager is there, and is left alone
    time.sleep(3)
    status = c.ask("status")["ports"][0]
    check(status["state"] == "pass" and not status["looping"], "the port stopped after its pager: %s" % status)
    writes = [r for r in record_rows(folder).values() if r["operation"] == "write"]
    check(len(writes) == 1, "one write: %s" % writes)
    check(ports[0].eeprom_bytes() == [0xFF] * 128, "the next pager untouched")
    # SIGTERM ends the station with 0.
    st.proc.send_signal(signal.SIGTERM)
    check(st.proc.wait(30) == 0, "SIGTERM exits 0")


def test_a_garbage_client_changes_nothing(folder, cleanup):
    ports = setup(folder, cleanup, 2)
    with open(os.path.join(folder, "token"), "w") as f:
        f.write(TOKEN + "\n")
    os.chmod(os.path.join(folder, "token"), 0o600)
    # Off loopback a token is needed.
    out = subprocess.run([h.VANTIRO, "-C", folder, "station", "-p", ports[0].link, "vantiro.wri", "--listen",
                          "0.0.0.0:0"], capture_output=True, text=True, stdin=subprocess.DEVNULL, timeout=30)
    check(out.returncode == 2 and "--token" in out.stderr, "no token off loopback: %s" % out.stderr)
    # A closed order is no usage fault: the station says so with the gang's code and starts no port.
    write_order(folder, "Z9", 1)
    subprocess.run([h.VANTIRO, "-C", folder, "order", "close", "Z9"], capture_output=True, check=True)
    out = subprocess.run([h.VANTIRO, "-C", folder, "station", "--order", "Z9", "-p", ports[0].link], capture_output=True,
                         text=True, stdin=subprocess.DEVNULL, timeout=30)
    check(out.returncode == 5 and "closed" in out.stderr, "a closed order: %d %s" % (out.returncode, out.stderr))
    st = Station(folder, cleanup, ports_args(ports) + ["vantiro.wri", "--listen", "127.0.0.1:0", "--token", "token"])
    check(TOKEN not in st.stderr(), "the token is never shown")
    wrong = Client(st.port)
    wrong.send_raw(b'{"id":1,"cmd":"auth","token":"not-the-token-at-all"}\n')
    r = wrong.line()
    check(not r["ok"] and r["code"] == "auth_failed", "a wrong token: %s" % r)
    c = Client(st.port)
    check(c.ask("auth", token=TOKEN)["ok"], "auth")
    c.ask("subscribe")
    bad = Client(st.port)
    check(bad.ask("auth", token=TOKEN)["ok"], "the other's auth")
    bad.send_raw(b"\x00\xff garbage {{{\n")
    r = bad.line()
    check(not r["ok"] and r["code"] == "bad_utf8", "garbage: %s" % r)
    check(c.ask("start")["ok"], "started")
    r = bad.ask("start")
    check(not r["ok"] and r["code"] == "not_commander", "only one commands: %s" % r)
    bad.send_raw(b'{"id":9,"cmd":"sto')  # half a line, and it hangs there, reading nothing more
    done = set()
    while len(done) < 2:
        e = c.wait_event(lambda e: e["event"] == "phase" and e["phase"] == "ended", "both ports' ends")
        check(e["outcome"] == "pass", "a PASS: %s" % e)
        done.add(e["port"])
    status = c.ask("status")
    check(status["totals"]["pass"] == 2 and status["totals"]["fail"] == 0, "the line went on: %s" % status)
    check(c.ask("quit")["ok"], "quit")
    check(st.proc.wait(30) == 0, "quit exits 0")


def test_standard_input_and_output(folder, cleanup):
    ports = setup(folder, cleanup, 1)
    requests = b'{"id":1,"cmd":"hello"}\nnot json\n{"id":2,"cmd":"status"}\n'
    out = subprocess.run([h.VANTIRO, "-C", folder, "station", "-p", ports[0].link, "vantiro.wri"], input=requests,
                         capture_output=True, timeout=30)
    check(out.returncode == 0, "the end of input ends an idle station: %s" % out.stderr)
    replies = [json.loads(l) for l in out.stdout.splitlines()]
    check([r["id"] for r in replies] == [1, None, 2], "one reply each: %s" % replies)
    check(replies[0]["protocol"] == 1 and replies[1]["code"] == "bad_json" and replies[2]["ports"][0]["state"] == "idle",
          "the replies: %s" % replies)


if __name__ == "__main__":
    h.run([test_an_order_on_four_ports_with_swaps, test_stop_during_a_data_block_finishes_that_pager,
           test_a_garbage_client_changes_nothing, test_standard_input_and_output])
