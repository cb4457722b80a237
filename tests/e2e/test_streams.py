"""The command line's streams and inputs: an image on stdin, the trace file, the port after a
command ends, failures that name the device, and the small forms of the outputs."""
import concurrent.futures
import json
import os
import resource
import shutil
import signal
import subprocess

import harness as h
from harness import check
from test_cli import VANTIRO, cli, pager_setup, rd

SHORT = 10  # a command that blocks where it must not is a failure, not a hang


def run(folder, args, stdin=None, env=None, limit=None, user=(), timeout=SHORT):
    """One headless run; limit is RLIMIT_FSIZE in bytes; user a command that drops privileges. None on a hang."""
    e = dict(os.environ)
    e.pop("VANTIRO_TRACE", None)
    e.update(env or {})

    def set_limit():
        if limit is not None:
            resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit))

    try:
        return subprocess.run(list(user) + [VANTIRO] + list(args), cwd=folder, env=e, capture_output=True, text=True,
                              input=stdin if stdin is not None else "", timeout=timeout, preexec_fn=set_limit)
    except subprocess.TimeoutExpired:
        return None


def test_stdin_takes_only_a_whole_image(folder, cleanup):
    old = h.make_image(caps=[777], serial="00777")
    sim = pager_setup(folder, cleanup, old)
    p = ["-p", sim.link]
    new = h.make_image(caps=[1234], serial="01234")
    whole = h.image_text(new).decode()
    lines = whole.splitlines(True)
    bad = {
        "nothing": "",
        "noise": "".join(chr(c) for c in range(1, 256)) * 3,
        "seven lines": "".join(lines[:7]),
        "a ninth line": whole + lines[0],
        "a byte missing": "".join(lines[:3] + [lines[3][:-4] + "\n"] + lines[4:]),
        "a byte not hex": whole.replace(" 00", " 0G", 1),
    }
    for name, text in bad.items():
        for args in (["write", "-"] + p, ["show", "-"], ["show", "--json", "-"], ["diff", "-", "-"]):
            r = run(folder, args, stdin=text)
            check(r is not None and r.returncode == 2 and "standard input: not a whole image file" in r.stderr,
                  "%s < %s: %r" % (args, name, r and (r.returncode, r.stderr)))
    check(sim.eeprom_bytes() == old, "no write reached the pager")
    for text in (whole, whole.replace("\n", "\r\n"), whole + "\n\n"):
        r = run(folder, ["show", "--json", "-"], stdin=text)
        check(r.returncode == 0 and json.loads(r.stdout)["serial_no"] == "01234", "a whole image: %r" % r.stderr)
    r = run(folder, ["write", "-q", "-"] + p, stdin=whole)
    check(r.returncode == 0 and sim.eeprom_bytes() == new, "write - of a whole image: %r" % r.stderr)
    # What would be saved back has nowhere to go: refused before anything is read or sent.
    h.write_image(os.path.join(folder, "-"), old)  # even a file of that name is not stdin's
    for args in (["write", "--step", "-"] + p, ["apply", "-", '{"mfg_year": 3}']):
        r = run(folder, args, stdin=whole)
        check(r.returncode == 2 and "not - (standard input)" in r.stderr, "%s: %r" % (args, r.stderr))
    check(rd(os.path.join(folder, "-")) == h.image_text(old) and sim.eeprom_bytes() == new, "nothing changed")


def test_trace_is_a_regular_file_and_a_lost_line_is_exit_3(folder, cleanup):
    sim = pager_setup(folder, cleanup, h.make_image(caps=[4000]))
    p = ["version", "-q", "-p", sim.link]
    fifo = os.path.join(folder, "t.fifo")
    os.mkfifo(fifo)
    os.mkdir(os.path.join(folder, "t.dir"))
    for target in (fifo, "t.dir", "/dev/null"):
        for how in ("--trace", "VANTIRO_TRACE"):
            r = run(folder, p + (["--trace", target] if how == "--trace" else []),
                    env={"VANTIRO_TRACE": target} if how != "--trace" else None)
            check(r is not None and r.returncode == 3 and "cannot write the trace" in r.stderr
                  and "not a regular file" in r.stderr, "%s %s: %r" % (how, target, r and (r.returncode, r.stderr)))

    # A link in a shared folder: followed only when it is this user's or the file owner's.
    shared = os.path.join(folder, "shared")
    os.mkdir(shared)
    os.chmod(shared, 0o1777)
    mine = os.path.join(folder, "mine.log")
    with open(mine, "w") as f:
        f.write("keep\n")
    planted = os.path.join(shared, "planted.log")
    os.symlink(mine, planted)
    if os.geteuid() == 0:
        os.lchown(planted, 65534, 65534)
        r = run(folder, p + ["--trace", planted])
        check(r.returncode == 3 and "link owned by another user" in r.stderr, "planted link: %r" % r.stderr)
        check(rd(mine) == b"keep\n", "the file behind it is untouched")
        os.lchown(planted, 0, 0)
    r = run(folder, p + ["--trace", planted])
    check(r.returncode == 0 and b"-- open" in rd(mine), "one's own link is followed: %r" % r.stderr)

    # A trace the file-size limit stops: the transfer went through and is kept as it was, exit 3.
    big = os.path.join(folder, "big.log")
    with open(big, "wb") as f:
        f.write(b"x" * (1 << 20))
    r = run(folder, ["read", "--json", "-p", sim.link, "--trace", "big.log"], limit=1 << 19)
    out = json.loads(r.stdout) if r.stdout else {}
    check(r.returncode == 3 and "cannot write the trace big.log" in r.stderr, "lost lines: %d %r" % (r.returncode, r.stderr))
    check(out.get("result") == 6 and out.get("ok") is True, "the read's result stands: %r" % out)
    last = json.loads(cli(folder, "record", "list", "--json", "--last", "1").stdout)[0]
    check(last["operation"] == "read" and last["result"] == 6, "and is recorded: %r" % last)


def test_port_is_free_again_after_every_way_out(folder, cleanup):
    """A pseudo-terminal keeps its exclusive mode after the close; only root ignores it."""
    user = ()
    if os.geteuid() == 0:
        user = ("setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups", "--")
        if shutil.which("setpriv") is None or subprocess.run(list(user) + ["true"]).returncode != 0:
            print("SKIP no way to run as another user")
            return
    sim = pager_setup(folder, cleanup, h.make_image(caps=[5000]))
    dev = os.path.realpath(sim.link)
    os.chmod(folder, 0o755)
    os.chmod(dev, 0o666)
    work = os.path.join(folder, "work")
    os.mkdir(work)
    os.chmod(work, 0o777)
    p = ["-p", dev]

    def version_ok(after):
        r = run(work, ["version", "-q"] + p, user=user)
        check(r is not None and r.returncode == 0, "version after %s: %r" % (after, r and (r.returncode, r.stderr)))

    version_ok("nothing")
    version_ok("a version")
    r = run(work, ["read", "-q", "-o", "/proc/nope.wri"] + p, user=user)
    check(r.returncode == 3, "a save that fails: %d %r" % (r.returncode, r.stderr))
    version_ok("a failed save")
    # Signals, while the pager keeps the command connecting: an interrupt (the stop), and a hang-up.
    sim.command("fault echo-no-answer")
    for sig in (signal.SIGINT, signal.SIGHUP):
        proc = subprocess.Popen(list(user) + [VANTIRO, "version", "--progress=json"] + p, cwd=work,
                                stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
        for line in proc.stderr:
            if json.loads(line)["phase"] == "connecting":
                break
        proc.send_signal(sig)
        proc.stderr.read()
        proc.wait(h.TIMEOUT)
        sim.command("fault none")
        version_ok("signal %d" % sig)
        sim.command("fault echo-no-answer")
    sim.command("fault none")


def test_failures_name_the_device(folder, cleanup):
    sim = pager_setup(folder, cleanup, h.make_image(caps=[6000]), S=1, I=1)
    h.write_image(os.path.join(folder, "a.wri"), h.make_image(caps=[6001]))
    missing = os.path.join(folder, "no-port")
    r = run(folder, ["read", "-p", missing, "--json"])
    check(r.returncode == 11 and missing + ": no connection\n" in r.stderr
          and missing + ": No such file or directory" in r.stderr, "missing port: %r" % r.stderr)
    check(json.loads(r.stdout)["ok"] is False, "ok false: %r" % r.stdout)
    # The connect's deadline is long: the cases run side by side, each on a pager of its own.
    cases = [["read"], ["write", "a.wri"], ["version", "-q"], ["read", "--progress=json"]]
    links = []
    for i in range(len(cases)):
        sub = os.path.join(folder, "sim%d" % i)
        os.mkdir(sub)
        links.append(h.simulator(sub, cleanup, image=[0] * 128, args=["--fault", "no-echo"]).link)
    with concurrent.futures.ThreadPoolExecutor(max_workers=len(cases)) as pool:
        got = list(pool.map(lambda c: run(folder, c[0] + ["-p", c[1]], timeout=h.TIMEOUT), zip(cases, links)))
    for args, link, r in zip(cases[:3], links, got):
        check(r.returncode == 11 and "vantiro: %s: no connection\n" % link in r.stderr and "busy" not in r.stderr,
              "%s: %r" % (args, r.stderr))
    said = [json.loads(l) for l in got[3].stderr.splitlines()]
    check({"phase": "error", "text": links[3] + ": no connection"} in said, "as a protocol line: %r" % said)
    sim.command("fault verify-differs=5")
    r = run(folder, ["write", "a.wri", "-p", sim.link])
    check(r.returncode == 15 and "%s: data error" % sim.link in r.stderr, "data error: %r" % r.stderr)


def test_output_forms(folder, cleanup):
    img = h.make_image(caps=[7000], serial="00070")
    sim = pager_setup(folder, cleanup, img)
    h.write_image(os.path.join(folder, "vantiro.wri"), img)
    r = run(folder, ["read", "--json", "-o", "got.wri", "-p", sim.link])
    check(json.loads(r.stdout)["ok"] is True, "ok beside the result: %r" % r.stdout)
    head = run(folder, ["record", "list"]).stdout.splitlines()
    check(len(head) == 2 and head[0].split() == ["id", "at", "station", "port", "mode", "op", "result", "serial",
                                                 "capcode", "order", "operator", "ms", "text"], "record list's head row: %r" % head)
    check(head[0].index("station") == head[1].index(" " + head[1].split()[2] + " ") + 1, "over its column: %r" % head)
    ports = run(folder, ["ports"]).stdout.splitlines()
    check(not ports or ports[0].split() == ["path", "by-id", "driver", "usb", "serial", "access"],
          "ports' head row: %r" % ports)

    # Every option's code with the text the form shows for it, as show's text has it.
    r = run(folder, ["apply", "vantiro.wri", '{"opt_alert_time": 1}'])
    check(r.returncode == 0, "apply: %r" % r.stderr)
    shown = run(folder, ["show", "--labels"])
    labels = json.loads(shown.stdout)["labels"]
    text = run(folder, ["show"]).stdout
    check(labels["opt_alert_time"] == "4 sec", "opt_alert_time 1 is 4 sec: %r" % labels)
    opts = [k for k in json.loads(run(folder, ["show", "--json"]).stdout) if k.startswith("opt_")]
    check(sorted(labels) == sorted(opts), "a label for each option")
    check(all((": " + v) in text for v in labels.values()), "each as show prints it")

    # "the old file is unchanged" only when there was one.
    r = run(folder, ["read", "-p", sim.link, "-o", "/proc/nope.wri"])
    check(r.returncode == 3 and "/proc/nope.wri" in r.stderr and "old file" not in r.stderr, "no old file: %r" % r.stderr)
    r = run(folder, ["apply", "vantiro.wri", '{"mfg_year": 3}'], limit=0)
    check(r.returncode == 3 and "the old file is unchanged" in r.stderr, "an old file kept: %r" % r.stderr)


def test_the_line_is_read_only_when_it_has_something(folder, cleanup):
    # Under strace: on the pager's line no read that can only say EAGAIN, and a poll only for a byte
    # awaited (each echo and each byte of the read-back) or for a paced look at the store.
    if not shutil.which("strace"):
        print("SKIP no strace")
        return
    sim = pager_setup(folder, cleanup, h.make_image(caps=[4242], serial="00042"), D=4)
    h.write_image(os.path.join(folder, "job.wri"), h.make_image(caps=[4243], serial="00043"))
    log = os.path.join(folder, "strace.log")
    r = run(folder, ["write", "-q", "-p", sim.link, "job.wri"], timeout=30,
            user=["strace", "-qq", "-e", "trace=read,poll,ppoll", "-e", "signal=none", "-o", log])
    check(r is not None and r.returncode == 0, "the write: %r" % ((r and (r.returncode, r.stderr)),))
    calls = open(log).read().splitlines()
    empty = [c for c in calls if "EAGAIN" in c]
    check(not empty, "%d reads found nothing: %s" % (len(empty), empty[:5]))
    polls = [c for c in calls if c.startswith(("poll(", "ppoll(")) and "fd=" in c]
    # 283 bytes come back (129 echoes of the request and block, a CR, 128 bytes and their sum...), and the
    # store's CR is looked for every 4 ms for about 200 ms.
    check(len(polls) <= 283 + 60 + 20, "%d polls" % len(polls))


TIOCGEXCL = 0x80045440  # _IOR('T', 0x40, int): whether a terminal is in exclusive mode


def exclusive(dev):
    import array
    import fcntl
    fd = os.open(dev, os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK)
    try:
        buf = array.array("i", [0])
        fcntl.ioctl(fd, TIOCGEXCL, buf, True)
        return buf[0] != 0
    finally:
        os.close(fd)


def test_the_form_frees_its_port_on_every_fatal_signal(folder, cleanup):
    """The form keeps its port open and exclusive; a crash or a signal that ends it lets the port go."""
    sim = pager_setup(folder, cleanup, h.make_image(caps=[5000]))
    dev = os.path.realpath(sim.link)
    h.write_settings(folder, D=0)
    for sig in (signal.SIGSEGV, signal.SIGABRT, signal.SIGTERM, signal.SIGHUP, signal.SIGBUS):
        st = h.station(folder, cleanup, sim=sim).boot()
        st.confirm("F1")
        st.wait_text("Data read end", 25, 50)
        check(exclusive(dev), "%s: the form holds its port" % sig.name)
        shell = int(st.tmux("display-message", "-p", "-t", "0", "#{pane_pid}").stdout.strip())
        with open("/proc/%d/task/%d/children" % (shell, shell)) as f:
            form = int(f.read().split()[0])
        os.kill(form, sig)
        h.wait_for(lambda: os.path.exists(st.exit_file), "the form to end on %s" % sig.name)
        check(not exclusive(dev), "%s: the port is free again" % sig.name)
        st.stop()
        os.unlink(st.exit_file)


def test_the_form_says_when_its_trace_loses_lines(folder, cleanup):
    """A trace that stops taking lines (here the file-size limit, as on a full disk) is said on row 25."""
    sim = pager_setup(folder, cleanup, h.make_image(caps=[5000]))
    h.write_settings(folder, D=0)
    st = h.station(folder, cleanup, sim=sim, env={"VANTIRO_TRACE": "trace.log", "VANTIRO_RECORD": "off"},
                   ulimit="-f 2").boot()
    st.confirm("F1")
    st.wait_text("Data read end", 25, 50)
    st.wait_text("Trace: File too large", 25, 1)
    check(os.path.getsize(os.path.join(folder, "trace.log")) <= 1024, "the limit held")


if __name__ == "__main__":
    h.run([test_stdin_takes_only_a_whole_image, test_trace_is_a_regular_file_and_a_lost_line_is_exit_3,
           test_port_is_free_again_after_every_way_out, test_failures_name_the_device, test_output_forms,
           test_the_form_frees_its_port_on_every_fatal_signal, test_the_form_says_when_its_trace_loses_lines,
           test_the_line_is_read_only_when_it_has_something])
