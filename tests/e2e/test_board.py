"""The board as a supervisor reads it, in headless chromium: a record with an open,
a complete and a closed order, a FAIL gone stale, a port stopped at its order's
end, a maybe-written row and a duplicate. Every page is screenshotted into
e2e-shots/ beside the binary; the checks read the tiles' texts, the Line
page's counts and order bars, the Orders page's order and bars, the Rows
page's result colours as the browser computes them, and every chart label's
box as the browser lays it out, which must lie inside its SVG."""
import json
import os
import re
import sqlite3
import subprocess
import time

import harness as h
from harness import check
from test_serve import FAST, SHOTS, VANTIRO, Serve, browser, env_for, untouched

LONG_FAIL = "a label long enough that a chart must wrap or cut it at its end"


def run(folder, *args, station="st-a", db=None, operator="Ann"):
    env = env_for(station)
    env["VANTIRO_RECORD"] = db
    env["VANTIRO_OPERATOR"] = operator
    return subprocess.run([VANTIRO] + list(args), cwd=folder, env=env, capture_output=True, text=True,
                          stdin=subprocess.DEVNULL, timeout=h.TIMEOUT)


# Measures what only the browser knows, in a copy of a page (the server forbids scripts): each chart
# label's box against its SVG's view box, and each result cell's colours.
PROBE = """<script>
const out = {labels: [], cells: []};
for (const svg of document.querySelectorAll('svg')) {
  const vb = svg.viewBox.baseVal;
  for (const t of svg.querySelectorAll('text')) {
    const b = t.getBBox();
    out.labels.push({text: t.textContent, inside: b.x >= vb.x - 0.5 && b.y >= vb.y - 0.5 &&
                     b.x + b.width <= vb.x + vb.width + 0.5 && b.y + b.height <= vb.y + vb.height + 0.5});
  }
}
for (const td of document.querySelectorAll('td.result')) {
  const s = getComputedStyle(td);
  out.cells.push({id: td.parentElement.dataset.id, text: td.textContent, bg: s.backgroundColor});
}
const pre = document.createElement('pre');
pre.id = 'probe';
pre.textContent = JSON.stringify(out);
document.body.appendChild(pre);
</script>"""


def probe(folder, srv, path, name):
    status, body, _ = srv.get(path)
    check(status == 200, "%s: %d" % (path, status))
    copy = os.path.join(folder, name + ".html")
    with open(copy, "w") as f:
        f.write(body.replace("<meta http-equiv=\"refresh\"", "<meta data-no-refresh").replace("</body>", PROBE + "</body>"))
    dom = browser(folder, "file://" + copy)
    m = re.search(r'<pre id="probe">(.*?)</pre>', dom, re.S)
    check(m is not None, "%s: the probe ran: %s" % (path, dom[-1500:]))
    return json.loads(m.group(1).replace("&amp;", "&").replace("&lt;", "<").replace("&gt;", ">").replace("&quot;", '"'))


def make_board(folder, cleanup):
    db = os.path.join(folder, "line.db")
    h.write_settings(folder, D=0, S=1, I=1)
    h.write_image(os.path.join(folder, "line.wri"), h.make_image(caps=[1000], serial="00001", on=(0,)))
    good = h.Sim(folder, eeprom="a.wri", link="link-a", args=FAST).start()
    bad = h.Sim(folder, eeprom="b.wri", link="link-b", args=FAST + ["--fault", "verify-differs=5"])
    bad.control, bad.log = os.path.join(folder, "control-b"), os.path.join(folder, "b.log")
    bad.start()
    cleanup += [good.stop, bad.stop]
    for name, qty in (("A1", "10"), ("C1", "1"), ("Z1", "5")):
        r = run(folder, "order", "create", name, "--image", "line.wri", "--quantity", qty, db=db)
        check(r.returncode == 0, "create %s: %r" % (name, r.stderr))
        time.sleep(0.01)  # distinct creation times: the Orders page sorts by them
    check(run(folder, "order", "close", "Z1", db=db).returncode == 0, "close Z1")
    for order in ("A1", "A1", "C1"):
        r = run(folder, "write", "--step", "--order", order, "-q", "-p", good.link, db=db)
        check(r.returncode == 0, "write %s: %d %r" % (order, r.returncode, r.stderr))
        good.new_pager()
    # C1 is complete: the next run on that port stops there, and its tile says so.
    r = run(folder, "write", "--step", "--order", "C1", "-q", "-p", good.link, db=db)
    check(r.returncode == 5, "C1 complete: %d %r" % (r.returncode, r.stderr))
    r = run(folder, "write", "--step", "--order", "A1", "-q", "-p", bad.link, station="st-b", db=db, operator="Bob")
    check(r.returncode == 15, "a failed verify: %d %r" % (r.returncode, r.stderr))
    c = sqlite3.connect(db)
    # The FAIL's station went quiet 45 s ago; a station gone for two days has left the line.
    c.execute("UPDATE live SET updated_ms = updated_ms - 45000 WHERE station = 'st-b'")
    c.execute("INSERT INTO live VALUES ('st-gone', '/dev/ttyS9', 'PASS', 100, '', '00009', '0000009', '', '', ?)",
              (int((time.time() - 2 * 86400) * 1000),))
    # A second PASS holding the first's serial number, and a failure whose text is long.
    c.execute("UPDATE records SET serial_no = (SELECT serial_no FROM records WHERE id = 1) WHERE id = 2")
    cols = [r[1] for r in c.execute("PRAGMA table_info(records)") if r[1] != "id"]
    picked = {"uuid": "'planted'", "station": "'st-c'", "result": "3", "text": "?", "maybe_written": "0",
              "port_fault": "0"}
    c.execute("INSERT INTO records (%s) SELECT %s FROM records WHERE id = 1" %
              (", ".join('"%s"' % k for k in cols), ", ".join(picked.get(k, '"%s"' % k) for k in cols)), (LONG_FAIL,))
    c.commit()
    c.close()
    # Rows planted by hand are counted once the tallies and the duplicates are counted again.
    check(run(folder, "record", "reindex", db=db).returncode == 0, "record reindex")
    return db


def test_the_board_in_a_browser(folder, cleanup):
    db = make_board(folder, cleanup)
    srv = Serve(folder, "--record", db)
    cleanup.append(srv.stop)
    summary = json.loads(run(folder, "record", "summary", "--json", db=db).stdout)["total"]

    h.wait_for(lambda: 'id="duplicates"' in srv.get("/")[1], "the duplicates banner", timeout=15)
    dom = browser(folder, srv.base + "/", "board-line.png")
    tiles = {m[1]: (m[0], m[2], m[3]) for m in re.findall(
        r'<div class="tile ([\w ]+)" data-station="([^"]*)" data-port="[^"]*" data-state="([^"]*)"'
        r'(?: data-stale="1")?>(.*?)</div>\n', dom)}
    check(set(tiles) == {"st-a", "st-b"}, "one tile a port, the departed station gone: %r" % sorted(tiles))
    cls, state, inner = tiles["st-b"]
    check(cls == "fail stale" and state == "FAIL" and re.search(r"no news for 4\d s", inner),
          "a stale FAIL stays red and says so: %r %r" % (cls, inner))
    check('order A1 <b class="progress">2/10</b>' in inner, "the tile's order, done against its goal: %r" % inner)
    live = {x["station"]: x for x in json.loads(srv.get("/api/live")[1])}
    check((live["st-b"]["order_done"], live["st-b"]["order_goal"]) == (2, 10) and live["st-a"]["order"] == "C1" and
          (live["st-a"]["order_done"], live["st-a"]["order_goal"]) == (1, 1), "/api/live's done/goal: %r" % live)
    cls, state, inner = tiles["st-a"]
    check(cls == "stopped" and state == "stopped" and "order C1 complete: 1 of 1" in inner,
          "a stopped port says so: %r %r" % (cls, inner))
    counts = dict(re.findall(r'<b data-key="([\w ]+)">(\d+)</b>', dom))
    check(counts == {"PASS": "3", "FAIL": "2", "port faults": "0", "maybe written": "1", "duplicates": "1"},
          "the quiet row of counts: %r (summary %r)" % (counts, summary))
    bars = re.findall(r'<div class="line-order" data-order="(\w+)">', dom)
    check(bars == ["A1"], "a bar for each open order: %r" % bars)
    check('class="done" width="120.0"' in dom, "A1: 2 of 10 done")
    untouched(dom, "Line")

    dom = browser(folder, srv.base + "/orders", "board-orders.png")
    order = re.findall(r'<section class="order" data-order="(\w+)" data-state="(\w+)">', dom)
    check(order == [("A1", "open"), ("Z1", "closed"), ("C1", "complete")],
          "open first, then newest first: %r" % order)
    a1 = re.search(r'data-order="A1".*?</section>', dom, re.S).group(0)
    check('class="done" width="120.0"' in a1 and re.search(r'class="failed" y="\d+" width="120.0"', a1),
          "done against the goal, failed attempts apart: %s" % a1[:600])

    dom = browser(folder, srv.base + "/rows", "board-rows.png")
    got = probe(folder, srv, "/rows", "rows")
    colour = {c["id"]: (c["text"], c["bg"]) for c in got["cells"]}
    rows = {r["id"]: r for r in json.loads(run(folder, "record", "list", "--json", db=db).stdout)}
    for rid, r in rows.items():
        text, bg = colour[str(rid)]
        want = ("PASS", "rgb(30, 125, 50)") if r["result"] == 7 else ("FAIL", "rgb(198, 40, 40)")
        check((text, bg) == want, "row %s (result %d): %r, not %r" % (rid, r["result"], (text, bg), want))
    maybe = [r["id"] for r in rows.values() if r["maybe_written"]]
    check(len(maybe) == 1 and re.search(r'<tr data-id="%d" class="r-fail maybe">' % maybe[0], dom), "the maybe-written row")
    check(re.search(r"<td>A1</td><td>Ann</td>", dom) and re.search(r"<td>A1</td><td>Bob</td>", dom),
          "order and operator columns")
    check(re.search(r"<th>kind</th>", dom) and "<td>write</td>" in dom, "the kind column")
    check(re.search(r'<td class="maybe">maybe written</td>', dom), "maybe_written said in its column")

    dom = browser(folder, srv.base + "/failures?period=all", "board-failures.png")
    check("<title>" + LONG_FAIL + "</title>" in dom, "the whole label on hover")
    got = probe(folder, srv, "/failures?period=all", "failures")
    outside = [l["text"] for l in got["labels"] if not l["inside"]]
    check(got["labels"] and not outside, "every label inside its chart: %r" % outside)
    for page in ("/shift", "/"):
        got = probe(folder, srv, page, page.strip("/") or "line")
        outside = [l["text"] for l in got["labels"] if not l["inside"]]
        check(not outside, "%s: every label inside its chart: %r" % (page, outside))
    browser(folder, srv.base + "/shift", "board-shift.png")
    for shot in ("board-line.png", "board-orders.png", "board-rows.png", "board-failures.png", "board-shift.png"):
        check(os.path.getsize(os.path.join(SHOTS, shot)) > 5000, shot)
    check(srv.stop() == 0, "SIGTERM ends serve")


if __name__ == "__main__":
    h.run([test_the_board_in_a_browser])
