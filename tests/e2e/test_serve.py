"""The line view end to end: a throwaway record written by `write --step`
against pagersims, `vantiro serve` on a free loopback port, and headless
chromium reading every page. Checks the tiles, that the figures equal
`record summary --json`, that hostile station names and version texts show as
typed and never run, the limits, the token and a clean SIGTERM. A screenshot
of each page is kept in e2e-shots/ beside the binary, for a person to look at."""
import json
import os
import re
import signal
import socket
import sqlite3
import subprocess
import time
import urllib.error
import urllib.request

import harness as h
from harness import check

VANTIRO = os.path.abspath(h.VANTIRO)
CHROMIUM = os.environ.get("CHROMIUM_BIN", "chromium")
SHOTS = os.path.join(os.path.dirname(VANTIRO), "e2e-shots")
FAST = ["--char-us", "0", "--store-ms", "0"]
ROW_KEYS = ["id", "at", "station", "port", "mode", "operation", "result", "text", "ms", "serial_no", "capcodes",
            "image_sent", "image_received", "version_text", "maybe_written", "port_fault", "order", "operator",
            "job_sha256", "phase_ms", "hook_status", "hook_text", "customer", "plan_row", "rework_of", "released_for",
            "note"]
# Either would change the title if it ever ran.
SCRIPT = "<script>document.title='pwned'</script>"
ATTR = "\"><img src=x onerror=\"document.title='pwned'\">"
OPENER = urllib.request.build_opener(urllib.request.ProxyHandler({}))



def aged(summary):
    """A summary without the outbox's age, which grows with the clock between two reads."""
    for lag in summary.get("outbox", []):
        lag.pop("lag_seconds", None)
    return summary

def env_for(station):
    e = {k: v for k, v in os.environ.items() if "proxy" not in k.lower()}
    e.pop("VANTIRO_TRACE", None)
    e["VANTIRO_STATION"] = station
    return e


def cli(folder, *args, station="line-1", record=None):
    env = env_for(station)
    if record is not None:
        env["VANTIRO_RECORD"] = record
    return subprocess.run([VANTIRO] + list(args), cwd=folder, env=env, capture_output=True, text=True,
                          stdin=subprocess.DEVNULL, timeout=h.TIMEOUT)


def psql(conninfo, sql):
    subprocess.run(["psql", "-qAt", "-v", "ON_ERROR_STOP=1", conninfo, "-c", sql], check=True,
                   capture_output=True, text=True)


def store_targets(folder, cleanup):
    """(name, VANTIRO_RECORD) for each store: a SQLite file, and a fresh database on the run's server."""
    out = [("sqlite", os.path.join(folder, "line.db"))]
    pg = os.environ.get("VANTIRO_TEST_PG")
    if not pg:
        print("SKIP postgres: VANTIRO_TEST_PG unset (scripts/with-postgres.sh)", flush=True)
        return out
    name = "view_%d_%d" % (os.getpid(), int(time.time() * 1000) % 1000000)
    psql(pg, "CREATE DATABASE %s" % name)
    cleanup.append(lambda: psql(pg, "DROP DATABASE IF EXISTS %s WITH (FORCE)" % name))
    out.append(("postgres", pg.replace("dbname=postgres", "dbname=" + name)))
    return out


class Serve:
    """`vantiro serve` on a free loopback port; stopped with SIGTERM."""

    def __init__(self, folder, *args):
        self.err = open(os.path.join(folder, "serve.err"), "w+")
        self.proc = subprocess.Popen([VANTIRO, "serve", "--listen", "127.0.0.1:0"] + list(args), cwd=folder,
                                     env=env_for("server"), stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                     stderr=self.err)
        self.port = None

        def started():
            m = re.search(r"http://127\.0\.0\.1:(\d+)/", self.stderr())
            if m:
                self.port = int(m.group(1))
            return self.port is not None or self.proc.poll() is not None

        h.wait_for(started, "serve to listen")
        check(self.port is not None, "serve did not start: %s" % self.stderr())
        self.base = "http://127.0.0.1:%d" % self.port

    def stderr(self):
        self.err.flush()
        return open(self.err.name).read()

    def get(self, path, headers=None, data=None, method=None):
        req = urllib.request.Request(self.base + path, headers=headers or {}, data=data, method=method)
        try:
            with OPENER.open(req, timeout=h.TIMEOUT) as r:
                return r.status, r.read().decode("utf-8"), dict(r.headers)
        except urllib.error.HTTPError as e:
            return e.code, e.read().decode("utf-8"), dict(e.headers)

    def stop(self):
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            try:
                return self.proc.wait(10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
                return None
        return self.proc.returncode


def browser(folder, url, shot=None):
    """The page as headless chromium leaves it: its DOM, and a screenshot when asked."""
    base = [CHROMIUM, "--headless", "--no-sandbox", "--disable-gpu", "--no-proxy-server", "--no-first-run",
            "--disable-extensions", "--user-data-dir=" + os.path.join(folder, "chromium"), "--window-size=1280,900"]
    if shot:
        os.makedirs(SHOTS, exist_ok=True)
        subprocess.run(base + ["--screenshot=" + os.path.join(SHOTS, shot), url], capture_output=True,
                       timeout=60, env=env_for("browser"))
        check(os.path.getsize(os.path.join(SHOTS, shot)) > 5000, "screenshot %s" % shot)
    r = subprocess.run(base + ["--dump-dom", url], capture_output=True, text=True, timeout=60, env=env_for("browser"))
    check(r.returncode == 0 and "</html>" in r.stdout, "chromium --dump-dom %s: %s" % (url, r.stderr[-500:]))
    return r.stdout


def untouched(dom, what):
    """Nothing planted ran or became an element, and the texts show as typed (escaped in the DOM)."""
    check("pwned" not in re.search(r"<title>(.*?)</title>", dom, re.S).group(1), "%s: a script ran" % what)
    check("<img" not in dom and "<script" not in dom, "%s: a planted element was parsed" % what)


def live_row(db, station, port, state, percent=0, text="", serial="", age_s=0):
    """A live row planted as a station's job would write it, for states no real transfer holds still."""
    c = sqlite3.connect(db)
    c.execute("CREATE TABLE IF NOT EXISTS live (station TEXT NOT NULL, port TEXT NOT NULL, state TEXT NOT NULL, "
              "percent INTEGER NOT NULL, text TEXT NOT NULL, serial_no TEXT NOT NULL, capcode TEXT NOT NULL, "
              "order_no TEXT NOT NULL, operator TEXT NOT NULL, updated_ms INTEGER NOT NULL, "
              "PRIMARY KEY (station, port))")
    c.execute("INSERT OR REPLACE INTO live VALUES (?, ?, ?, ?, ?, ?, '0001000', '', ?, ?)",
              (station, port, state, percent, text, serial, station, int((time.time() - age_s) * 1000)))
    c.commit()
    c.close()


def make_record(folder, cleanup):
    """Two stations with hostile names: six PASS and three Data error rows, and a version row."""
    h.write_settings(folder, S=1, I=1)
    good = h.Sim(folder, eeprom="good.wri", link="good-link", args=FAST + ["--version-text", SCRIPT])
    bad = h.Sim(folder, eeprom="bad.wri", link="bad-link", args=FAST + ["--fault", "verify-differs=5"])
    for k, s in enumerate((good, bad)):
        s.control = os.path.join(folder, "control%d" % k)
        s.log = os.path.join(folder, "sim%d.log" % k)
        cleanup.append(s.stop)
        s.start()
    h.write_image(os.path.join(folder, "unit.wri"), h.make_image(caps=[1000], serial="00100", on=(0,)))
    for _ in range(6):
        good.new_pager()
        r = cli(folder, "write", "--step", "-q", "-d", "0", "-p", good.link, "unit.wri", station=SCRIPT)
        check(r.returncode == 0, "write: %d %s" % (r.returncode, r.stderr))
    for _ in range(3):
        bad.new_pager()
        r = cli(folder, "write", "--step", "-q", "-d", "0", "-p", bad.link, "unit.wri", station=ATTR)
        check(r.returncode == 15, "a failing write: %d %s" % (r.returncode, r.stderr))
    r = cli(folder, "version", "-q", "-d", "0", "-p", good.link, station=SCRIPT)
    check(r.returncode == 0, "version: %d %s" % (r.returncode, r.stderr))
    return good, bad


def test_line_view_in_a_browser(folder, cleanup):
    good, bad = make_record(folder, cleanup)
    db = os.path.join(folder, "vantiro.db")
    live_row(db, SCRIPT, good.link, "PASS", serial="00105")
    live_row(db, ATTR, bad.link, "FAIL", text="!! Data error !!", serial="00106")
    live_row(db, "line-3", "/dev/ttyUSB2", "writing", percent=40, serial="00107")
    live_row(db, "line-4", "/dev/ttyUSB3", "PASS", serial="00090", age_s=45)
    srv = Serve(folder, "--record", db)
    cleanup.append(srv.stop)

    summary = json.loads(cli(folder, "record", "summary", "--json").stdout)
    total = summary["total"]
    check(total["attempts"] == 9 and total["pass"] == 6 and total["fail"] == 3, "the record: %r" % total)

    dom = browser(folder, srv.base + "/", "line.png")
    tiles = re.findall(r'<div class="tile ([\w ]+)" data-station="[^"]*" data-port="[^"]*" data-state="([^"]*)"', dom)
    check(sorted(tiles) == sorted([("pass", "PASS"), ("fail", "FAIL"), ("busy", "writing"), ("pass stale", "PASS")]),
          "one tile per port, in its colour; a stale one keeps its state: %r" % tiles)
    check("00105" in dom and "writing 40%" in dom, "serial and progress in the tiles")
    check("&lt;script&gt;document.title='pwned'&lt;/script&gt;" in dom and
          "\"&gt;&lt;img src=x onerror=\"document.title='pwned'\"&gt;" in dom, "the station names show as typed")
    untouched(dom, "Line")

    dom = browser(folder, srv.base + "/shift", "shift.png")
    figures = dict(re.findall(r'<b id="([\w-]+)">([^<]*)</b>', dom))
    check(figures["attempts"] == str(total["attempts"]) and figures["pass"] == str(total["pass"]) and
          figures["fail"] == str(total["fail"]), "This shift equals record summary: %r" % figures)
    check(figures["yield"] == "%.1f%%" % total["yield_pct"], "yield %r" % figures)
    # A write that failed once its data had gone out spends its serial: each of the bad port's three
    # tries had a serial of its own, so every attempt was a first one.
    check(figures["first-pass-yield"] == "%.1f%%" % (100.0 * 6 / 9), "first-pass yield %r" % figures)
    untouched(dom, "This shift")

    dom = browser(folder, srv.base + "/failures?period=all", "failures.png")
    check(re.search(r'<b id="fail-total">(\d+)</b>', dom).group(1) == str(total["fail"]), "Failures' total")
    counts = [int(n) for n in re.findall(r'class="bar" data-count="(\d+)"', dom)]
    want = [f["count"] for f in total["fails"]]
    check(counts[:len(want)] == want and sum(counts) == 2 * total["fail"], "Pareto bars %r, summary %r" % (counts, want))
    untouched(dom, "Failures")

    dom = browser(folder, srv.base + "/rows", "rows.png")
    check(len(re.findall(r'<tr data-id="', dom)) == 10, "ten rows")
    check('<td class="t version">&lt;script&gt;document.title=\'pwned\'&lt;/script&gt;' in dom,
          "the version text shows as typed")
    untouched(dom, "Rows")
    dom = browser(folder, srv.base + "/rows?station=" + urllib.request.quote(ATTR) + "&result=5")
    check(len(re.findall(r'<tr data-id="', dom)) == 3, "filtered by station and result")
    dom = browser(folder, srv.base + "/orders", "orders.png")
    check("no work orders" in dom, "Orders placeholder")

    # The JSON and the image file are those of the record's own commands.
    listed = json.loads(cli(folder, "record", "list", "--json").stdout)
    status, body, _ = srv.get("/api/rows?limit=1000")
    rows = json.loads(body)
    check(status == 200 and rows == listed[::-1] and list(rows[0].keys()) == ROW_KEYS, "/api/rows is record list")
    # A pager's page is its history: every serial shown links there.
    serial = listed[0]["serial_no"]
    status, body, _ = srv.get("/api/unit/" + serial)
    want = json.loads(cli(folder, "record", "history", serial, "--json").stdout)
    check(status == 200 and json.loads(body) == want and want, "/api/unit is record history --json")
    dom = browser(folder, srv.base + "/unit/" + serial)
    check(len(re.findall(r'<tr data-id="', dom)) == len(want) and ('<a href="/unit/%s">%s</a>' % (serial, serial)) in dom,
          "the unit page, its serials linked")
    check('<a href="/unit/00105">00105</a>' in browser(folder, srv.base + "/"), "a tile's serial links to its unit")
    check(srv.get("/unit/12a45")[0] == 404, "no unit page for what is no serial number")
    status, body, _ = srv.get("/api/summary")
    check(status == 200 and aged(json.loads(body)) == aged(summary), "/api/summary is record summary --json")
    since = listed[4]["at"]
    want = json.loads(cli(folder, "record", "summary", "--json", "--since", since).stdout)
    status, body, _ = srv.get("/api/summary?since=" + since)
    check(status == 200 and aged(json.loads(body)) == aged(want) and want["total"]["attempts"] == 5, "/api/summary?since=")
    status, body, head = srv.get("/image/%d" % listed[0]["id"])
    want = cli(folder, "record", "image", str(listed[0]["id"])).stdout
    check(status == 200 and body == want and "attachment" in head.get("Content-Disposition", ""), "image download")
    status, body, _ = srv.get("/metrics")
    check(status == 200 and re.search(r'vantiro_attempts_total\{station="\\"><img[^}]*\} 3', body) and
          'vantiro_live_state{station="line-3",port="/dev/ttyUSB2",state="writing"} 1' in body, "metrics:\n" + body)

    # A duplicate PASS serial puts the banner on every page.
    c = sqlite3.connect(db)
    c.execute("UPDATE records SET serial_no = '00100' WHERE id = (SELECT MAX(id) FROM records WHERE result = 7)")
    c.commit()
    c.close()
    # A row changed by hand is counted once the tallies and the duplicates are counted again.
    check(cli(folder, "record", "reindex").returncode == 0, "record reindex")
    h.wait_for(lambda: 'id="duplicates"' in srv.get("/")[1], "the duplicates banner", timeout=15)
    for page in ("/", "/shift", "/failures", "/orders", "/rows"):
        status, body, _ = srv.get(page)
        # Its serial number links to the pager's history, as every serial number shown does.
        check(status == 200 and 'id="duplicates"' in body and 'serial <a href="/unit/00100">00100</a> (rows' in body,
              "banner on %s" % page)
    browser(folder, srv.base + "/", "line-duplicates.png")

    # Limits: no bodies, no writes, at most 1000 rows.
    status, _, _ = srv.get("/", data=b"x" * 10, method="POST")
    check(status in (405, 413), "a body is refused: %d" % status)
    status, _, _ = srv.get("/api/rows?limit=5000")
    check(status == 200, "a large limit is clamped")
    status, _, _ = srv.get("/api/rows?result=9")
    check(status == 400, "a bad filter is a 400")
    status, _, _ = srv.get("/api/rows?kind=bogus")
    check(status == 400, "an unknown kind is a 400")
    status, body, _ = srv.get("/api/rows?kind=write&limit=1000")
    kinds = {r.get("operation") for r in json.loads(body)}
    check(status == 200 and kinds == {"write"}, "kind=write keeps only writes: %r" % kinds)
    check(srv.stop() == 0, "SIGTERM ends serve with 0")
    check("serve: stopped" in srv.stderr(), "serve says it stopped")


def tile_states(dom):
    """{(station, port): (class, state)} of the Line page's tiles, as the page shows them."""
    return {(st, po): (cls, state) for cls, st, po, state in
            re.findall(r'<div class="tile ([\w ]+)" data-station="([^"]*)" data-port="([^"]*)" data-state="([^"]*)"', dom)}


def test_line_follows_real_transfers(folder, cleanup):
    """On each store: stations write through real jobs, and the Line page follows one from connecting to PASS."""
    h.write_settings(folder, S=1, I=1)
    for store, record in store_targets(folder, cleanup):
        sub = os.path.join(folder, store)
        os.mkdir(sub)
        h.write_settings(sub, S=1, I=1)
        sims = {}
        for name, args in (("a", ["--fault", "echo-no-answer"]), ("b", []), ("c", ["--fault", "verify-differs=5"])):
            sim = h.Sim(sub, eeprom=name + ".wri", link=os.path.join(sub, "link-" + name), args=FAST + args)
            sim.control, sim.log = os.path.join(sub, "control-" + name), os.path.join(sub, name + ".log")
            cleanup.append(sim.stop)
            sim.start()
            sims[name] = sim
            h.write_image(os.path.join(sub, name + "-unit.wri"), h.make_image(caps=[2000 + 100 * len(sims)],
                                                                             serial="%05d" % (300 * len(sims)),
                                                                             on=(0,)))
        # A loop of two pagers on b, one failing pager on c, whose station has a hostile name.
        for _ in range(2):
            sims["b"].new_pager()
            r = cli(sub, "write", "--step", "-q", "-d", "0", "-p", sims["b"].link, "b-unit.wri", station=SCRIPT,
                    record=record)
            check(r.returncode == 0, "%s: write on b: %d %s" % (store, r.returncode, r.stderr))
        r = cli(sub, "write", "--step", "-q", "-d", "0", "-p", sims["c"].link, "c-unit.wri", station=ATTR,
                record=record)
        check(r.returncode == 15, "%s: a failing write on c: %d %s" % (store, r.returncode, r.stderr))
        srv = Serve(sub, "--record", record)
        cleanup.append(srv.stop)

        def live():
            status, body, _ = srv.get("/api/live")
            check(status == 200, "%s: /api/live %d %s" % (store, status, body))
            return {(x["station"], x["port"]): x for x in json.loads(body)}

        # The followed transfer: a's pager answers nothing at first, so its station stays connecting.
        env = env_for("line-1")
        env["VANTIRO_RECORD"] = record
        sims["a"].command("store-ms 3000")
        proc = subprocess.Popen([VANTIRO, "write", "--step", "-q", "-d", "0", "-p", sims["a"].link, "a-unit.wri"],
                                cwd=sub, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                stderr=subprocess.PIPE, text=True)
        cleanup.append(lambda p=proc: p.poll() is None and p.kill())
        key = ("line-1", sims["a"].link)
        h.wait_for(lambda: live().get(key, {}).get("state") == "connecting", "%s: a connecting" % store)
        dom = browser(sub, srv.base + "/", "line-%s-connecting.png" % store)
        tiles = tile_states(dom)
        check(tiles.get(key, ("", ""))[1] == "connecting" and len(tiles) == 3,
              "%s: one tile per port, a connecting: %r" % (store, tiles))
        check(tiles[(SCRIPT.replace("<", "&lt;").replace(">", "&gt;"), sims["b"].link)][1] == "PASS", "%s: b's PASS: %r" % (store, tiles))
        untouched(dom, "%s Line" % store)
        # The pager answers: the write goes out, stores for 3 s (writing) and verifies to PASS.
        sims["a"].command("fault none")
        h.wait_for(lambda: live().get(key, {}).get("state") == "writing", "%s: a writing" % store)
        dom = browser(sub, srv.base + "/")
        seen = tile_states(dom).get(key, ("", ""))[1]
        check(seen in ("writing", "verifying", "PASS"), "%s: a past connecting on the page: %r" % (store, seen))
        check(proc.wait(h.TIMEOUT) == 0, "%s: the followed write: %s" % (store, proc.stderr.read()))
        dom = browser(sub, srv.base + "/", "line-%s-pass.png" % store)
        tiles = tile_states(dom)
        check(tiles.get(key) == ("pass", "PASS"), "%s: a PASS, green: %r" % (store, tiles))
        check("00300" in dom, "%s: a's serial in its tile" % store)
        got = live()
        check(got[key]["serial_no"] == "00300" and got[key]["capcode"] == "0002100", "%s: identity %r" % (store, got[key]))
        check(got[(ATTR, sims["c"].link)]["state"] == "FAIL" and
              got[(ATTR, sims["c"].link)]["text"] == "!! Data error !!", "%s: c's FAIL and its text" % store)

        summary = json.loads(cli(sub, "record", "summary", "--json", record=record).stdout)
        total = summary["total"]
        check(total["attempts"] == 4 and total["pass"] == 3 and total["fail"] == 1, "%s: record %r" % (store, total))
        dom = browser(sub, srv.base + "/shift", "shift-%s.png" % store)
        figures = dict(re.findall(r'<b id="([\w-]+)">([^<]*)</b>', dom))
        check(figures["attempts"] == str(total["attempts"]) and figures["pass"] == str(total["pass"]) and
              figures["fail"] == str(total["fail"]), "%s: This shift equals record summary: %r" % (store, figures))
        untouched(dom, "%s This shift" % store)
        dom = browser(sub, srv.base + "/failures?period=all", "failures-%s.png" % store)
        check(re.search(r'<b id="fail-total">(\d+)</b>', dom).group(1) == str(total["fail"]), "%s: Failures" % store)
        counts = [int(n) for n in re.findall(r'class="bar" data-count="(\d+)"', dom)]
        check(counts[:1] == [f["count"] for f in total["fails"]], "%s: Pareto %r" % (store, counts))
        untouched(dom, "%s Failures" % store)
        status, body, _ = srv.get("/api/summary")
        check(status == 200 and aged(json.loads(body)) == aged(summary),
              "%s: /api/summary is record summary --json" % store)
        check(srv.stop() == 0, "%s: SIGTERM ends serve" % store)


def test_token_refusal_and_an_unreachable_record(folder, cleanup):
    r = subprocess.run([VANTIRO, "serve", "--listen", "0.0.0.0:0"], cwd=folder, capture_output=True, text=True,
                       timeout=h.TIMEOUT, env=env_for("x"))
    check(r.returncode == 2 and "--token FILE" in r.stderr, "off loopback needs a token: %d %r" % (r.returncode,
                                                                                                 r.stderr))
    secret = "s3cret-token-for-the-line-view"
    with open(os.path.join(folder, "token"), "w") as f:
        f.write(secret + "\n")
    os.chmod(os.path.join(folder, "token"), 0o600)
    with open(os.path.join(folder, "junk.db"), "w") as f:
        f.write("this is no database" * 300)
    srv = Serve(folder, "--record", "junk.db", "--token", "token")
    cleanup.append(srv.stop)
    check(srv.get("/")[0] == 401 and srv.get("/", {"Authorization": "Bearer wrong-token-wrong-token"})[0] == 401,
          "no token, no page")
    status, body, _ = srv.get("/", {"Authorization": "Bearer " + secret})
    check(status == 503 and "The record cannot be read" in body, "an unreachable record says so: %d" % status)
    status, body, _ = srv.get("/api/summary", {"Authorization": "Bearer " + secret})
    check(status == 503 and "error" in json.loads(body), "the API says so too")
    check(srv.proc.poll() is None, "the server keeps running")
    check(srv.stop() == 0 and secret not in srv.stderr(), "stopped, and the token never logged")


def raw(port, data, wait=h.TIMEOUT):
    """data sent on a fresh connection; everything the server sends back until it closes, or wait runs out."""
    sock = socket.create_connection(("127.0.0.1", port), timeout=wait)
    try:
        sock.sendall(data)
        got = b""
        while True:
            try:
                chunk = sock.recv(65536)
            except socket.timeout:
                break
            if not chunk:
                break
            got += chunk
        return got
    finally:
        sock.close()


def test_a_local_user_cannot_knock_the_view_over(folder, cleanup):
    """Thousands of byte ranges, clients that trickle their headers in, too many connections from one address,
    bodies, and the token file's checks: every page still comes, whole, to whoever has the token."""
    secret = "s3cret-token-for-the-line-view"
    token = os.path.join(folder, "token")
    with open(token, "w") as f:
        f.write(secret + "\n")
    os.chmod(token, 0o644)
    os.mkfifo(os.path.join(folder, "fifo"))
    for path, words in ((token, "others than its owner"), (os.path.join(folder, "fifo"), "not a regular file")):
        r = subprocess.run([VANTIRO, "serve", "--listen", "127.0.0.1:0", "--token", path], cwd=folder,
                           capture_output=True, text=True, timeout=10, env=env_for("x"))
        check(r.returncode == 2 and words in r.stderr, "--token %s refused: %d %r" % (path, r.returncode, r.stderr))
    os.chmod(token, 0o600)
    srv = Serve(folder, "--record", "line.db", "--token", "token")
    cleanup.append(srv.stop)
    auth = "Authorization: bearer %s\r\n" % secret  # the scheme's case is no matter

    whole = raw(srv.port, ("GET /api/summary HTTP/1.1\r\nHost: x\r\n%sConnection: close\r\n\r\n" % auth).encode())
    check(whole.startswith(b"HTTP/1.1 200"), "lower-case bearer: %r" % whole[:200])
    check(b"frame-ancestors 'none'" in whole, "no framing: %r" % whole[:600])
    ranges = "bytes=" + ",".join(["0-"] * 2600)
    got = raw(srv.port, ("GET /api/summary HTTP/1.1\r\nHost: x\r\n%sRange: %s\r\nConnection: close\r\n\r\n" %
                         (auth, ranges)).encode())
    check(got.startswith(b"HTTP/1.1 200") and len(got) < 2 * len(whole), "a Range is ignored: %d bytes, %r" % (
        len(got), got[:100]))
    got = raw(srv.port, ("GET / HTTP/1.1\r\nHost: x\r\n%sContent-Length: 5\r\n\r\nGET /" % auth).encode(), wait=3)
    check(got.startswith(b"HTTP/1.1 413") and got.count(b"HTTP/1.1") == 1, "a body is never read: %r" % got[:300])
    got = raw(srv.port, b"GET / HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\n\r\n", wait=3)
    check(got.startswith(b"HTTP/1.1 401"), "the token first: %r" % got[:100])

    # 64 clients of another address, each trickling a header line a second: 8 are let in, the rest refused
    # at once; the 8 are cut off 5 s after they came, and the one with the token is served all along.
    came = {}
    for _ in range(64):
        c = socket.socket()
        c.bind(("127.0.0.2", 0))
        c.settimeout(10)
        c.connect(("127.0.0.1", srv.port))
        c.sendall(b"GET / HTTP/1.1\r\n")
        c.setblocking(False)
        came[c] = time.time()
    time.sleep(0.5)
    got = raw(srv.port, ("GET /api/summary HTTP/1.1\r\nHost: x\r\n%sConnection: close\r\n\r\n" % auth).encode(), 3)
    check(got.startswith(b"HTTP/1.1 200"), "the token's request is served meanwhile: %r" % got[:100])
    refused, ended = 0, {}
    while len(ended) < len(came) and time.time() - min(came.values()) < 12:
        for c, at in came.items():
            if c in ended:
                continue
            try:
                answer = c.recv(200)
            except BlockingIOError:
                try:
                    c.sendall(b"X-Slow: 1\r\n")
                except OSError:
                    pass
                continue
            except OSError:
                answer = b""
            if b"503" in answer and b"too many connections" in answer:
                check(time.time() - at < 3, "refused at once, not after %.1f s" % (time.time() - at))
                refused += 1
                ended[c] = None
            else:
                ended[c] = time.time() - at
        time.sleep(0.25)
    for c in came:
        c.close()
    cut = sorted(t for t in ended.values() if t is not None)
    check(refused == 56 and len(cut) == 8, "8 of one address let in, 56 refused: %d, %r" % (refused, cut))
    check(all(4.5 < t < 8 for t in cut), "the 8 cut off at 5 s, however slowly they trickle: %r" % cut)
    got = raw(srv.port, ("GET /api/summary HTTP/1.1\r\nHost: x\r\n%sConnection: close\r\n\r\n" % auth).encode())
    check(got.startswith(b"HTTP/1.1 200"), "served again once the trickling ones are cut off: %r" % got[:100])
    check(srv.stop() == 0, "SIGTERM ends serve")


if __name__ == "__main__":
    h.run([test_line_view_in_a_browser, test_line_follows_real_transfers, test_token_refusal_and_an_unreachable_record,
           test_a_local_user_cannot_knock_the_view_over])
