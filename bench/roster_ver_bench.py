#!/usr/bin/python3
"""What roster versioning saves: the whole program logs in twice with the
same drive to a scripted server that offers versioning; the first login
is cold (the whole roster comes), the second finds its roster unchanged
(the server answers nothing and the list is built from the drive). For
each: the bytes the server wrote from its stream header to the version
query that marks the end, the bytes the client wrote, the round trips of
the login (client request, server answer), the time from the roster
query to the version answer, and that the list holds every contact.

    python3 bench/roster_ver_bench.py --build build [--contacts 5000]
"""

import argparse
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import login_bench as lb  # noqa: E402

FEATURES = b"<stream:features><ver xmlns='urn:xmpp:features:rosterver'/></stream:features>"


def items_and_presences(n):
    """The roster result's items, and the presences and the end marker."""
    whole = lb.roster_bytes(n).decode()
    head = "<query xmlns='jabber:iq:roster'>"
    start = whole.index(head) + len(head)
    end = whole.index("</query></iq>")
    return whole[start:end].encode(), whole[end + len("</query></iq>"):].encode()


def login(build, home, n, timeout):
    items, rest = items_and_presences(n)
    lst = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    lst.bind(("127.0.0.1", 0))
    lst.listen(1)
    port = lst.getsockname()[1]
    settings = os.path.join(home, "4", "ZBin", "etc", "Tavik.bcfg")
    os.makedirs(os.path.dirname(settings), exist_ok=True)
    lb.write_settings(build, settings, port)
    lb.allow_plaintext(build, home, settings)
    proc = subprocess.Popen([os.path.join(build, "tavik"), "--home", home, "--headless",
                             "--control", "-", "4:\\ZBin\\etc\\Tavik.bcfg"],
                            stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                            stderr=subprocess.DEVNULL, cwd=home)
    try:
        lst.settimeout(timeout)
        sock, _ = lst.accept()
        conn = lb.Conn(sock)
        wrote = 0
        trips = 0

        def send(data):
            nonlocal wrote
            sock.sendall(data)
            wrote += len(data)

        conn.wait_for(b"<stream:stream", timeout)
        trips += 1
        send(lb.SERVER_HEADER.encode() + FEATURES)
        conn.wait_for(b"Tavik_auth_req", timeout)
        trips += 1
        send(b"<iq type='result' id='Tavik_auth_req'/>")
        conn.wait_for(b"Tavik_rost_req", timeout)
        trips += 1
        t0 = time.perf_counter()
        asked = conn.data[conn.data.rindex(b"Tavik_rost_req"):]
        cold = b"ver=''" in asked or b"ver=" not in asked
        if cold:
            send(b"<iq type='result' id='Tavik_rost_req' to='bench@bench.example/Tavik'>"
                 b"<query xmlns='jabber:iq:roster' ver='v1'>" + items + b"</query></iq>" + rest)
        else:
            send(b"<iq type='result' id='Tavik_rost_req'/>" + rest)
        t1 = conn.wait_for(lb.VERSION_ID.encode(), timeout)
        state = dict(l.split("=", 1) for l in lb.control(proc, "state") if "=" in l)
        client_bytes = len(conn.data)
        lb.control(proc, "quit")
        proc.wait(timeout=30)
        sock.close()
        return {"cold": cold, "server_bytes": wrote, "client_bytes": client_bytes,
                "round_trips": trips, "ms": (t1 - t0) * 1e3,
                "contacts": int(state.get("NContacts", "0"))}
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.wait()
        lst.close()


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--build", default="build")
    ap.add_argument("--contacts", type=int, default=5000)
    ap.add_argument("--timeout", type=float, default=60.0)
    args = ap.parse_args()
    build = os.path.abspath(args.build)
    home = tempfile.mkdtemp(prefix="tavik-rosterver-")
    try:
        first = login(build, home, args.contacts, args.timeout)
        second = login(build, home, args.contacts, args.timeout)
    finally:
        shutil.rmtree(home, ignore_errors=True)
    print("%-10s %14s %14s %12s %10s %9s" % ("login", "server bytes", "client bytes",
                                              "round trips", "ms", "contacts"))
    for name, r in (("cold", first), ("unchanged", second)):
        print("%-10s %14d %14d %12d %10.1f %9d" % (name, r["server_bytes"], r["client_bytes"],
                                                   r["round_trips"], r["ms"], r["contacts"]))
    if not first["cold"] or second["cold"]:
        sys.exit("the second login did not ask with the stored version")
    if second["contacts"] != first["contacts"]:
        sys.exit("the list from the drive holds %d, not %d" % (second["contacts"], first["contacts"]))
    # The presences come either way: the roster's own bytes are what is saved.
    items, rest = items_and_presences(args.contacts)
    print("roster bytes: cold %d, unchanged %d (%.2f %%); whole login %.1f %%" % (
        first["server_bytes"] - len(rest) - len(lb.SERVER_HEADER) - len(FEATURES),
        second["server_bytes"] - len(rest) - len(lb.SERVER_HEADER) - len(FEATURES),
        100.0 * (second["server_bytes"] - len(rest)) / (first["server_bytes"] - len(rest)),
        100.0 * second["server_bytes"] / first["server_bytes"]))


if __name__ == "__main__":
    main()
