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

    def __init__(self, folder, eeprom="pager.wri", args=()):
        self.folder = folder
        self.link = os.path.join(folder, "pager-link")
        self.eeprom = os.path.join(folder, eeprom)
        self.control = os.path.join(folder, "pager-control")
        self.args = list(args)
        self.proc = None

    def start(self, *extra):
        if os.path.lexists(self.link):
            os.unlink(self.link)
        cmd = [PAGERSIM, "--link", self.link, "--eeprom", self.eeprom,
               "--log", os.path.join(self.folder, "pagersim.log")] + self.args + list(extra)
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
        self.proc = None

    def eeprom_bytes(self):
        return read_image(self.eeprom)


def read_image(path):
    data = []
    with open(path, "rb") as f:
        for line in f.read().decode("latin-1").split("\n")[:8]:
            data += [int(line[4 + 3 * j:6 + 3 * j], 16) for j in range(16)]
    return data


def write_image(path, data):
    with open(path, "wb") as f:
        for i in range(8):
            f.write((":%02X" % (8 * i) + "".join(" %02X" % b for b in data[16 * i:16 * i + 16]) + "\n").encode())


class Station:
    """The station in a private tmux server, in its own folder."""

    def __init__(self, folder, env=None, args=(), width=80, height=25, name="vantiro"):
        self.folder = folder
        self.socket = "vantiro-e2e-%d-%d" % (os.getpid(), id(self))
        self.env = dict(env or {})
        self.args = list(args)
        self.width, self.height = width, height
        self.name = name
        self.exit_file = os.path.join(folder, "exit-code")

    def tmux(self, *args, check=True):
        return subprocess.run(["tmux", "-L", self.socket, "-f", "/dev/null"] + list(args),
                              capture_output=True, text=True, check=check)

    def start(self):
        exe = os.path.join(self.folder, self.name)
        if not os.path.exists(exe):
            os.symlink(os.path.abspath(VANTIRO), exe)
        envs = " ".join("%s=%s" % (k, _sh(v)) for k, v in self.env.items())
        cmd = "cd %s && env %s ./%s %s; echo $? > %s; sleep 3600" % (
            _sh(self.folder), envs, self.name, " ".join(_sh(a) for a in self.args), _sh(self.exit_file))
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

    def file(self, name):
        p = os.path.join(self.folder, name)
        return open(p, "rb").read() if os.path.exists(p) else None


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
