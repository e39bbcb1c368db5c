"""Shared steps of the link tests: a client logged in through a fault proxy,
its chat window open on a peer, messages typed through the control channel,
and the count of what arrived on each side (the peer's received stanzas,
the client's history file)."""

import os
import re
import time

import bed
from faultproxy import FaultProxy
from peer import Peer

ONLINE = "12"


def client_through_proxy(case, srv, me, seed=1, delay=0.0, sasl=True):
    """A FaultProxy in front of srv and the client logged in through it."""
    proxy = FaultProxy(srv.port, seed=seed, delay=delay)
    case.addCleanup(proxy.close)
    # What passed, for a look after a failure (kept with --keep).
    case.addCleanup(proxy.dump, bed.test_dir(case))
    app = bed.start_client(case, srv, me, port=proxy.port, sasl=sasl,
                           **{"History": "Enabled", "Composing Events": 0,
                              "Display pop-ups": 0})
    case.assertTrue(app.until_state("Jabber_state", ONLINE, 30000),
                    "%s\n%s" % (app.state(), app.log_tail()))
    return proxy, app


def peer_with_chat_open(case, srv, pal, app, me):
    """The peer logged in (straight to the server) and the client's chat
    window open on it, through the line its first message made."""
    p = Peer(os.path.join(bed.test_dir(case), "peer-%s.log" % pal))
    case.addCleanup(p.close)
    p.login(srv, pal)
    p.send(to=srv.jid(me), body="start")
    case.assertTrue(app.until_state("unread", "1", 15000), app.state())
    case.assertTrue(app.until_state("top", "main", 5000), app.screen_text())
    app.key("HASH")
    app.wait(200)
    app.key("ENTER")
    case.assertTrue(app.until_state("top", "chat", 5000), app.screen_text())
    return p


def back_to_chat(app):
    """Closes whatever a notice or box put over the chat window."""
    for _ in range(5):
        top = app.state()["top"]
        if top == "chat":
            return True
        if top in ("notice", "box"):
            app.key("ENTER")
        elif top == "dialog":
            app.key("RSOFT")
        elif top == "main":
            app.key("HASH")
            app.wait(200)
            app.key("ENTER")
        app.wait(200)
    return app.state()["top"] == "chat"


def type_message(app, text):
    """The green key in the chat window, the text, the green key again.
    Returns the session state at the moment of sending."""
    back_to_chat(app)
    app.key("GREEN")
    if not app.until_state("top", "dialog", 5000):
        return None
    app.type(text)
    state = app.state()["Jabber_state"]
    app.key("GREEN")
    app.until_state("top", "chat", 5000)
    return state


def history_records(app, srv, me, pal):
    """(incoming bodies, own bodies) of the history file with pal."""
    path = os.path.join(app.home, "4", "ZBin", "Tavik", "history", srv.jid(pal) + ".txt")
    try:
        with open(path, "rb") as f:
            data = f.read().decode("cp1251", "replace")
    except FileNotFoundError:
        return [], []
    incoming, own = [], []
    for rec in data.split("\r\n----------\r\n")[1:]:
        head, _, body = rec.partition("\r\n")
        who = head.rsplit(": ", 1)[0]
        (own if who == srv.jid(me) else incoming).append(body)
    return incoming, own


def counts(sent, got):
    """lost and duplicated of `sent` (ordered names) in `got`."""
    lost = [s for s in sent if got.count(s) == 0]
    dup = sorted({s for s in sent if got.count(s) > 1})
    return lost, dup


def in_order(sent, got):
    """True when the first arrivals of `sent` came in the order sent."""
    seen = []
    for g in got:
        if g in sent and g not in seen:
            seen.append(g)
    order = [s for s in sent if s in seen]
    return seen == order


def wait_quiet(fn, settle=3.0, timeout=120.0):
    """Calls fn() until its value has not changed for `settle` s."""
    last, since = None, time.monotonic()
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        v = fn()
        if v != last:
            last, since = v, time.monotonic()
        elif time.monotonic() - since >= settle:
            return v
        time.sleep(0.5)
    return last


def bodies(events, prefix):
    return [e.get("body") for e in events
            if e.get("kind") == "message" and re.match(prefix, e.get("body") or "")]
