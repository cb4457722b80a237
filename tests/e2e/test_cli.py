"""The command line as a script runs it: no terminal, a pager simulator on a
pty, data on stdout, diagnostics on stderr and the documented exit codes."""
import json
import os
import re
import shutil
import signal
import subprocess

import harness as h
from harness import check

VANTIRO = os.path.abspath(h.VANTIRO)


def cli(folder, *args, env=None, stdin=None):
    """One headless run in folder, stdin closed unless given; returns the completed process."""
    e = dict(os.environ)
    e.pop("VANTIRO_TRACE", None)
    e.update(env or {})
    return subprocess.run([VANTIRO] + list(args), cwd=folder, env=e, capture_output=True, text=True,
                          input=stdin, stdin=None if stdin is not None else subprocess.DEVNULL, timeout=h.TIMEOUT)


def rd(path):
    return open(path, "rb").read() if os.path.exists(path) else None


def pager_setup(folder, cleanup, image, **settings):
    h.write_settings(folder, **settings)
    return h.simulator(folder, cleanup, image=image, args=["--version-text", "CLI PAGER 7.1"])


def test_read_write_step_and_version(folder, cleanup):
    img = h.make_image(caps=[4242, 4243], serial="54321", on=[0, 1])
    sim = pager_setup(folder, cleanup, img, S=1, I=1, R="ABAAAA")  # the letters a read derives from img
    p = ["-p", sim.link]

    r = cli(folder, "read", *p)
    check(r.returncode == 0, "read to stdout: %d %s" % (r.returncode, r.stderr))
    check(r.stdout.encode() == h.image_text(img), "the image file text on stdout: %r" % r.stdout)
    check("Data read end" in r.stderr and "EEPROM reading" in r.stderr, "progress and result on stderr: %r" % r.stderr)

    r = cli(folder, "read", *p, "-o", "got.wri", "--json")
    out = json.loads(r.stdout)
    check(r.returncode == 0 and rd(os.path.join(folder, "got.wri")) == h.image_text(img), "read -o")
    check(out["format"] == 1 and out["result"] == 6 and out["text"] == "Data read end" and out["port"] == sim.link
          and isinstance(out["ms"], int) and "image" not in out, "read --json with -o: %r" % out)
    out = json.loads(cli(folder, "read", *p, "--json").stdout)
    check(bytes.fromhex(out["image"]) == bytes(img), "read --json carries the image as hex")

    # A write sends the file with byte 112 masked; --step saves the stepped image back.
    mine = list(img)
    mine[112] = 0xC5
    h.write_image(os.path.join(folder, "next.wri"), mine)
    r = cli(folder, "write", *p, "next.wri")
    sent = list(mine)
    sent[112] = 0x05
    check(r.returncode == 0 and sim.eeprom_bytes() == sent, "write: %d %s" % (r.returncode, r.stderr))
    check(rd(os.path.join(folder, "next.wri")) == h.image_text(mine), "without --step the file stays")

    # The guard would step past the serial number the plain write just used; here the step itself is tested.
    r = cli(folder, "write", "--step", *p, "next.wri", "-q", env={"VANTIRO_GUARD": "off"})
    check(r.returncode == 0 and r.stderr == "", "write --step -q: %d %r" % (r.returncode, r.stderr))
    check(sim.eeprom_bytes() == sent, "the pager got the image before the step")
    stepped = h.read_image(os.path.join(folder, "next.wri"))
    check(h.serial_of(stepped) == "54322" and h.capcodes(stepped)[0] == 4243 and stepped[112] == 0x05,
          "stepped serial %s, capcode %s" % (h.serial_of(stepped), h.capcodes(stepped)[0]))

    r = cli(folder, "version", *p)
    check(r.returncode == 0 and r.stdout == "CLI PAGER 7.1\n", "version text, blanks cut: %r" % r.stdout)

    # Without -p the port is $C through VANTIRO_COMn, as on the form; -p COMn maps the same way.
    r = cli(folder, "version", "-q", env={"VANTIRO_COM1": sim.link})
    check(r.returncode == 0, "port from $C: %s" % r.stderr)
    r = cli(folder, "version", "-q", "-p", "com3", env={"VANTIRO_COM3": sim.link})
    check(r.returncode == 0, "-p COM3: %s" % r.stderr)


def test_progress_json_trace_and_save_failure(folder, cleanup):
    img = h.make_image(caps=[1000])
    sim = pager_setup(folder, cleanup, img)
    h.write_image(os.path.join(folder, "a.wri"), img)
    r = cli(folder, "write", "-p", sim.link, "a.wri", "--progress=json", "--trace", "t.log")
    lines = [json.loads(l) for l in r.stderr.splitlines()]
    phases = [l["phase"] for l in lines]
    check(r.returncode == 0 and phases[-1] == "result" and lines[-1]["result"] == 7, "json lines: %r" % lines[-3:])
    check({"phase": "writing", "done": 58, "total": 129, "percent": 44} in lines, "a byte count of the data")
    check(["identity", "connecting", "writing", "storing", "verifying", "result"] ==
          [p for i, p in enumerate(phases) if i == 0 or phases[i - 1] != p], "phase order %r" % phases)
    check({"phase": "identity", "serial_no": "00000", "capcode": "0001000"} == lines[0], "what it programs: %r" % lines[0])

    trace = open(os.path.join(folder, "t.log")).read().splitlines()
    check(trace[0].split(" ", 1)[1] == "-- open %s 4800 8N2" % sim.link, "trace opens with the line: %r" % trace[0])
    words = [t.split(" ", 1)[1] for t in trace]
    for want in ("-- break", "-- line 300 8N2", ">> 65", "<< 0d", "-- result 7 Data write end"):
        check(want in words, "trace has %r" % want)
    stamps = [float(t.split(" ")[0]) for t in trace]
    check(stamps == sorted(stamps) and all(len(t.split(" ")[0].split(".")[1]) == 6 for t in trace),
          "monotonic seconds to the microsecond")

    # The environment names the trace too, and a second run appends.
    cli(folder, "version", "-q", "-p", sim.link, env={"VANTIRO_TRACE": "t.log"})
    check(open(os.path.join(folder, "t.log")).read().count("-- open") == 2, "appended")

    # An output file that cannot be written: exit 3, the reason, nothing else touched.
    r = cli(folder, "read", "-p", sim.link, "-o", "no-such-dir/x.wri")
    check(r.returncode == 3 and "no-such-dir/x.wri" in r.stderr, "save failure: %d %r" % (r.returncode, r.stderr))
    os.chmod(folder, 0o755)


def test_nothing_there_makes_no_file(folder, cleanup):
    """A missing port, file or record: the exit code and the words, and no file made (no record either)."""
    h.write_image(os.path.join(folder, "a.wri"), h.make_image())
    missing = os.path.join(folder, "no-port")
    csv_header = "id,at,station,port,mode,operation,result,text,ms,serial_no,capcodes,image_sent,image_received," \
                 "version_text,maybe_written,port_fault,order,operator,job_sha256,phase_ms,hook_status,hook_text," \
                 "customer,plan_row,rework_of,released_for,note\n"
    # (arguments, exit code, in stderr, stdout or None for any)
    cases = [
        (["read", "-p", missing], 11, missing + ": No such file or directory", None),
        (["write", "a.wri", "-p", missing], 11, "No such file or directory", None),
        (["read", "-p", "usb:ffff:fffe"], 2, "usb:ffff:fffe: no such USB device", None),
        (["read", "-p", "usb:xyz:1"], 2, "not a device", None),
        (["read", "-p", "COM0"], 2, "not a device", None),
        (["write", "missing.wri", "-p", missing], 2, "cannot read missing.wri", None),
        (["read", "--trace", "no-dir/t.log", "-p", missing], 3, "cannot write the trace", None),
        (["read", "-p", missing, "--progress=json"], 11, '"phase":"error"', None),
        (["record", "list"], 0, "", ""),
        (["record", "list", "--json"], 0, "", "[]\n"),
        (["record", "list", "--csv", "--last", "3"], 0, "", csv_header),
        (["record", "image", "1", "-o", "back.wri"], 2, "record 1: no such record", ""),
    ]
    # Each case in a folder of its own: a transfer that began is recorded, and a query must find no record.
    for n, (args, code, text, out) in enumerate(cases):
        d = os.path.join(folder, "case%d" % n)
        os.mkdir(d)
        shutil.copy(os.path.join(folder, "a.wri"), d)
        r = cli(d, *args)
        check(r.returncode == code and text in r.stderr and (out is None or r.stdout == out),
              "%s: %d %r %r" % (args, r.returncode, r.stderr, r.stdout))
        made = os.listdir(d) if args[0] == "record" else h.files(d)
        check(made == ["a.wri"], "%s: no file made: %s" % (args, made))
    r = cli(folder, "record", "summary")
    total = [l.split() for l in r.stdout.splitlines() if l.startswith("total")]
    check(r.returncode == 0 and r.stderr == "" and total == [["total", "0", "0", "0.0%", "0.0"]],
          "record summary of no record: %d %r %r" % (r.returncode, r.stderr, r.stdout))
    check(sorted(os.listdir(folder)) == sorted(["a.wri"] + ["case%d" % n for n in range(len(cases))]),
          "no record made: %s" % os.listdir(folder))


def test_help_version_and_usage_errors(folder, cleanup):
    r = cli(folder, "--version")
    check(r.returncode == 0 and r.stdout == "vantiro 2.00\n", "--version: %r" % r.stdout)
    # Each --help on stdout, with the exit codes its command can give and no others.
    codes = re.compile(r"^  (\d+(?:\.\.\d+)?) ", re.M)
    every = ["0", "1", "2", "3", "4", "5", "6", "7", "8", "9", "11..15", "130"]
    for args, want in ((["--help"], every), (["-h"], every), (["write", "--help"], every[:8] + every[9:]),
                       (["read", "--help"], ["0", "2", "3", "4", "11..15", "130"]),
                       (["ports", "--help"], ["0", "2", "3"]), (["diff", "--help"], ["0", "1", "2", "3"]),
                       (["record", "list", "--help"], ["0", "2", "3", "4"]),
                       (["order", "status", "--help"], ["0", "2", "3", "4"])):
        r = cli(folder, *args)
        got = codes.findall(r.stdout.split("Exit codes:")[-1]) if "Exit codes:" in r.stdout else None
        check(r.returncode == 0 and "Usage: vantiro" in r.stdout and got == want and r.stderr == "",
              "%s on stdout with its exit codes %r: %r" % (args, want, got))
    for args in (["--bogus"], ["-x", "read"], ["read", "--bogus"], ["write"], ["diff", "a"], ["read", "-d", "-4"],
                 ["read", "--progress=yaml"], ["-C", os.path.join(folder, "nowhere"), "ports"], ["-C"]):
        r = cli(folder, *args)
        check(r.returncode == 2 and r.stdout == "" and len(r.stderr.splitlines()) == 1,
              "%s: one usage line, exit 2: %d %r" % (args, r.returncode, r.stderr))
    # The pacing unit has the settings file's bound, printed as the integers it is.
    for d in ("1001", "2147483647"):
        for cmd in (["read"], ["version"], ["write", "x.wri"]):
            r = cli(folder, *cmd, "-d", d)
            check(r.returncode == 2 and "--delay must be from 0 to 1000, not %s " % d in r.stderr and
                  len(r.stderr.splitlines()) == 1,
                  "%s -d %s: %d %r" % (cmd, d, r.returncode, r.stderr))
    # Every parser error in the program's own words, naming the word at fault; a mistyped command word
    # one level down gets its "did you mean" as the first level's does.
    for args, want in (
            (["record", "image", "abc"], "id must be a whole number, not 'abc' (see vantiro record image --help)"),
            (["record", "list", "--last"], "--last needs a value: N (see vantiro record list --help)"),
            (["record", "list", "--last", "0"], "--last must be 1 or more, not 0 (see vantiro record list --help)"),
            (["record", "lsit"], "unknown command 'lsit'; did you mean 'list'? (see vantiro record --help)"),
            (["order", "stauts"], "unknown command 'stauts'; did you mean 'status'? (see vantiro order --help)"),
            (["order"], "a command is needed: create, list, status, close, edit (see vantiro order --help)"),
            (["record", "list", "--jsno"], "unknown option --jsno; did you mean '--json'? (see vantiro record list --help)"),
            (["record", "list", "--json", "--csv"], "--json and --csv cannot be given together (see vantiro record list --help)"),
            (["write", "--order", "A1"], "--order needs --step as well (see vantiro write --help)"),
            (["read", "--progress=yaml"], "--progress must be one of text/json, not 'yaml' (see vantiro read --help)"),
            (["diff", "a"], "missing B: second image file (see vantiro diff --help)"),
            (["diff", "a", "b", "c"], "unexpected word 'c' (see vantiro diff --help)")):
        r = cli(folder, *args)
        check(r.returncode == 2 and r.stdout == "" and r.stderr == "vantiro: " + want + "\n",
              "%s: %d %r" % (args, r.returncode, r.stderr))
    # A command word wins over an engineer word spelled the same.
    r = cli(folder, "ports", env={"VANTIRO_ENGINEER_KEY": "ports"})
    check(r.returncode == 0 and "terminal" not in r.stderr, "ports ran headless: %r" % r.stderr)


def test_mistyped_command_never_opens_the_form(folder, cleanup):
    """A word near a command word is a usage error naming it; any other word opens the form, which
    here (no terminal) says so. The engineer word opens the form however near a command it is."""
    form = "needs an interactive terminal"
    cases = [  # word, engineer word or None, the command offered or None for the form
        ("raed", None, "read"), ("READ", None, "read"), ("wirte", None, "write"), ("versoin", None, "version"),
        ("recrod", None, "record"), ("gnag", None, "gang"), ("shwo", None, "show"), ("dif", None, "diff"),
        ("foo", None, None), ("QJ", None, None), ("qj", None, None), ("readings", None, None),
        ("reed", "reed", None), ("REED", "reed", None), ("raed", "reed", "read"), ("rea", "rend", "read"),
    ]
    for word, key, meant in cases:
        r = cli(folder, word, env={"VANTIRO_ENGINEER_KEY": key} if key else None)
        if meant:
            want = "vantiro: unknown command '%s'; did you mean '%s'?\n" % (word, meant)
            check(r.returncode == 2 and r.stderr == want and r.stdout == "",
                  "%s (engineer word %s): %d %r" % (word, key, r.returncode, r.stderr))
        else:
            check(r.returncode == 2 and form in r.stderr and "did you mean" not in r.stderr,
                  "%s (engineer word %s) opens the form: %r" % (word, key, r.stderr))
    r = cli(folder, "r\x1bad")
    check(r.returncode == 2 and "\x1b" not in r.stderr and "'r?ad'" in r.stderr, "no control echoed: %r" % r.stderr)


def test_output_that_never_arrives_is_exit_3(folder, cleanup):
    """stdout on a full disk, or a pipe whose reader has gone: the data are not written, so exit 3."""
    img = h.make_image(caps=[2000], serial="00042")
    sim = pager_setup(folder, cleanup, img)
    h.write_image(os.path.join(folder, "vantiro.wri"), img)
    h.write_image(os.path.join(folder, "b.wri"), h.make_image(caps=[2001], serial="00042"))
    commands = [["show"], ["show", "--json"], ["diff", "vantiro.wri", "b.wri"], ["record", "list", "--csv"],
                ["ports", "--json"], ["read", "-q", "-p", sim.link], ["read", "--json", "-p", sim.link],
                ["version", "-p", sim.link], ["--help"], ["--version"], ["record", "summary"]]

    def run_into(args, out):
        e = dict(os.environ)
        e.pop("VANTIRO_TRACE", None)
        return subprocess.run([VANTIRO] + args, cwd=folder, env=e, stdout=out, stderr=subprocess.PIPE, text=True,
                              stdin=subprocess.DEVNULL, timeout=h.TIMEOUT)

    for args in commands:
        with open("/dev/full", "w") as full:
            r = run_into(args, full)
        # With the reason: the device is full.
        check(r.returncode == 3 and "standard output: No space left on device" in r.stderr,
              "%s > /dev/full: %d %r" % (args, r.returncode, r.stderr))
        rd_end, wr_end = os.pipe()
        os.close(rd_end)  # the reader has gone before the first byte, as `| true` may
        try:
            r = run_into(args, wr_end)
        finally:
            os.close(wr_end)
        check(r.returncode == 3 and "standard output" in r.stderr, "%s | true: %d %r" % (args, r.returncode, r.stderr))
    r = cli(folder, "show")
    check(r.returncode == 0 and r.stderr == "", "a stdout that takes the data still exits 0: %r" % r.stderr)


def test_show_diff_apply_exit_codes(folder, cleanup):
    img = h.make_image(caps=[2000], serial="00042")
    h.write_image(os.path.join(folder, "vantiro.wri"), img)
    h.write_image(os.path.join(folder, "b.wri"), h.make_image(caps=[2001], serial="00042"))
    check(cli(folder, "show").returncode == 0, "show of the program's own .wri")
    r = cli(folder, "show", "-", "--json", stdin=h.image_text(img).decode())
    check(r.returncode == 0 and json.loads(r.stdout)["format"] == 1, "show --json from stdin")
    check(cli(folder, "show", "none.wri").returncode == 2, "show of a missing file")
    check(cli(folder, "diff", "vantiro.wri", "vantiro.wri").returncode == 0, "no difference")
    r = cli(folder, "diff", "vantiro.wri", "b.wri")
    check(r.returncode == 1 and r.stdout != "", "differ: %r" % r.stdout)
    check(cli(folder, "diff", "vantiro.wri", folder).returncode == 2, "a folder is no image")
    before = rd(os.path.join(folder, "vantiro.wri"))
    for bad in ("{", "[1, 2]", '{"no_such_field": 1}'):
        r = cli(folder, "apply", "vantiro.wri", bad)
        check(r.returncode == 2 and r.stderr.startswith("vantiro: "), "apply %s: %d %r" % (bad, r.returncode, r.stderr))
        r = cli(folder, "apply", "vantiro.wri", stdin=bad)
        check(r.returncode == 2, "apply %s from stdin" % bad)
    r = cli(folder, "apply", "vantiro.wri", '{"mfg_year": 1e400}')
    check(r.returncode == 2 and r.stderr.startswith("vantiro: mfg_year: "), "a number no double holds: %d %r"
          % (r.returncode, r.stderr))
    check(rd(os.path.join(folder, "vantiro.wri")) == before, "the file is untouched")
    r = cli(folder, "apply", "vantiro.wri", '{"format": 1}')
    check(r.returncode == 0 and rd(os.path.join(folder, "vantiro.wri")) == before, "an empty change")


def test_form_traces_through_the_environment(folder, cleanup):
    sim = pager_setup(folder, cleanup, h.make_image(caps=[1234]))
    trace = os.path.join(folder, "form.trace")
    st = h.station(folder, cleanup, sim=sim, env={"VANTIRO_TRACE": trace}).boot()
    st.confirm("F1")
    st.wait_text("Data read end", 25, 50)
    h.wait_for(lambda: "-- result 6 Data read end" in (rd(trace) or b"").decode(), "the read's result in the trace")
    check(("-- open %s 4800 8N2" % sim.link) in rd(trace).decode(), "the open in the trace")


def start_write(folder, sim, until="data"):
    """A slow write (pacing 10 ms) whose progress comes as JSON lines; returns once the data are on their way
    (until="data") or once it connects (until="connecting")."""
    proc = subprocess.Popen([VANTIRO, "write", "--step", "-p", sim.link, "-d", "10", "next.wri", "--progress=json"],
                            cwd=folder, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, text=True)
    for line in proc.stderr:
        ev = json.loads(line)
        if until == "connecting" and ev["phase"] == "connecting":
            return proc
        if until == "data" and ev["phase"] == "writing" and ev["done"] >= 20:
            return proc
    raise h.E2EFailure("the write never reached %s" % until)


def events_until(proc, pred):
    """Reads the write's JSON lines until one satisfies pred; returns those read, that one last."""
    seen = []
    for line in proc.stderr:
        seen.append(json.loads(line))
        if pred(seen[-1]):
            break
    return seen


def last_row(folder):
    return json.loads(cli(folder, "record", "list", "--json", "--last", "1").stdout)[0]


def test_interrupt_during_write(folder, cleanup):
    img = h.make_image(caps=[3000], serial="00100")
    blank = h.make_image(caps=[1])
    sim = pager_setup(folder, cleanup, blank, S=1, I=1)
    wri = os.path.join(folder, "next.wri")
    h.write_image(wri, img)
    before = h.files(folder), rd(wri)

    # Ctrl+C while connecting: nothing has gone to the pager, so it stops there, and no file changes.
    sim.command("fault echo-no-answer")
    proc = start_write(folder, sim, until="connecting")
    proc.send_signal(signal.SIGINT)
    rest = proc.stderr.read()
    check(proc.wait(h.TIMEOUT) == 130, "exit %s" % proc.returncode)
    check('"phase":"result"' in rest and "finished" not in rest, "stopped, and said so: %r" % rest[-300:])
    check((h.files(folder), rd(wri)) == before, "no file changed")
    check(sim.eeprom_bytes() == blank, "the pager is untouched")
    last = last_row(folder)
    check(last["operation"] == "write" and last["mode"] == "command" and last["result"] not in (0, 7)
          and last["serial_no"] == "00100", "the stopped write's row: %r" % last)
    sim.command("fault none")

    # Ctrl+C once the data block is under way: the pager takes the whole image whatever the
    # station does, so the write runs to its verify, is recorded and stepped, and then exits 130.
    proc = start_write(folder, sim)
    proc.send_signal(signal.SIGINT)
    rest = [json.loads(line) for line in proc.stderr]
    check(proc.wait(h.TIMEOUT) == 130, "exit %s" % proc.returncode)
    phases = [e["phase"] for e in rest]
    check("storing" in phases and "verifying" in phases, "the write went on: %s" % phases)
    result = [e for e in rest if e["phase"] == "result"]
    check(len(result) == 1 and result[0]["result"] == 7, "its true result: %r" % result)
    check(rest[-1] == {"phase": "notice",
                       "text": "interrupted while the pager was being written, so the write was finished"},
          "one line says why it went on: %r" % rest[-1])
    check(sim.eeprom_bytes() == img, "the pager holds the whole image")
    last = last_row(folder)
    check(last["result"] == 7 and last["serial_no"] == "00100", "recorded as the PASS it was: %r" % last)
    stepped = h.read_image(wri)
    check(h.serial_of(stepped) == "00101" and h.capcodes(stepped)[0] == 3001, "the file was stepped")
    sim.wait_log("break")
    r = cli(folder, "read", "-p", sim.link, "-q")
    check(r.returncode == 0, "the next read works: %d %r" % (r.returncode, r.stderr))

    # A second Ctrl+C does not wait: out at once, the port released, no file changed (the pager
    # may be half-written).
    h.write_image(wri, img)
    sim.new_pager()
    before = h.files(folder), rd(wri)
    proc = start_write(folder, sim)
    proc.send_signal(signal.SIGINT)
    seen = events_until(proc, lambda e: e["phase"] == "writing" and e["done"] >= 40)
    check(seen and seen[-1]["phase"] == "writing", "the first Ctrl+C is held: the block goes on")
    proc.send_signal(signal.SIGINT)
    rest = proc.stderr.read()
    check(proc.wait(h.TIMEOUT) == 130, "exit %s" % proc.returncode)
    check('"phase":"result"' not in rest and '"phase":"verifying"' not in rest,
          "ended before the write did: %r" % rest[-300:])
    check((h.files(folder), rd(wri)) == before, "no file changed")
    r = cli(folder, "read", "-p", sim.link, "-q")
    check(r.returncode == 0, "the next read works: %d %r" % (r.returncode, r.stderr))


if __name__ == "__main__":
    h.run([test_read_write_step_and_version, test_progress_json_trace_and_save_failure, test_nothing_there_makes_no_file,
           test_help_version_and_usage_errors, test_mistyped_command_never_opens_the_form,
           test_output_that_never_arrives_is_exit_3, test_show_diff_apply_exit_codes, test_form_traces_through_the_environment,
           test_interrupt_during_write])
