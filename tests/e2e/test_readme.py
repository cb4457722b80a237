"""Every command example of README.md, run for real.

The examples are the README's own lines (indented by four spaces, starting
with `vantiro `, an `until`/`while vantiro` loop or `VAR=... vantiro`, with
`\\` continuations joined), run by sh in README order in one scratch folder
against pagersims on ptys. Device paths become simulator links, network
addresses loopback ones, and absolute paths files of the folder; nothing else
of an example changes. Each must end with a code the README documents for
its situation, never a usage error (2) or a crash, and never say that an
option or command is unknown. The ones that run until stopped are checked to
have started and then stopped the way the README says (Ctrl+C, SIGTERM)."""
import os
import pty
import re
import select
import signal
import socket
import struct
import subprocess
import termios
import fcntl
import json
import time

import harness as h
import receivers
from harness import check

VANTIRO = os.path.abspath(h.VANTIRO)
README = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "README.md")

START = re.compile(r"^    (?:[A-Z_][A-Z0-9_]*=(?:'[^']*'|\"[^\"]*\"|\S+) )*(?:until |while )?vantiro ")

# Examples that differ from "ends by itself with 0", by their first words, each with the reason.
#   codes:  the exit codes the README documents for the state the examples before it leave
#           (each vantiro a loop runs must give one of them);
#   run:    "serve" (until SIGTERM, ready once it answers HTTP), "listen" (until SIGTERM, ready once
#           it answers hello), "interrupt" (until Ctrl+C), "term" (until SIGTERM, alive after 1 s),
#           "screen" (the gang's screen on an 80x25 terminal, ended with F8 and yes);
#   fresh:  in a folder of its own, because an earlier example already made what it makes;
#   ready:  a text that shows it has started, before it is stopped;
#   before: a state prepared first (BEFORE); swap: a blank pager put in that cradle first;
#   subst:  a stand-in number of the README replaced by the one the examples before it printed.
SPECIAL = {
    "vantiro audit -p": dict(codes={1}, why="the pager on ttyUSB1 was never written: unknown to the record"),
    "vantiro audit --loop": dict(run="interrupt", codes={0, 1, 130}, why="one pager after another until Ctrl+C"),
    "vantiro write --step --loop": dict(run="interrupt", ready="Data write end", codes={130},
                                        why="writes the pager, waits for its swap: Ctrl+C there exits 130"),
    "vantiro record list --serial 00042": dict(before="old_pager", why="a pager with serial 00042 was written once"),
    "vantiro record image 1234": dict(subst=True, why="1234 stands for the id record list just printed"),
    "vantiro write --step --order A1": dict(codes={5}, why="order close A1 just closed it: the run ends "
                                            "with 5 at once"),
    "VANTIRO_HOOK_ADMIT=": dict(swap=0, why="a new pager in the cradle: the one there holds a PASS row's serial"),
    "vantiro gang --order A1": dict(codes={5}, why="A1 is closed: the gang stops before its screen with 5"),
    "vantiro order create A1 --image line.wri --serials 00001-00600": dict(fresh=True, why="A1 exists already"),
    "vantiro serve": dict(run="serve", why="a server, until SIGTERM"),
    "vantiro outbox": dict(run="term", why="delivers until SIGTERM"),
    "vantiro gang -p": dict(run="screen", why="the operator's screen, until F8"),
    "VANTIRO_GANG=": dict(run="screen", why="the operator's screen, until F8"),
    "vantiro station --order A1": dict(run="listen", fresh=True, before="open_order",
                                       why="a line device on TCP, until SIGTERM; the A1 above is closed"),
    "vantiro station job.wri": dict(codes={0}, why="requests.jsonl ends with quit"),
    "vantiro order edit L1": dict(before="trust_key", why="the station trusts the key as the prose says"),
}

# Words the README's examples use, turned into what the scratch folder has.
DEVICES = ["/dev/ttyUSB0", "/dev/ttyUSB1", "/dev/ttyUSB2", "usb:0403:6001:A50285BI"]


def examples():
    """(line number, command) of every example, continuations and loop bodies joined."""
    lines = open(README).read().split("\n")
    out, i = [], 0
    while i < len(lines):
        if START.match(lines[i]):
            first, cmd = i + 1, lines[i][4:]
            while cmd.endswith("\\"):
                i += 1
                cmd = cmd[:-1] + " " + lines[i].strip()
            if re.match(r"(until|while) .*; do$", cmd):
                while not lines[i].strip().startswith("done"):
                    i += 1
                    cmd += "\n" + lines[i].strip()
            out.append((first, cmd))
        i += 1
    return out


def special(cmd):
    best = None
    for key, v in SPECIAL.items():
        if cmd.startswith(key) and (best is None or len(key) > len(best[0])):
            best = (key, v)
    return best[1] if best else {}


def prepare(work):
    """The files the examples name, and the receivers they talk to."""
    os.makedirs(work, exist_ok=True)
    h.write_settings(work, D=2, S=1, I=1)
    for name, serial, cap in (("line.wri", "00001", 1200000), ("job.wri", "00100", 1300000),
                              ("next.wri", "00200", 1400000), ("vantiro.wri", "00300", 1500000)):
        h.write_image(os.path.join(work, name), h.make_image(caps=[cap, cap + 1], serial=serial, on=(0, 1)))
    with open(os.path.join(work, "acme.csv"), "w") as f:
        f.write('capcode0,capcode2,serial,customer\n1200000,1200100,00501,ACME\n'
                '1200004,1200100,00502,"ACME, Ward 3"\n')
    with open(os.path.join(work, "requests.jsonl"), "w") as f:
        f.write('{"id":1,"cmd":"hello"}\n{"id":2,"cmd":"status"}\n{"id":3,"cmd":"stop"}\n{"id":4,"cmd":"quit"}\n')
    etc = os.path.join(work, "etc")
    os.makedirs(etc, exist_ok=True)
    for name, text in (("serve.token", "c2VydmUtdG9rZW4tZm9yLXRoZS1yZWFkbWU=\n"), ("mes.token", "mes-token\n"),
                       ("broker.auth", "user=line\npassword=secret\n")):
        p = os.path.join(etc, name)
        with open(p, "w") as f:
            f.write(text)
        os.chmod(p, 0o600)
    os.makedirs(os.path.join(work, "srv-line"), exist_ok=True)
    os.makedirs(os.path.join(work, "usb"), exist_ok=True)


def rewrite(cmd, sims, net):
    """The example with this machine's devices, files and loopback addresses in place of the README's."""
    for dev, sim in zip(DEVICES, sims):
        cmd = cmd.replace(dev, sim.link)
    cmd = cmd.replace("/srv/line/", "srv-line/").replace("/etc/vantiro/", "etc/").replace("/media/usb/", "usb/")
    cmd = re.sub(r"--listen \S+", lambda m: "--listen 127.0.0.1:%d" % receivers.free_port(), cmd)
    if cmd.startswith("vantiro serve") and "--listen" not in cmd:
        # Its default, 127.0.0.1:8080, may be another program's on a shared machine.
        cmd = cmd.replace("vantiro serve", "vantiro serve --listen 127.0.0.1:0", 1)
    cmd = cmd.replace("https://mes.example/api/units", net["webhook"])
    cmd = cmd.replace("broker.line:8883", "127.0.0.1:%d" % net["broker"])
    return cmd


def environment(bindir, sims):
    e = {k: v for k, v in os.environ.items() if "proxy" not in k.lower()}
    e.pop("VANTIRO_TRACE", None)
    e.update(PATH=bindir + os.pathsep + e.get("PATH", ""), VANTIRO_COM1=sims[0].link, VANTIRO_SOUND="off",
             VANTIRO_STATION="readme", TERM="xterm", VANTIRO_PIN="4711", VANTIRO_KEY_PASSPHRASE=h.PASSPHRASE)
    return e


def old_pager(work, sims, env, ctx):
    """Serial 00042 written to a pager once, so the record has a row to put back."""
    h.write_image(os.path.join(work, "old.wri"), h.make_image(caps=[1700000], serial="00042", on=(0,)))
    r = subprocess.run([VANTIRO, "write", "-q", "-p", sims[2].link, "old.wri"], cwd=work, env=env,
                       capture_output=True, text=True, stdin=subprocess.DEVNULL, timeout=h.TIMEOUT)
    check(r.returncode == 0, "writing serial 00042: %s" % r.stderr)
    r = subprocess.run([VANTIRO, "record", "list", "--serial", "00042", "--json"], cwd=work, env=env,
                       capture_output=True, text=True, stdin=subprocess.DEVNULL, timeout=h.TIMEOUT)
    rows = json.loads(r.stdout)
    check(len(rows) == 1, "one row of serial 00042: %r" % r.stdout)
    ctx["1234"] = str(rows[0]["id"])


def open_order(work, sims, env, ctx):
    """An order A1 that can still run, as the order examples made it."""
    r = subprocess.run([VANTIRO, "order", "create", "A1", "--image", "line.wri", "--serials", "00001-00012",
                        "--quantity", "10"], cwd=work, env=env, capture_output=True, text=True,
                       stdin=subprocess.DEVNULL, timeout=h.TIMEOUT)
    check(r.returncode == 0, "order create A1: %s" % r.stderr)


def trust_key(work, sims, env, ctx):
    """The supervisor's public key in the station's trusted-keys, as the README says to put it."""
    with open(os.path.join(work, "usb", "sup.key.pub")) as pub, open(os.path.join(work, "trusted-keys"), "a") as t:
        t.write(pub.read())


BEFORE = {"old_pager": old_pager, "open_order": open_order, "trust_key": trust_key}


def codes_of(log):
    """The exit code of each vantiro the example ran, in order."""
    if not os.path.exists(log):
        return []
    with open(log) as f:
        codes = [int(x) for x in f.read().split()]
    os.unlink(log)
    return codes


def run_plain(work, cmd, env, timeout=20):
    p = subprocess.run(["sh", "-c", cmd], cwd=work, env=env, capture_output=True, text=True,
                       stdin=subprocess.DEVNULL, timeout=timeout)
    return p.returncode, p.stdout + p.stderr


def _connects(port):
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=0.2):
            return True
    except OSError:
        return False


def run_background(work, cmd, env, how, ready=None):
    """Starts it, waits until it has started, ends it as the README says; (code, output)."""
    out = open(os.path.join(work, "bg.out"), "w+")
    # The program itself, not the shim, gets the signal and gives the code.
    if cmd.startswith("vantiro "):
        cmd = h._sh(VANTIRO) + cmd[len("vantiro"):]
    p = subprocess.Popen(["sh", "-c", "exec " + cmd if "\n" not in cmd else cmd], cwd=work, env=env,
                         stdout=out, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL, start_new_session=True)

    def text():
        out.flush()
        return open(out.name, errors="replace").read()

    if how == "serve":
        h.wait_for(lambda: "http://127.0.0.1:" in text() or p.poll() is not None, "serve to listen")
        m = re.search(r"http://127\.0\.0\.1:(\d+)/", text())
        check(m is not None and p.poll() is None, "serve did not start: %s" % text())
        with socket.create_connection(("127.0.0.1", int(m.group(1))), timeout=5) as s:
            s.sendall(b"GET / HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n")
            check(s.recv(64).startswith(b"HTTP/1."), "serve answers HTTP")
    elif how == "listen":
        port = int(re.search(r"--listen 127\.0\.0\.1:(\d+)", cmd).group(1))
        h.wait_for(lambda: p.poll() is not None or _connects(port), "station to listen")
        check(p.poll() is None, "station did not start: %s" % text())
        with socket.create_connection(("127.0.0.1", port), timeout=5) as s:
            s.sendall(b'{"id":1,"cmd":"hello"}\n')
            check(b'"protocol"' in s.recv(4096), "station answers hello")
    elif ready:
        h.wait_for(lambda: ready in text() or p.poll() is not None, "%r to say %r" % (cmd, ready))
        check(p.poll() is None, "%r ended early: %s" % (cmd, text()))
    else:
        # Nothing to ask: alive after a second, with nothing said about its words, is started.
        end = time.time() + 1.0
        while time.time() < end and p.poll() is None:
            time.sleep(0.05)
    if p.poll() is None:
        os.killpg(p.pid, signal.SIGINT if how == "interrupt" else signal.SIGTERM)
    try:
        code = p.wait(10)
    except subprocess.TimeoutExpired:
        os.killpg(p.pid, signal.SIGKILL)
        p.wait()
        raise h.E2EFailure("%r did not stop: %s" % (cmd, text()))
    return code, text()


def run_screen(work, cmd, env):
    """On an 80x25 terminal: waits for the gang's port lines, then F8 and yes."""
    pid, fd = pty.fork()
    if pid == 0:
        os.chdir(work)
        os.execvpe("sh", ["sh", "-c", cmd], env)
    fcntl.ioctl(fd, termios.TIOCSWINSZ, struct.pack("HHHH", 25, 80, 0, 0))
    os.kill(pid, signal.SIGWINCH)
    got = b""

    def pump(until, secs):
        nonlocal got
        end = time.time() + secs
        while time.time() < end and until not in got:
            r, _, _ = select.select([fd], [], [], 0.1)
            if r:
                try:
                    got += os.read(fd, 65536)
                except OSError:
                    return False
        return until in got

    started = pump(b"PASS", 5)  # the port lines' counts head
    os.write(fd, b"\x1b[19~")  # F8
    pump(b"sure", 3)
    os.write(fd, b"y")
    end = time.time() + 10
    status = None
    while time.time() < end:
        done, status = os.waitpid(pid, os.WNOHANG)
        if done:
            break
        pump(b"\0never", 0.1)
    else:
        os.kill(pid, signal.SIGKILL)
        os.waitpid(pid, 0)
        raise h.E2EFailure("%r did not end on F8: %r" % (cmd, got[-2000:]))
    os.close(fd)
    check(started, "%r showed no gang screen: %r" % (cmd, got[-2000:]))
    return os.waitstatus_to_exitcode(status), got.decode("latin-1")


def test_every_readme_example_runs(folder, cleanup):
    found = examples()
    check(len(found) >= 25, "the README's examples were found: %d" % len(found))
    sims = []
    for i in range(len(DEVICES)):
        sub = os.path.join(folder, "sim%d" % i)
        os.mkdir(sub)
        sims.append(h.simulator(sub, cleanup, image=h.make_image(caps=[1600000 + 10 * i], serial="0042%d" % i,
                                                                   on=(0,))))
    bindir = os.path.join(folder, "bin")
    os.mkdir(bindir)
    # Each vantiro an example runs notes its exit code, so a loop's runs are checked one by one.
    log = os.path.join(folder, "codes")
    with open(os.path.join(bindir, "vantiro"), "w") as f:
        f.write('#!/bin/sh\n%s "$@"\nrc=$?\necho $rc >> %s\nexit $rc\n' % (h._sh(VANTIRO), h._sh(log)))
    os.chmod(os.path.join(bindir, "vantiro"), 0o755)
    # The admit gate the README names: a factory's own program, which admits every unit here.
    with open(os.path.join(bindir, "mes-check"), "w") as f:
        f.write("#!/bin/sh\ncat > /dev/null\nexit 0\n")
    os.chmod(os.path.join(bindir, "mes-check"), 0o755)
    hook = receivers.Webhook().start()
    cleanup.append(hook.stop)
    broker = receivers.Broker(os.path.join(folder, "sim0"), users={"line": "secret"}).start()
    cleanup.append(broker.stop)
    net = {"webhook": hook.url.replace("/rows", "/api/units"), "broker": broker.port}
    env = environment(bindir, sims)
    work = os.path.join(folder, "work")
    prepare(work)
    fresh = 0
    bad = []
    ctx = {}
    for line, readme_cmd in found:
        spec = special(readme_cmd)
        cmd = rewrite(readme_cmd, sims, net)
        if spec.get("subst"):
            for k, v in ctx.items():
                cmd = re.sub(r"\b%s\b" % k, v, cmd)
        here = work
        if spec.get("fresh"):
            fresh += 1
            here = os.path.join(folder, "fresh%d" % fresh)
            prepare(here)
        if "before" in spec:
            BEFORE[spec["before"]](here, sims, env, ctx)
        if "swap" in spec:
            sims[spec["swap"]].new_pager()
        how = spec.get("run")
        started = time.time()
        if how == "screen":
            code, out = run_screen(here, cmd, env)
        elif how:
            code, out = run_background(here, cmd, env, how, spec.get("ready"))
        else:
            code, out = run_plain(here, cmd, env)
        ran = codes_of(log)
        allowed = spec.get("codes", {0, 130} if how == "interrupt" else
                           {0, 143, -15} if how in ("serve", "term", "listen") else {0})
        words = [w for w in ("unknown option", "unknown command", "The following argument", "not expected",
                             "Run with --help") if w.lower() in out.lower()]
        if how:
            ran = [code]
        ok = bool(ran) and all(c in allowed for c in ran) and code not in (126, 127) and not words
        print("  README:%d %s -> %s (%.1fs)%s" % (line, readme_cmd.split("\n")[0][:60], ran, time.time() - started,
                                               "" if ok else "  FAILED"), flush=True)
        if not ok:
            bad.append("README:%d %r exited %s, sh %d (wanted %s)%s:\n%s" % (
                line, cmd, ran, code, sorted(allowed), " said %s" % words if words else "", out[-1500:]))
    check(not bad, "\n\n".join(bad))
    check(hook.got(), "the outbox example delivered the record's rows to the webhook")


if __name__ == "__main__":
    h.run([test_every_readme_example_runs])
