"""Drives the real station in tmux at 80x25 against the pager simulator on a pty.

Each test gets its own folder with its own settings and image files, its own
tmux server and its own simulator. Waits are event-driven: poll the screen
until the text shows, with a time-out, never a fixed sleep.
"""
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

VANTIRO = os.environ.get("VANTIRO_BIN", "build/vantiro")
PAGERSIM = os.environ.get("PAGERSIM_BIN", "build/pagersim")
TIMEOUT = float(os.environ.get("E2E_TIMEOUT", "30"))

# Terminal colour index (ANSI order) back to the DOS colour number.
_ANSI_TO_DOS = [0, 4, 2, 6, 1, 5, 3, 7]


class Cell:
    __slots__ = ("ch", "fg", "bg", "bold", "blink")

    def __init__(self, ch, fg, bg, bold, blink):
        self.ch, self.fg, self.bg, self.bold, self.blink = ch, fg, bg, bold, blink

    @property
    def attr(self):
        """The DOS attribute byte this cell was drawn from (default colours read as 0x07)."""
        fg = 7 if self.fg is None else self.fg
        bg = 0 if self.bg is None else self.bg
        if self.bold and fg < 8:
            fg += 8
        return (0x80 if self.blink else 0) | ((bg & 7) << 4) | fg


def _colour(n):
    return _ANSI_TO_DOS[n & 7] + (8 if n >= 8 else 0)


def parse_screen(text):
    """Rows of Cells from `tmux capture-pane -p -e` output."""
    rows = []
    fg = bg = None
    bold = blink = False
    for line in text.split("\n")[:25]:
        row = []
        i = 0
        while i < len(line):
            m = re.match(r"\x1b\[([0-9;:]*)m", line[i:])
            if m:
                params = [p for p in re.split("[;:]", m.group(1))] or ["0"]
                j = 0
                while j < len(params):
                    p = int(params[j] or 0)
                    if p == 0:
                        fg = bg = None
                        bold = blink = False
                    elif p == 1:
                        bold = True
                    elif p == 22:
                        bold = False
                    elif p == 5:
                        blink = True
                    elif p == 25:
                        blink = False
                    elif 30 <= p <= 37:
                        fg = _colour(p - 30)
                    elif p == 39:
                        fg = None
                    elif 40 <= p <= 47:
                        bg = _colour(p - 40)
                    elif p == 49:
                        bg = None
                    elif 90 <= p <= 97:
                        fg = _colour(p - 90 + 8)
                    elif 100 <= p <= 107:
                        bg = _colour(p - 100 + 8)
                    elif p in (38, 48) and j + 2 < len(params) and params[j + 1] == "5":
                        n = int(params[j + 2])
                        if p == 38:
                            fg = _colour(n) if n < 16 else None
                        else:
                            bg = _colour(n) if n < 16 else None
                        j += 2
                    j += 1
                i += m.end()
                continue
            row.append(Cell(line[i], fg, bg, bold, blink))
            i += 1
        while len(row) < 80:
            row.append(Cell(" ", fg, bg, bold, blink))
        rows.append(row)
    while len(rows) < 25:
        rows.append([Cell(" ", None, None, False, False) for _ in range(80)])
    return rows


class E2EFailure(AssertionError):
    pass


class Sim:
    """One pagersim process on a pty linked at `link`."""

    def __init__(self, folder, eeprom="pager.wri", args=(), link="pager-link"):
        self.folder = folder
        self.link = os.path.join(folder, link)
        self.eeprom = os.path.join(folder, eeprom)
        self.control = os.path.join(folder, "pager-control")
        self.log = os.path.join(folder, "pagersim.log")
        # A short store keeps a production run quick; the station allows 5 s.
        self.args = ["--store-ms", "20"] + list(args)
        self.proc = None

    def start(self, *extra):
        if os.path.lexists(self.link):
            os.unlink(self.link)
        cmd = [PAGERSIM, "--link", self.link, "--eeprom", self.eeprom, "--control", self.control,
               "--log", self.log] + self.args + list(extra)
        self.proc = subprocess.Popen(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        deadline = time.time() + TIMEOUT
        while not os.path.exists(self.link):
            if self.proc.poll() is not None or time.time() > deadline:
                raise E2EFailure("pagersim did not come up: %s" % cmd)
            time.sleep(0.02)
        return self

    def stop(self):
        if self.proc and self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            try:
                self.proc.wait(5)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        # Killed, it could not remove its link; a stale one would point at a reused pty.
        if os.path.lexists(self.link):
            os.unlink(self.link)
        self.proc = None

    def eeprom_bytes(self):
        return read_image(self.eeprom)

    def command(self, line):
        """One runtime command (e.g. "fault no-echo"); returns once the simulator logged it."""
        before = self.log_text().count("control:")
        with open(self.control, "w") as f:
            f.write(line + "\n")
        wait_for(lambda: self.log_text().count("control:") > before, "pagersim took %r" % line)

    def new_pager(self):
        """The operator puts an unprogrammed pager (every byte 0xFF) in the cradle."""
        write_image(self.eeprom, [0xFF] * 128)
        self.command("reload")

    def swap_sh(self):
        """A shell command that swaps in a new pager, for a production loop run by sh."""
        blank = self.eeprom + ".blank"
        write_image(blank, [0xFF] * 128)
        return "cp %s %s && echo reload > %s" % (_sh(blank), _sh(self.eeprom), _sh(self.control))

    def mark(self):
        """A position in the traffic log, for wait_log."""
        return len(self.log_text())

    def wait_log(self, text, since=0):
        """Waits until the traffic log shows text after position since."""
        wait_for(lambda: text in self.log_text()[since:], "pagersim log %r" % text)

    def log_text(self):
        try:
            return open(self.log, encoding="latin-1").read()
        except FileNotFoundError:
            return ""


def record_file(name):
    """The production record's own files, which every transfer may make: the SQLite database and the spool."""
    return re.match(r".*\.(db|db-wal|db-shm|db-journal|spool)$", name) is not None


def files(folder):
    """The folder's files but the record's, sorted."""
    return sorted(n for n in os.listdir(folder) if not record_file(n))


def read_image(path):
    data = []
    with open(path, "rb") as f:
        for line in f.read().decode("latin-1").split("\n")[:8]:
            data += [int(line[4 + 3 * j:6 + 3 * j], 16) for j in range(16)]
    return data


def wait_for(pred, what, timeout=TIMEOUT):
    deadline = time.time() + timeout
    while not pred():
        if time.time() > deadline:
            raise E2EFailure("timed out waiting for " + what)
        time.sleep(0.03)


def encode_capcode(x):
    """The four slot bytes of a valid capcode (short or long form)."""
    if 1 <= x <= 2031614:
        a = x + 32768
        return [a & 0xFF, (a >> 8) & 0xFF, (a >> 16) & 0x1F, 0]
    assert 2101249 <= x <= 999999999
    q, r = divmod(x - 2068481, 32768)
    w1, w2 = r + 1, 65535 - q
    return [w1 & 0xFF, w1 >> 8, w2 & 0xFF, w2 >> 8]


def decode_capcode(b):
    a1, a2 = b[0] + 256 * b[1], b[2] + 256 * b[3]
    if a2 < 32:
        return a2 * 65536 + a1 - 32768
    return (65535 - a2) * 32768 + a1 + 2068480


def capcodes(img):
    return [decode_capcode(img[4 * k:4 * k + 4]) for k in range(6)]


def serial_of(img):
    """The serial number's five nibbles as the form prints them."""
    return "%X%X%X%X%X" % (img[103] & 15, img[103] >> 4, img[104] & 15, img[104] >> 4, img[102] >> 4)


def set_serial(img, text):
    d = [int(c, 16) for c in text]
    img[103], img[104] = d[1] * 16 + d[0], d[3] * 16 + d[2]
    img[102] = d[4] * 16 + (img[102] & 15)


def make_image(caps=(), turnon=(), user=(), serial=None, on=()):
    """A 128-byte image: capcodes of slots 0.., message lines, serial number, ON slots."""
    img = [0] * 128
    for k, c in enumerate(caps):
        img[4 * k:4 * k + 4] = encode_capcode(c)
    for l, t in enumerate(turnon):
        img[24 + 12 * l:36 + 12 * l] = [ord(ch) for ch in t.ljust(12)]
    for l, t in enumerate(user):
        img[60 + 8 * l:68 + 8 * l] = [ord(ch) for ch in t.ljust(8)]
    if serial is not None:
        set_serial(img, serial)
    for k in on:
        img[122 + k] |= 1
    if caps:
        img[115] = (img[115] & 0x0F) | (((caps[0] >> 2) & 3) << 4)
        img[117] = (caps[0] >> 4) & 0x7F
        img[118] = img[117]
    return img


def write_settings(folder, name="vantiro", **kv):
    """The settings file as the station writes it; keys C, D, R, A, O, M, S, I, W override defaults."""
    vals = dict(C=0, D=2, R="AAAAAA", A=0, O=3, M=1, S=0, I=0, W=0)
    vals.update(kv)
    text = "".join("$%s:%s\n" % (k, vals[k]) for k in "CDRAOMSIW")
    with open(os.path.join(folder, name + ".ini"), "w") as f:
        f.write(text)
    return text.encode()


def image_text(data):
    return "".join(":%02X" % (8 * i) + "".join(" %02X" % b for b in data[16 * i:16 * i + 16]) + "\n"
                   for i in range(8)).encode()


def write_image(path, data):
    with open(path, "wb") as f:
        f.write(image_text(data))


class Station:
    """The station in a private tmux server, in its own folder."""

    def __init__(self, folder, env=None, args=(), width=80, height=25, name="vantiro", ulimit=None):
        self.folder = folder
        self.socket = "vantiro-e2e-%d-%d" % (os.getpid(), id(self))
        # Silent unless a test asks for a sound backend; the tone pauses run all the same.
        self.env = {"VANTIRO_SOUND": "off"}
        self.env.update(env or {})
        self.args = list(args)
        self.width, self.height = width, height
        self.name = name
        self.exit_file = os.path.join(folder, "exit-code")
        self.ulimit = ulimit  # e.g. "-f 0": a limit for the station alone, not for the shell around it

    def tmux(self, *args, check=True):
        return subprocess.run(["tmux", "-L", self.socket, "-f", "/dev/null"] + list(args),
                              capture_output=True, text=True, check=check)

    def start(self):
        exe = os.path.join(self.folder, self.name)
        if not os.path.exists(exe):
            os.symlink(os.path.abspath(VANTIRO), exe)
        envs = " ".join("%s=%s" % (k, _sh(v)) for k, v in self.env.items())
        run = "env %s ./%s %s" % (envs, self.name, " ".join(_sh(a) for a in self.args))
        if self.ulimit:
            run = "(ulimit %s && exec %s)" % (self.ulimit, run)
        cmd = "cd %s && %s; echo $? > %s; sleep 3600" % (_sh(self.folder), run, _sh(self.exit_file))
        self.tmux("new-session", "-d", "-x", str(self.width), "-y", str(self.height), "sh", "-c", cmd)
        self.tmux("set-option", "-g", "default-terminal", "tmux-256color", check=False)
        return self

    def stop(self):
        self.tmux("kill-server", check=False)

    def keys(self, *keys):
        for k in keys:
            self.tmux("send-keys", "-t", "0", k)

    def type(self, text):
        self.tmux("send-keys", "-t", "0", "-l", text)

    def resize(self, width, height):
        self.tmux("resize-window", "-t", "0", "-x", str(width), "-y", str(height))

    def screen(self):
        out = self.tmux("capture-pane", "-t", "0", "-p", "-e", "-N").stdout
        return parse_screen(out)

    def text(self, row=None):
        out = self.tmux("capture-pane", "-t", "0", "-p").stdout.split("\n")
        out = (out + [""] * 25)[:25]
        if row is not None:
            return out[row - 1].ljust(80)
        return "\n".join(out)

    def at(self, x, y, n):
        """n characters of row y from column x (1-based)."""
        return self.text(y)[x - 1:x - 1 + n]

    def attr(self, x, y):
        return self.screen()[y - 1][x - 1].attr

    def wait_text(self, text, row=None, col=None, timeout=TIMEOUT, gone=False):
        deadline = time.time() + timeout
        while True:
            if row is not None:
                line = self.text(row)
                found = (line[col - 1:col - 1 + len(text)] == text) if col else (text in line)
            else:
                found = text in self.text()
            if found != gone:
                return
            if time.time() > deadline:
                raise E2EFailure("%s %r not %s; screen:\n%s" % (
                    "still" if gone else "never", text, "gone" if gone else "shown", self.text()))
            time.sleep(0.03)

    def exit_code(self, timeout=TIMEOUT):
        deadline = time.time() + timeout
        while not os.path.exists(self.exit_file) or not open(self.exit_file).read().strip():
            if time.time() > deadline:
                raise E2EFailure("station did not exit; screen:\n%s" % self.text())
            time.sleep(0.03)
        return int(open(self.exit_file).read().strip())

    def boot(self):
        """Starts the station, takes the version box away and waits for the form."""
        self.start()
        self.wait_text("Any key to continue.", 25, 30)
        self.keys("Enter")
        self.wait_text("No.", 4, 5)
        self.wait_text("Any key", gone=True)
        return self

    def cells(self):
        """The whole screen as (character, attribute) pairs, for exact comparisons."""
        return [[(c.ch, c.attr) for c in row] for row in self.screen()]

    def span(self, x, y, n):
        """Characters and attributes of n cells of row y from column x."""
        row = self.screen()[y - 1][x - 1:x - 1 + n]
        return "".join(c.ch for c in row), [c.attr for c in row]

    def expect(self, x, y, text, attr):
        """Checks that text stands at (x, y) in one attribute."""
        got, attrs = self.span(x, y, len(text))
        bad = [i for i, a in enumerate(attrs) if a != attr]
        check(got == text and not bad, "at (%d,%d) wanted %r in %02X, got %r in %s" % (
            x, y, text, attr, got, " ".join("%02X" % a for a in attrs)), self)

    def highlighted(self):
        """Positions (x, y) of the cells drawn in the cursor attribute 0x3F on the form."""
        return [(x + 1, y + 1) for y, row in enumerate(self.screen()[2:24], 2) for x, c in enumerate(row)
                if c.attr == 0x3F]

    def wait_cursor(self, x, y):
        """Waits until the form's cursor (0x3F) starts at (x, y)."""
        wait_for(lambda: (self.highlighted() or [None])[0] == (x, y), "cursor at (%d,%d); screen:\n%s" % (
            x, y, self.text()))

    def confirm(self, key, answer="y"):
        """A command key, then the answer to "Are you sure ? "."""
        self.keys(key)
        self.wait_text("Are you sure ? ", 25, 65)
        self.keys(answer)
        self.wait_text("Are you sure ? ", 25, 65, gone=True)

    def quit(self):
        """F8 and yes; the exit code."""
        self.keys("F8")
        self.wait_text("Are you sure ? ", 25, 65)
        self.keys("y")
        return self.exit_code()

    def pane(self, fmt):
        return self.tmux("display-message", "-p", "-t", "0", fmt).stdout.strip()

    def file(self, name):
        p = os.path.join(self.folder, name)
        return open(p, "rb").read() if os.path.exists(p) else None


PASSPHRASE = "line supervisor 1"


def supervisor_key(folder, *stations):
    """`key create` in folder (supervisor.key), its public key trusted there and in each station's
    folder; the environment that unseals it."""
    env = dict(os.environ, VANTIRO_KEY_PASSPHRASE=PASSPHRASE)
    subprocess.run([os.path.abspath(VANTIRO), "key", "create"], cwd=folder, env=env, check=True,
                   capture_output=True, timeout=TIMEOUT)
    pub = open(os.path.join(folder, "supervisor.key.pub")).read()
    for f in (folder,) + stations:
        with open(os.path.join(f, "trusted-keys"), "a") as t:
            t.write(pub)
    return {"VANTIRO_KEY_PASSPHRASE": PASSPHRASE}


def station(folder, cleanup, sim=None, **kw):
    """A station in folder, linked to sim's port when given; stopped when the test ends."""
    env = kw.pop("env", {})
    if sim is not None:
        env.setdefault("VANTIRO_COM1", sim.link)
    st = Station(folder, env=env, **kw)
    cleanup.append(st.stop)
    return st


def simulator(folder, cleanup, image=None, args=(), start=True):
    """A simulator whose EEPROM starts as image (a byte list) when given."""
    sim = Sim(folder, args=args)
    if image is not None:
        write_image(sim.eeprom, image)
    cleanup.append(sim.stop)
    return sim.start() if start else sim


def _sh(s):
    return "'" + str(s).replace("'", "'\\''") + "'"


def check(cond, msg, station=None):
    if not cond:
        raise E2EFailure(msg + (("\nscreen:\n" + station.text()) if station else ""))


def run(tests):
    """Runs each test function in a fresh folder; prints one line per test and the closing count."""
    passed = failed = 0
    only = sys.argv[1:]
    for fn in tests:
        if only and fn.__name__ not in only:
            continue
        folder = tempfile.mkdtemp(prefix="vantiro-e2e-")
        started = time.time()
        cleanup = []
        try:
            fn(folder, cleanup)
            passed += 1
            print("PASS %s (%.1fs)" % (fn.__name__, time.time() - started), flush=True)
            shutil.rmtree(folder, ignore_errors=True)
        except Exception as e:  # noqa: BLE001 - report every failure the same way
            failed += 1
            print("FAIL %s: %s\n  folder kept: %s" % (fn.__name__, e, folder), flush=True)
        finally:
            for c in reversed(cleanup):
                try:
                    c()
                except Exception:  # noqa: BLE001
                    pass
    print("%d passed, %d failed" % (passed, failed))
    sys.exit(1 if failed else 0)
