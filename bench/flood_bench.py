#!/usr/bin/python3
"""Message floods: the whole host program (`tavik --headless`, its default
settings) and a minimal slixmpp client, one after the other against the same
scripted server on 127.0.0.1, fed the same bytes.

Cases:
  one       10,000 messages from one roster contact
  many      10,000 messages from 1,000 roster contacts (10 each)
  strangers 100,000 messages from 10,000 senders not in the roster

For each client: the drain time (first byte of the flood written to the
answer of a version query that follows the last message read back) and the
growth of its resident memory (VmRSS after the drain minus VmRSS before the
flood; VmHWM too). For Tavik also:
  - reply: in the middle of the flood a message from a new party is followed
    by a version query; the time from the program having taken in that
    message (its contact count read through the control channel) to the
    query's answer read back: how long an outgoing stanza waits behind the
    flood's own work;
  - keys (strangers): a key every 20 ms through the flood, the time each
    took to be handled; queries: ten version queries spread over the
    flood, all answered.

Rooms (--rooms, Tavik only): the program joins the support room (key 4),
then N occupants' presences arrive in one go, then a version query: the
time from the first presence written to the answer read back.

    /usr/bin/python3 bench/flood_bench.py --build build [--cases one,many,strangers]
                                          [--rooms 1000,10000,20000]
                                          [--json FILE] [--no-peer]

`make bench-flood` runs the three cases.
"""

import argparse
import json
import os
import re
import shutil
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from login_bench import Conn, allow_plaintext, control, write_settings, DOMAIN, USER  # noqa: E402

OWN = "%s@%s/Tavik" % (USER, DOMAIN)
HEADER = ("<?xml version='1.0'?><stream:stream xmlns='jabber:client' "
          "xmlns:stream='http://etherx.jabber.org/streams' id='%d' "
          "from='%s' version='1.0' xml:lang='en'>")
LEGACY_HEADER = ("<?xml version='1.0'?><stream:stream xmlns='jabber:client' "
                 "xmlns:stream='http://etherx.jabber.org/streams' id='77' "
                 "from='%s' xml:lang='en'>" % DOMAIN)
MARKER = "marker@strangers.example/x"

CASES = {
    # name: (messages, senders, senders in the roster)
    "one": (10000, 1, True),
    "many": (10000, 1000, True),
    "strangers": (100000, 10000, False),
}


def sender(i, roster):
    return ("friend%05d@friends.example/phone" if roster else "s%05d@strangers.example/x") % i


def roster_result(iq_id, n):
    items = "".join("<item jid='friend%05d@friends.example' name='Friend %d' subscription='both'/>"
                    % (i, i) for i in range(n))
    return ("<iq type='result' id='%s' to='%s'><query xmlns='jabber:iq:roster'>%s</query></iq>"
            % (iq_id, OWN, items)).encode()


def version_query(qid):
    return ("<iq type='get' id='%s' from='probe@%s/bench' to='%s'>"
            "<query xmlns='jabber:iq:version'/></iq>" % (qid, DOMAIN, OWN))


def flood_bytes(n, senders, roster, queries):
    """The flood: n messages round-robin over the senders; after message
    n/2 the marker's message and the query "flood_mid"; `queries` more
    queries spread over it ("flood_q0", ...); "flood_end" after the last."""
    parts = []
    every = n // queries if queries else 0
    for i in range(n):
        parts.append("<message from='%s' to='%s' type='chat' id='m%d'><body>Message %d of the "
                     "flood, a line of ordinary length</body></message>"
                     % (sender(i % senders, roster), OWN, i, i))
        if i == n // 2:
            parts.append("<message from='%s' to='%s' type='chat'><body>marker</body></message>"
                         % (MARKER, OWN))
            parts.append(version_query("flood_mid"))
        if every and i % every == every - 1:
            parts.append(version_query("flood_q%d" % (i // every)))
    parts.append(version_query("flood_end"))
    return "".join(parts).encode()


def status_kb(pid, key):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith(key + ":"):
                return int(line.split()[1])
    return 0


class Server:
    """One listening socket on loopback; accept() gives a Conn."""

    def __init__(self, timeout):
        self.lst = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.lst.bind(("127.0.0.1", 0))
        self.lst.listen(1)
        self.lst.settimeout(timeout)
        self.port = self.lst.getsockname()[1]

    def accept(self):
        sock, _ = self.lst.accept()
        sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        return sock, Conn(sock)

    def close(self):
        self.lst.close()


def answer_text(qid, quote="'"):
    return ("id=%s%s%s" % (quote, qid, quote)).encode()


def watch(conn, texts):
    """Notes the time each text is first read from now on (before the flood
    is written, so that the time is the reading's, not the asking's)."""
    with conn.cv:
        for t in texts:
            if t not in conn.watch:
                conn.watch.append(t)


def wait_id(conn, qid, timeout, quote="'"):
    """Time at which the answer to query qid was read (slixmpp quotes its
    attributes with '"')."""
    return conn.wait_for(answer_text(qid, quote), timeout)


ROOM = "tavik@conference.localhost"  # the support room, joined with key 4


def occupant_bytes(n):
    parts = ["<presence from='%s/Nick %d' to='%s'><x xmlns='http://jabber.org/protocol/muc#user'>"
             "<item affiliation='none' role='participant' jid='user%d@friends.example/phone'/>"
             "</x></presence>" % (ROOM, i, OWN, i) for i in range(n)]
    parts.append(version_query("flood_end"))
    return "".join(parts).encode()


def run_tavik(build, case, payload, timeout):
    if case.startswith("room"):
        n, senders, roster = int(case[4:]), 0, True
    else:
        n, senders, roster = CASES[case]
    queries = 10 if case == "strangers" else 0
    home = tempfile.mkdtemp(prefix="tavik-flood-")
    srv = Server(timeout)
    proc = None
    try:
        settings = os.path.join(home, "4", "ZBin", "etc", "Tavik.bcfg")
        os.makedirs(os.path.dirname(settings))
        write_settings(build, settings, srv.port)
        allow_plaintext(build, home, settings)
        err = open(os.path.join(home, "stderr.txt"), "wb")
        proc = subprocess.Popen(
            [os.path.join(build, "tavik"), "--home", home, "--headless", "--control", "-",
             "4:\\ZBin\\etc\\Tavik.bcfg"],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=err, cwd=home)
        sock, conn = srv.accept()
        conn.wait_for(b"<stream:stream", timeout)
        sock.sendall(LEGACY_HEADER.encode())
        conn.wait_for(b"Tavik_auth_req", timeout)
        sock.sendall(b"<iq type='result' id='Tavik_auth_req'/>")
        conn.wait_for(b"Tavik_rost_req", timeout)
        sock.sendall(roster_result("Tavik_rost_req", senders if roster else 0))
        conn.wait_for(b"<presence><priority>", timeout)
        control(proc, "wait 1500")
        state = dict(l.split("=", 1) for l in control(proc, "state") if "=" in l)
        base_contacts = int(state["NContacts"])
        if case.startswith("room"):
            control(proc, "key 4")
            conn.wait_for(("to='%s/" % ROOM).encode(), timeout)
            control(proc, "wait 500")
            base_contacts += 1
        rss0 = status_kb(proc.pid, "VmRSS")

        lock = threading.Lock()
        marker = {}
        keys = []
        done = threading.Event()

        def poll_marker():
            # The program has taken in the marker's message once its contact
            # is in the list.
            while not done.is_set():
                t_ask = time.perf_counter()
                with lock:
                    st = dict(l.split("=", 1) for l in control(proc, "state") if "=" in l)
                if int(st["NContacts"]) > base_contacts:
                    marker["seen"] = time.perf_counter()
                    return
                marker["before"] = t_ask  # the state was read after this
                time.sleep(0.001)

        def press():
            while not done.is_set():
                k0 = time.perf_counter()
                with lock:
                    control(proc, "key UP")
                keys.append(time.perf_counter() - k0)
                time.sleep(0.02)

        helpers = ([threading.Thread(target=press, daemon=True)] if case == "strangers" else
                   [] if case.startswith("room") else
                   [threading.Thread(target=poll_marker, daemon=True)])
        watch(conn, [answer_text(q) for q in
                     ["flood_end", "flood_mid"] + ["flood_q%d" % i for i in range(queries)]])
        t0 = time.perf_counter()
        for h in helpers:
            h.start()
        sock.sendall(payload)
        t_end = wait_id(conn, "flood_end", timeout)
        t_mid = wait_id(conn, "flood_mid", timeout) if case in ("one", "many") else 0
        answered = [wait_id(conn, "flood_q%d" % i, 1) - t0 for i in range(queries)]
        done.set()
        for h in helpers:
            h.join()
        rss1 = status_kb(proc.pid, "VmRSS")
        hwm = status_kb(proc.pid, "VmHWM")
        st = dict(l.split("=", 1) for l in control(proc, "state") if "=" in l)
        entries = int(st["NContacts"])
        if case.startswith("room"):
            # The figure counts only if every occupant is in the list.
            if entries < base_contacts + n:
                raise RuntimeError("only %s entries for %d occupants" % (st["NContacts"], n))
        proc.stdin.write(b"quit\n")
        proc.stdin.flush()
        try:
            proc.wait(timeout=30)
        except subprocess.TimeoutExpired:
            proc.kill()
        sock.close()
        err.close()
        row = {"drain_s": t_end - t0, "rss_before_MB": rss0 / 1024.0,
               "rss_after_MB": rss1 / 1024.0, "rss_growth_MB": (rss1 - rss0) / 1024.0,
               "vm_hwm_MB": hwm / 1024.0, "entries_before": base_contacts,
               "entries_after": entries}
        if "seen" in marker and "before" in marker:
            # The marker was taken in after the last read of the state that
            # did not show it began, and its query is the next stanza: the
            # answer waited at most this long.
            row["reply_ms"] = (t_mid - marker["before"]) * 1e3
        if keys:
            keys.sort()
            row["keys"] = {"n": len(keys), "median_ms": statistics.median(keys) * 1e3,
                           "p90_ms": keys[int(len(keys) * 0.9)] * 1e3, "max_ms": keys[-1] * 1e3}
        if queries:
            row["queries_answered_s"] = answered
        with open(os.path.join(home, "stderr.txt"), "rb") as f:
            noise = f.read().decode("utf-8", "replace").strip()
        if noise:
            row["stderr"] = noise[:2000]
        return row
    finally:
        if proc and proc.poll() is None:
            proc.kill()
            proc.wait()
        srv.close()
        shutil.rmtree(home, ignore_errors=True)


PEER = r'''
import asyncio, logging, sys
import slixmpp
logging.disable(logging.CRITICAL)
port = int(sys.argv[1])
class Peer(slixmpp.ClientXMPP):
    def __init__(self):
        super().__init__("%(jid)s", "pw")
        self["feature_mechanisms"].unencrypted_plain = True
        self.count = 0
        self.add_event_handler("session_start", self.start)
        self.add_event_handler("message", self.on_message)
    async def start(self, _):
        await self.get_roster()
        self.send_presence()
    def on_message(self, msg):
        if msg["type"] in ("chat", "normal"):
            self.count += 1
p = Peer()
p.connect(("127.0.0.1", port), force_starttls=False, disable_starttls=True)
asyncio.get_event_loop().run_forever()
''' % {"jid": OWN}


def run_peer(case, payload, timeout):
    """The minimal slixmpp client on the same flood: SASL PLAIN in the clear,
    bind, the roster, a presence, then the flood."""
    n, senders, roster = CASES[case]
    srv = Server(timeout)
    proc = None
    try:
        proc = subprocess.Popen(["/usr/bin/python3", "-c", PEER, str(srv.port)],
                                stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        sock, conn = srv.accept()
        conn.wait_for(b"<stream:stream", timeout)
        sock.sendall((HEADER % (1, DOMAIN)).encode() +
                     b"<stream:features><mechanisms xmlns='urn:ietf:params:xml:ns:xmpp-sasl'>"
                     b"<mechanism>PLAIN</mechanism></mechanisms></stream:features>")
        conn.wait_for(b"<auth", timeout)
        mark = len(conn.data)
        sock.sendall(b"<success xmlns='urn:ietf:params:xml:ns:xmpp-sasl'/>")
        deadline = time.monotonic() + timeout
        while b"<stream:stream" not in conn.data[mark:]:
            if time.monotonic() > deadline:
                raise RuntimeError("the peer did not restart its stream")
            time.sleep(0.005)
        sock.sendall((HEADER % (2, DOMAIN)).encode() +
                     b"<stream:features><bind xmlns='urn:ietf:params:xml:ns:xmpp-bind'/>"
                     b"</stream:features>")
        conn.wait_for(b"<iq", timeout)

        def iq_id(after):
            while True:
                m = re.search(rb"<iq[^>]*?id=['\"]([^'\"]+)['\"][^>]*>(?:(?!</iq>).)*" + after,
                              conn.data, re.S)
                if m:
                    return m.group(1).decode()
                if time.monotonic() > deadline:
                    raise RuntimeError("no iq with %r from the peer" % after)
                time.sleep(0.005)

        bid = iq_id(rb"<bind")
        sock.sendall(("<iq type='result' id='%s'><bind xmlns='urn:ietf:params:xml:ns:xmpp-bind'>"
                      "<jid>%s</jid></bind></iq>" % (bid, OWN)).encode())
        conn.wait_for(b"jabber:iq:roster", timeout)
        rid = iq_id(rb"jabber:iq:roster")
        sock.sendall(roster_result(rid, senders if roster else 0))
        conn.wait_for(b"<presence", timeout)
        time.sleep(1.5)
        rss0 = status_kb(proc.pid, "VmRSS")
        watch(conn, [answer_text("flood_end", '"')])
        t0 = time.perf_counter()
        sock.sendall(payload)
        t_end = wait_id(conn, "flood_end", timeout, '"')
        rss1 = status_kb(proc.pid, "VmRSS")
        hwm = status_kb(proc.pid, "VmHWM")
        sock.close()
        return {"drain_s": t_end - t0, "rss_before_MB": rss0 / 1024.0,
                "rss_after_MB": rss1 / 1024.0, "rss_growth_MB": (rss1 - rss0) / 1024.0,
                "vm_hwm_MB": hwm / 1024.0}
    finally:
        if proc and proc.poll() is None:
            proc.kill()
            proc.wait()
        srv.close()


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--build", default="build")
    ap.add_argument("--cases", default="one,many,strangers")
    ap.add_argument("--timeout", type=float, default=600.0)
    ap.add_argument("--no-peer", action="store_true", help="Tavik only")
    ap.add_argument("--rooms", default="",
                    help="room sizes to time, such as 1000,10000,20000 (none by default)")
    ap.add_argument("--json", help="also write the figures to this file")
    args = ap.parse_args()
    build = os.path.abspath(args.build)
    if not os.path.exists(os.path.join(build, "tavik")):
        sys.exit("no %s/tavik: build first" % build)
    results = {}
    print("%-10s %-8s %9s %9s %9s %9s %10s" % ("case", "client", "drain s", "RSS MB", "growth MB",
                                               "HWM MB", "reply ms"))
    for case in [c for c in args.cases.split(",") if c]:
        n, senders, roster = CASES[case]
        payload = flood_bytes(n, senders, roster, 10 if case == "strangers" else 0)
        res = {"messages": n, "senders": senders, "bytes": len(payload)}
        res["tavik"] = run_tavik(build, case, payload, args.timeout)
        if not args.no_peer:
            res["slixmpp"] = run_peer(case, payload, args.timeout)
        results[case] = res
        for who in ("tavik", "slixmpp"):
            if who not in res:
                continue
            r = res[who]
            reply = "<%.1f" % r["reply_ms"] if "reply_ms" in r else ""
            print("%-10s %-8s %9.2f %9.1f %9.1f %9.1f %10s" % (
                case, who, r["drain_s"], r["rss_after_MB"], r["rss_growth_MB"], r["vm_hwm_MB"],
                reply))
        if "slixmpp" in res:
            print("  drain ratio tavik/slixmpp: %.2f" %
                  (res["tavik"]["drain_s"] / res["slixmpp"]["drain_s"]))
        t = res["tavik"]
        if "keys" in t:
            print("  keys during the flood: %(n)d, median %(median_ms).1f ms, 90%% within "
                  "%(p90_ms).1f ms, max %(max_ms).1f ms" % t["keys"])
        print("  entries in the list: %d before, %d after" % (t["entries_before"],
                                                            t["entries_after"]))
        if "queries_answered_s" in t:
            print("  version queries answered at (s): " +
                  " ".join("%.2f" % x for x in t["queries_answered_s"]))
        if "stderr" in t:
            print("  stderr of the program:\n    " + t["stderr"].replace("\n", "\n    "))
        sys.stdout.flush()
    if args.rooms:
        print("%10s %9s %12s %9s" % ("occupants", "join s", "us/occupant", "RSS MB"))
    for n in [int(x) for x in args.rooms.split(",") if x]:
        r = run_tavik(build, "room%d" % n, occupant_bytes(n), args.timeout)
        results["room%d" % n] = r
        print("%10d %9.3f %12.1f %9.1f" % (n, r["drain_s"], r["drain_s"] * 1e6 / n,
                                           r["rss_after_MB"]))
        sys.stdout.flush()
    if args.json:
        with open(args.json, "w") as f:
            json.dump(results, f, indent=1)


if __name__ == "__main__":
    main()
