"""The line view's Orders page end to end, on each store: an order created with
`order create` and run by `write --step --order` on two stations against
pagersims shows in headless chromium with the figures of `order status --json`,
/api/orders is those objects, and the Line page's tile names the order and
its operator, escaped. Screenshots go to e2e-shots/ beside the binary."""
import json
import os
import re
import subprocess

import harness as h
from harness import check
from test_serve import ATTR, FAST, VANTIRO, Serve, browser, env_for, store_targets, untouched


def run(folder, *args, station="st-a", record=None, operator=None):
    env = env_for(station)
    env["VANTIRO_RECORD"] = record
    if operator is not None:
        env["VANTIRO_OPERATOR"] = operator
    return subprocess.run([VANTIRO] + list(args), cwd=folder, env=env, capture_output=True, text=True,
                          stdin=subprocess.DEVNULL, timeout=h.TIMEOUT)


def pct(v):
    return "-" if v is None else "%.1f%%" % v


def test_orders_page_in_a_browser(folder, cleanup):
    for store, record in store_targets(folder, cleanup):
        sub = os.path.join(folder, store)
        os.mkdir(sub)
        h.write_settings(sub, D=0, S=1, I=1)
        h.write_image(os.path.join(sub, "line.wri"), h.make_image(caps=[1000, 1001], serial="00001", on=(0, 1)))
        good = h.Sim(sub, eeprom="a.wri", link=os.path.join(sub, "link-a"), args=FAST)
        bad = h.Sim(sub, eeprom="b.wri", link=os.path.join(sub, "link-b"), args=FAST + ["--fault", "verify-differs=5"])
        for k, s in (("a", good), ("b", bad)):
            s.control, s.log = os.path.join(sub, "control-" + k), os.path.join(sub, k + ".log")
            cleanup.append(s.stop)
            s.start()
        # A pager of no order holds 00002 already: the order's run steps past it, and both views say so.
        h.write_image(os.path.join(sub, "other.wri"), h.make_image(caps=[5000, 5001], serial="00002", on=(0, 1)))
        good.new_pager()
        r = run(sub, "write", "--step", "-q", "-p", good.link, "other.wri", record=record)
        check(r.returncode == 0, "%s: the other pager: %d %r" % (store, r.returncode, r.stderr))
        r = run(sub, "order", "create", "A1", "--image", "line.wri", "--serials", "00001-00012", "--quantity", "10",
                record=record)
        check(r.returncode == 0, "%s: create: %r" % (store, r.stderr))
        srv = Serve(sub, "--record", record)
        cleanup.append(srv.stop)
        status, body, _ = srv.get("/api/orders")
        check(status == 200 and [o["done"] for o in json.loads(body)] == [0], "%s: a new order: %s" % (store, body))

        # Two PASS on one station, one FAIL on another whose operator has a hostile name.
        for _ in range(2):
            good.new_pager()
            r = run(sub, "write", "--step", "--order", "A1", "-q", "-p", good.link, record=record, operator="Ann")
            check(r.returncode == 0, "%s: write on a: %d %r" % (store, r.returncode, r.stderr))
        r = run(sub, "write", "--step", "--order", "A1", "-q", "-p", bad.link, station="st-b", record=record,
                operator=ATTR)
        check(r.returncode == 15, "%s: a failing write on b: %d %r" % (store, r.returncode, r.stderr))

        r = run(sub, "order", "status", "A1", "--json", record=record)
        want = json.loads(r.stdout)
        # The edits' audit lines are order status's own; the board shows the figures.
        check(want.pop("changes") == [], "%s: no edits, no audit lines" % store)
        check(want["done"] == 2 and want["failed"] == 1 and want["remaining"] == 8 and want["reworks"] == 0 and
              want["end"] is None, "%s: status %r" % (store, want))
        check([x["text"] for x in want["skipped"]] == ["00002 skipped: on row 1 (PASS)"], "%s: skipped %r" % (
            store, want["skipped"]))
        status, body, _ = srv.get("/api/orders")
        check(status == 200 and json.loads(body) == [want], "%s: /api/orders is order status --json: %s" % (store, body))
        check("pin" not in body.lower(), "%s: no PIN hash in /api/orders" % store)

        dom = browser(sub, srv.base + "/orders", "orders-%s.png" % store)
        card = re.search(r'<section class="order" data-order="A1" data-state="open">(.*?)</section>', dom, re.S)
        check(card is not None, "%s: a card for A1: %s" % (store, dom[-2000:]))
        # A serial number is a link to its unit page.
        shown = {k: re.sub(r'<a href="/unit/(\d{5})">\1</a>', r"\1", v)
                 for k, v in re.findall(r'<b data-key="(\w+)">((?:[^<]|<a [^>]*>[^<]*</a>)*)</b>', card.group(1))}
        check('<a href="/unit/%s">' % want["last_serial"] in card.group(1), "%s: the last serial links to its unit" % store)
        check(shown == {"quantity": str(want["quantity"]), "goal": str(want["goal"]), "done": str(want["done"]),
                        "failed": str(want["failed"]), "reworks": str(want["reworks"]),
                        "remaining": str(want["remaining"]),
                        "yield_pct": pct(want["yield_pct"]), "first_pass_yield_pct": pct(want["first_pass_yield_pct"]),
                        "last_serial": want["last_serial"]}, "%s: the card's figures %r, status %r" % (store, shown, want))
        stations = re.findall(r'<tr data-station="([^"]*)"><td>[^<]*</td><td class="done">(\d+)</td>'
                              r'<td class="failed">(\d+)</td>', card.group(1))
        check(stations == [(s["station"], str(s["done"]), str(s["failed"])) for s in want["stations"]],
              "%s: per station %r" % (store, stations))
        check('class="done" width="120.0"' in card.group(1), "%s: the bar is 2 of 10 done" % store)
        skipped = re.findall(r'<li data-field="(\w+)" data-value="(\d+)" data-row="(\d+)">([^<]*)', card.group(1))
        check(skipped == [(x["field"], x["value"], str(x["row"]), x["text"] + " · ") for x in want["skipped"]],
              "%s: the card lists what the run stepped past %r" % (store, skipped))
        untouched(dom, "%s Orders" % store)

        # The Line page's tiles carry the order and who ran it, as typed.
        status, body, _ = srv.get("/api/live")
        live = {x["station"]: x for x in json.loads(body)}
        check(live["st-a"]["order"] == "A1" and live["st-a"]["operator"] == "Ann" and
              live["st-b"]["operator"] == ATTR, "%s: live order and operator %r" % (store, live))
        dom = browser(sub, srv.base + "/", "line-orders-%s.png" % store)
        check("operator Ann &middot; order A1" in dom.replace("·", "&middot;"), "%s: the tile names them" % store)
        check("operator \"&gt;&lt;img src=x onerror=\"document.title='pwned'\"&gt;" in dom,
              "%s: a hostile operator shows as typed" % store)
        untouched(dom, "%s Line" % store)
        check(srv.stop() == 0, "%s: SIGTERM ends serve" % store)


if __name__ == "__main__":
    h.run([test_orders_page_in_a_browser])
