#!/usr/bin/python3
"""Tavik beside minimal clients built on other XMPP libraries (libstrophe,
gloox, slixmpp), each through the same login against the same scripted
server on 127.0.0.1.

Tavik logs in as in bench/login_bench.py (legacy login). A peer logs in
with SASL PLAIN, binds and asks for the roster; the server answers every
request by the id the client chose, and then writes the same bytes as to
Tavik: a roster result of N items, N presences and a version query. The
figure is the time from the first roster byte written to the version
answer read back. Runs are interleaved (every client once, then again),
sizes one after the other; each run is a fresh process.

    python3 bench/peers_bench.py --build build [--contacts 500,5000,50000]
                                 [--runs N] [--peers strophe,gloox,slixmpp]
                                 [--window DISPLAY] [--json FILE]

The peers are built by `make bench-peers` into BUILD/peers/ (libstrophe-dev,
libgloox-dev and python3-slixmpp from Debian). Besides the login table it
prints the base RSS (logged in, empty roster) and the context switches of
the largest login, summed over every thread of the process.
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
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import login_bench as lb  # noqa: E402

PEERS = {
    "strophe": ("libstrophe", lambda build: [os.path.join(build, "peers", "strophe_peer")]),
    "gloox": ("gloox", lambda build: [os.path.join(build, "peers", "gloox_peer")]),
    "slixmpp": ("slixmpp", lambda build: ["/usr/bin/python3", os.path.join(
        os.path.dirname(os.path.abspath(__file__)), "peers", "slixmpp_peer.py")]),
}
INSTALL = {
    "strophe": "libstrophe-dev",
    "gloox": "libgloox-dev",
    "slixmpp": "python3-slixmpp",
}

HEADER = ("<?xml version='1.0'?><stream:stream xmlns='jabber:client' "
          "xmlns:stream='http://etherx.jabber.org/streams' id='%s' "
          "from='" + lb.DOMAIN + "' version='1.0' xml:lang='en'>")
SASL_FEATURES = ("<stream:features><mechanisms xmlns='urn:ietf:params:xml:ns:xmpp-sasl'>"
                 "<mechanism>PLAIN</mechanism></mechanisms></stream:features>")
BIND_FEATURES = ("<stream:features><bind xmlns='urn:ietf:params:xml:ns:xmpp-bind'/>"
                 "<session xmlns='urn:ietf:params:xml:ns:xmpp-session'/></stream:features>")
FULL_JID = "%s@%s/Tavik" % (lb.USER, lb.DOMAIN)
ROSTER_HEAD = ("<iq type='result' id='Tavik_rost_req' to='%s'>" % FULL_JID).encode()

IQ_RE = re.compile(rb"<iq\b[^>]*?(?:/>|>.*?</iq>)", re.S)
ID_RE = re.compile(rb"""\bid=(['"])(.*?)\1""")
TYPE_RE = re.compile(rb"""\btype=(['"])(.*?)\1""")


def missing(names, build):
    """The Debian packages to install for the peers asked for."""
    need = []
    for name in names:
        cmd = PEERS[name][1](build)
        if name == "slixmpp":
            ok = subprocess.run([cmd[0], "-c", "import slixmpp"],
                                capture_output=True).returncode == 0
        else:
            ok = os.access(cmd[0], os.X_OK)
        if not ok:
            need.append(INSTALL[name])
    return need


def wait_re(conn, pattern, start, timeout):
    """The first match of pattern in what the client wrote from `start`."""
    deadline = time.monotonic() + timeout
    with conn.cv:
        while True:
            m = pattern.search(conn.data, start)
            if m:
                return m
            left = deadline - time.monotonic()
            if left <= 0 or conn.closed:
                raise RuntimeError("no %r from the client (read %r)"
                                   % (pattern.pattern, conn.data[-300:]))
            conn.cv.wait(left)


def serve_peer_login(conn, sock, timeout):
    """SASL PLAIN, a new stream, bind; every other request gets an empty
    result. Returns the id of the roster request and the offset after it."""
    stream_re = re.compile(rb"<stream:stream\b[^>]*>")
    m = wait_re(conn, stream_re, 0, timeout)
    sock.sendall((HEADER % "s1").encode() + SASL_FEATURES.encode())
    m = wait_re(conn, re.compile(rb"<auth\b.*?(?:/>|</auth>)", re.S), m.end(), timeout)
    sock.sendall(b"<success xmlns='urn:ietf:params:xml:ns:xmpp-sasl'/>")
    m = wait_re(conn, stream_re, m.end(), timeout)
    sock.sendall((HEADER % "s2").encode() + BIND_FEATURES.encode())
    pos = m.end()
    while True:
        m = wait_re(conn, IQ_RE, pos, timeout)
        pos = m.end()
        iq = m.group(0)
        t = TYPE_RE.search(iq)
        i = ID_RE.search(iq)
        if not t or not i or t.group(2) not in (b"get", b"set"):
            continue
        iq_id = i.group(2)
        if b"jabber:iq:roster" in iq:
            return iq_id, pos
        if b"urn:ietf:params:xml:ns:xmpp-bind" in iq:
            sock.sendall(b"<iq type='result' id='" + iq_id + b"'><bind xmlns='urn:ietf:params:"
                         b"xml:ns:xmpp-bind'><jid>" + FULL_JID.encode() + b"</jid></bind></iq>")
        else:
            sock.sendall(b"<iq type='result' id='" + iq_id + b"'/>")


def peer_run(build, name, payload, timeout, stats):
    """One fresh peer process through one login; returns (seconds, VmHWM kB)."""
    lst = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    proc = None
    home = tempfile.mkdtemp(prefix="tavik-peer-")
    try:
        lst.bind(("127.0.0.1", 0))
        lst.listen(1)
        port = lst.getsockname()[1]
        err_path = os.path.join(home, "stderr.txt")
        err = open(err_path, "wb")
        proc = subprocess.Popen(
            PEERS[name][1](build) + ["127.0.0.1", str(port), "%s@%s" % (lb.USER, lb.DOMAIN),
                                     lb.PASSWORD],
            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=err, cwd=home)
        lst.settimeout(timeout)
        sock, _ = lst.accept()
        sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        conn = lb.Conn(sock)
        roster_id, _ = serve_peer_login(conn, sock, timeout)
        data = payload.replace(ROSTER_HEAD, ROSTER_HEAD.replace(b"Tavik_rost_req", roster_id), 1)
        c0 = lb.ctxt_switches(proc.pid)
        t0 = time.perf_counter()
        sock.sendall(data)
        t1 = conn.wait_for(lb.VERSION_ID.encode(), timeout)
        stats["ctxt"] = lb.ctxt_switches(proc.pid) - c0
        stats["rss_kb"] = lb.status_kb(proc.pid, "VmRSS")
        hwm = lb.vm_hwm_kb(proc.pid)
        sock.close()
        return t1 - t0, hwm
    finally:
        if proc:
            proc.kill()
            proc.wait()
            err.close()
            with open(err_path, "rb") as f:
                text = f.read().decode("utf-8", "replace").strip()
            if text:
                stats["stderr"] = text
        lst.close()
        shutil.rmtree(home, ignore_errors=True)


def run_client(build, name, n, payload, timeout):
    stats = {}
    if name == "tavik":
        t, hwm, stderr, _ = lb.one_run(build, n, payload, timeout, stats=stats)
        if stderr.strip():
            stats["stderr"] = stderr.strip()
    else:
        t, hwm = peer_run(build, name, payload, timeout, stats)
    stats["s"] = t
    stats["hwm_kb"] = hwm
    return stats


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--build", default="build")
    ap.add_argument("--contacts", default="500,5000,50000")
    ap.add_argument("--runs", type=int, default=0,
                    help="runs per size and client (default: 7 up to 5,000 contacts, 3 above)")
    ap.add_argument("--peers", default="strophe,gloox,slixmpp")
    ap.add_argument("--timeout", type=float, default=300.0)
    ap.add_argument("--window", metavar="DISPLAY", default="",
                    help="run Tavik with its window on this X display")
    ap.add_argument("--json", help="also write the figures to this file")
    args = ap.parse_args()
    build = os.path.abspath(args.build)
    lb.DISPLAY_ENV = args.window
    if not os.path.exists(os.path.join(build, "tavik")):
        sys.exit("no %s/tavik: build first" % build)
    peers = [p for p in args.peers.split(",") if p]
    for p in peers:
        if p not in PEERS:
            sys.exit("unknown peer %s (known: %s)" % (p, ", ".join(PEERS)))
    need = missing(peers, build)
    if need:
        sys.exit("the peer clients need: apt-get install %s, then make bench-peers"
                 % " ".join(sorted(set(need))))
    clients = ["tavik"] + peers
    label = {"tavik": "Tavik"}
    label.update({p: PEERS[p][0] for p in peers})
    sizes = [int(x) for x in args.contacts.split(",") if x]
    out = {"sizes": {}, "base": {}}

    # Base: logged in with an empty roster, the resident size after the answer.
    for c in clients:
        s = run_client(build, c, 0, lb.roster_bytes(0), args.timeout)
        out["base"][c] = s["rss_kb"]

    for n in sizes:
        payload = lb.roster_bytes(n)
        runs = args.runs or (7 if n <= 5000 else 3)
        res = {c: [] for c in clients}
        for _ in range(runs):
            for c in clients:
                res[c].append(run_client(build, c, n, payload, args.timeout))
        out["sizes"][n] = res
        print("%d contacts (%.2f MB), %d runs each" % (n, len(payload) / 1e6, runs))
        print("  %-11s %10s %10s %10s %8s %9s %9s" % ("client", "median ms", "min ms",
                                                    "peak MB", "ctxt", "peer/Tavik",
                                                    "(min)"))
        tmed = statistics.median(r["s"] for r in res["tavik"])
        tmin = min(r["s"] for r in res["tavik"])
        for c in clients:
            med = statistics.median(r["s"] for r in res[c])
            mn = min(r["s"] for r in res[c])
            hwm = max(r["hwm_kb"] for r in res[c])
            ctxt = statistics.median(r["ctxt"] for r in res[c])
            ratio = "" if c == "tavik" else "%8.2fx %8.2fx" % (med / tmed, mn / tmin)
            print("  %-11s %10.1f %10.1f %10.1f %8d %s" % (label[c], med * 1e3, mn * 1e3,
                                                         hwm / 1024.0, ctxt, ratio))
            for r in res[c]:
                if r.get("stderr"):
                    print("    stderr: " + r["stderr"].replace("\n", "\n    "))
                    break
        sys.stdout.flush()
    print("base RSS (logged in, empty roster): " + ", ".join(
        "%s %.1f MB" % (label[c], out["base"][c] / 1024.0) for c in clients))
    if args.json:
        with open(args.json, "w") as f:
            json.dump(out, f, indent=1)


if __name__ == "__main__":
    main()
