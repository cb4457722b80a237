"""`/metrics` end to end: a record written by `write --step --order` against
pagersims (PASS rows, failed verifies whose texts name bytes, a hostile
station name, planted live rows), read by a strict parser of the Prometheus
text format that fails on a label value outside the record's bounded sets, a
ratio outside 0..1, or a family without one HELP and one TYPE; by Debian's
`promtool check metrics`; and by a real Prometheus scraping `serve` every
second, whose query API must give the order's done gauge back. Also: a port
something else holds is refused, and the listen queue fits the pool."""
import json
import os
import re
import shutil
import signal
import socket
import subprocess
import time
import urllib.parse
import urllib.request

import harness as h
from harness import check
from test_serve import ATTR, FAST, OPENER, VANTIRO, Serve, env_for, live_row

SAMPLE = re.compile(r'^([a-zA-Z_:][a-zA-Z0-9_:]*)(?:\{(.*)\})? (\S+)$')
LABEL = re.compile(r'([a-zA-Z_][a-zA-Z0-9_]*)="((?:[^"\\]|\\.)*)"(,|$)')
RESULT_WORDS = {"no_connection", "no_acknowledge", "no_data", "checksum", "data_error", "other"}
STATES = {"idle", "connecting", "writing", "verifying", "PASS", "FAIL", "port fault", "stopped"}


def unescape(v):
    return v.replace("\\n", "\n").replace('\\"', '"').replace("\\\\", "\\")


def parse(text, bounded):
    """{family: {"type", "help", "samples": [(labels, value)]}}; raises on any broken rule.
    bounded: {label key: set of the values it may take}."""
    families, current = {}, None
    for line in text.splitlines():
        if line.startswith("# HELP ") or line.startswith("# TYPE "):
            kind, name, rest = line[2:6].lower(), line.split(" ")[2], line.split(" ", 3)[3]
            fam = families.setdefault(name, {"samples": []})
            check(kind not in fam, "a second %s for %s" % (kind, name))
            check(not fam["samples"], "%s's %s after its samples" % (name, kind))
            fam[kind] = rest
            current = name
            continue
        check(not line.startswith("#") and line.strip(), "a stray line %r" % line)
        m = SAMPLE.match(line)
        check(m is not None, "not a sample: %r" % line)
        name, labels, value = m.group(1), m.group(2) or "", m.group(3)
        check(name == current and "type" in families[name] and "help" in families[name],
              "%s has no HELP and TYPE above its samples" % name)
        got, at = {}, 0
        while at < len(labels):
            lm = LABEL.match(labels, at)
            check(lm is not None, "bad labels in %r" % line)
            got[lm.group(1)] = unescape(lm.group(2))
            at = lm.end()
        for k, v in got.items():
            check(k in bounded, "%s: label %s is not one of the bounded ones" % (name, k))
            check(v in bounded[k], "%s: %s=%r is not in its bounded set %r" % (name, k, v, sorted(bounded[k])))
        v = float(value)
        fam = families[name]
        if fam["type"] == "counter":
            check(name.endswith("_total") and v >= 0, "%s: a counter is _total and not negative" % name)
        if name.endswith("_ratio"):
            check(0 <= v <= 1, "%s: a ratio of %s" % (name, value))
        if name.endswith("_timestamp_seconds"):
            check(1e9 < v < 1e10, "%s: %s is no Unix time in seconds" % (name, value))
        check(not re.search(r"_(percent|age_seconds|ms)$", name), "%s: a unit Prometheus does not use" % name)
        fam["samples"].append((got, v))
    for name, fam in families.items():
        check("help" in fam and "type" in fam, "%s lacks HELP or TYPE" % name)
    return families


def value(families, name, **labels):
    got = [v for l, v in families[name]["samples"] if all(l.get(k) == x for k, x in labels.items())]
    check(len(got) == 1, "%s%r: %r" % (name, labels, families[name]["samples"]))
    return got[0]


def run(folder, *args, station="st-a", record=None, operator="Ann"):
    env = env_for(station)
    env["VANTIRO_RECORD"] = record
    env["VANTIRO_OPERATOR"] = operator
    return subprocess.run([VANTIRO] + list(args), cwd=folder, env=env, capture_output=True, text=True,
                          stdin=subprocess.DEVNULL, timeout=h.TIMEOUT)


def make_line(folder, cleanup):
    """Order A1 (goal 10): 3 PASS on st-a, 2 failed verifies on a hostile station; order B2 closed."""
    db = os.path.join(folder, "line.db")
    h.write_settings(folder, D=0, S=1, I=1)
    h.write_image(os.path.join(folder, "line.wri"), h.make_image(caps=[1000], serial="00001", on=(0,)))
    good = h.Sim(folder, eeprom="a.wri", link="link-a", args=FAST)
    bad = h.Sim(folder, eeprom="b.wri", link="link-b", args=FAST + ["--fault", "verify-differs=17"])
    for k, s in (("a", good), ("b", bad)):
        s.control, s.log = os.path.join(folder, "control-" + k), os.path.join(folder, k + ".log")
        cleanup.append(s.stop)
        s.start()
    for name in ("A1", "B2"):
        r = run(folder, "order", "create", name, "--image", "line.wri", "--quantity", "10", record=db)
        check(r.returncode == 0, "create %s: %r" % (name, r.stderr))
    check(run(folder, "order", "close", "B2", record=db).returncode == 0, "close B2")
    for _ in range(3):
        r = run(folder, "write", "--step", "--order", "A1", "-q", "-p", good.link, record=db)
        check(r.returncode == 0, "write on a: %d %r" % (r.returncode, r.stderr))
        good.new_pager()
    for _ in range(2):
        r = run(folder, "write", "--step", "--order", "A1", "-q", "-p", bad.link, station=ATTR, record=db)
        check(r.returncode == 15, "a failing write: %d %r" % (r.returncode, r.stderr))
        bad.new_pager()
    return db, good, bad


def test_metrics_keep_the_rules(folder, cleanup):
    db, good, bad = make_line(folder, cleanup)
    live_row(db, "st-c", "/dev/ttyUSB2", "writing", percent=40, serial="00107")
    srv = Serve(folder, "--record", db)
    cleanup.append(srv.stop)
    status, body, head = srv.get("/metrics")
    check(status == 200 and head["Content-Type"].startswith("text/plain; version=0.0.4"), "metrics: %d" % status)
    fails = [r["text"] for r in json.loads(run(folder, "record", "list", "--json", record=db).stdout)
             if r["result"] == 5]
    check(len(fails) == 2 and "byte" in fails[0], "the failed verifies name their bytes: %r" % fails)
    stations = {"st-a", ATTR, "st-c"}
    ports = {good.link, bad.link, "/dev/ttyUSB2"}
    families = parse(body, {"station": stations, "port": ports, "order": {"A1"}, "result": RESULT_WORDS,
                            "state": STATES, "field": {"serial_no", "capcode"}, "sink": {""}})
    check(value(families, "vantiro_record_up") == 1, "the record is up")
    check(value(families, "vantiro_pass_total", station="st-a") == 3 and
          value(families, "vantiro_attempts_total", station=ATTR) == 2, "per station")
    check(value(families, "vantiro_fail_total", station=ATTR, result="data_error") == 2, "fails by word")
    check(value(families, "vantiro_maybe_written_total", station=ATTR) == 2, "both failed verifies may be written")
    check(value(families, "vantiro_order_done", order="A1") == 3 and value(families, "vantiro_order_goal", order="A1") == 10,
          "the open order's done and goal; the closed one has none")
    check(value(families, "vantiro_live_progress_ratio", station="st-c") == 0.4, "a ratio of 0..1")
    check(abs(value(families, "vantiro_live_updated_timestamp_seconds", station="st-c") - time.time()) < 60,
          "a time as Unix seconds")
    for name in ("vantiro_duplicate_passes_total", "vantiro_port_faults_total", "vantiro_order_failed_total"):
        check(name in families, "family %s" % name)

    # The parser itself catches each broken rule.
    for broken in (body.replace('result="data_error"', 'result="byte 17: sent 0x36, read 0x37"'),
                   body.replace("vantiro_live_progress_ratio{", "vantiro_live_progress_ratio{x=\"1\",", 1),
                   body.replace("} 0.40", "} 40"),
                   re.sub(r"# HELP vantiro_pass_total[^\n]*\n", "", body)):
        try:
            parse(broken, {"station": stations, "port": ports, "order": {"A1"}, "result": RESULT_WORDS,
                           "state": STATES, "field": {"serial_no", "capcode"}, "sink": {""}})
        except AssertionError:
            continue
        check(False, "the parser let a broken exposition through")

    r = subprocess.run(["promtool", "check", "metrics"], input=body, capture_output=True, text=True, timeout=60)
    check(r.returncode == 0 and not r.stdout.strip() and not r.stderr.strip(),
          "promtool check metrics: %d %s %s" % (r.returncode, r.stdout, r.stderr))
    check(srv.stop() == 0, "SIGTERM ends serve")


def free_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


def test_prometheus_scrapes_serve(folder, cleanup):
    db, good, _ = make_line(folder, cleanup)
    srv = Serve(folder, "--record", db)
    cleanup.append(srv.stop)
    prom_port = free_port()
    with open(os.path.join(folder, "prometheus.yml"), "w") as f:
        f.write("global:\n  scrape_interval: 1s\n  evaluation_interval: 1s\n"
                "scrape_configs:\n  - job_name: vantiro\n    static_configs:\n"
                "      - targets: ['127.0.0.1:%d']\n" % srv.port)
    log = open(os.path.join(folder, "prometheus.log"), "w")
    prom = subprocess.Popen(["prometheus", "--config.file=" + os.path.join(folder, "prometheus.yml"),
                             "--storage.tsdb.path=" + os.path.join(folder, "tsdb"),
                             "--web.listen-address=127.0.0.1:%d" % prom_port], cwd=folder,
                            env=env_for("prometheus"), stdin=subprocess.DEVNULL, stdout=log, stderr=log)

    def stop():
        if prom.poll() is None:
            prom.send_signal(signal.SIGTERM)
            try:
                prom.wait(20)
            except subprocess.TimeoutExpired:
                prom.kill()
                prom.wait()
    cleanup.append(stop)

    def query(q):
        url = "http://127.0.0.1:%d/api/v1/query?query=%s" % (prom_port, urllib.parse.quote(q))
        try:
            with OPENER.open(url, timeout=5) as r:
                return json.loads(r.read().decode())
        except OSError:
            return None

    def done_is(n):
        got = query('vantiro_order_done{order="A1"}')
        res = got and got.get("status") == "success" and got["data"]["result"]
        return bool(res) and float(res[0]["value"][1]) == n

    try:
        h.wait_for(lambda: done_is(3), "Prometheus to read A1's done gauge", timeout=40)
    except AssertionError:
        log.flush()
        raise AssertionError("no done gauge: %r\n%s" % (query('vantiro_order_done'), open(log.name).read()[-3000:]))
    # One more PASS, and the next scrape carries it.
    r = run(folder, "write", "--step", "--order", "A1", "-q", "-p", good.link, record=db)
    check(r.returncode == 0, "a fourth write: %r" % r.stderr)
    h.wait_for(lambda: done_is(4), "Prometheus to see the fourth PASS", timeout=20)
    up = query('up{job="vantiro"}')
    check(up["data"]["result"][0]["value"][1] == "1", "the target is up: %r" % up)
    stop()
    check(srv.stop() == 0, "SIGTERM ends serve")


def test_a_held_port_is_refused(folder, cleanup):
    srv = Serve(folder, "--record", os.path.join(folder, "x.db"))
    cleanup.append(srv.stop)
    r = subprocess.run([VANTIRO, "serve", "--listen", "127.0.0.1:%d" % srv.port, "--record", "x.db"], cwd=folder,
                       env=env_for("second"), capture_output=True, text=True, timeout=h.TIMEOUT)
    check(r.returncode == 2 and r.stderr.strip() == "vantiro: serve: port %d is in use" % srv.port,
          "a second serve on the port: %d %r" % (r.returncode, r.stderr))
    # Another program's listener, without any reuse option, is refused the same way.
    other = socket.socket()
    other.bind(("127.0.0.1", 0))
    other.listen(1)
    cleanup.append(other.close)
    port = other.getsockname()[1]
    r = subprocess.run([VANTIRO, "serve", "--listen", "127.0.0.1:%d" % port, "--record", "x.db"], cwd=folder,
                       env=env_for("third"), capture_output=True, text=True, timeout=h.TIMEOUT)
    check(r.returncode == 2 and "port %d is in use" % port in r.stderr, "another program's port: %r" % r.stderr)
    # The queue that waits for the pool is as long as the pool (ss shows a listener's queue as Send-Q).
    if shutil.which("ss"):
        out = subprocess.run(["ss", "-ltnH", "sport = :%d" % srv.port], capture_output=True, text=True).stdout.split()
        check(len(out) >= 3 and out[2] == "64", "the listen backlog: %r" % out)
    status, _, _ = srv.get("/metrics")
    check(status == 200 and srv.stop() == 0, "the first server kept serving")


if __name__ == "__main__":
    h.run([test_metrics_keep_the_rules, test_prometheus_scrapes_serve, test_a_held_port_is_refused])
