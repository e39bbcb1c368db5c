#!/usr/bin/python3
"""The whole host program on a large login: `tavik --headless` against a
scripted server on 127.0.0.1.

The server plays the legacy ("Simple") login, waits for the roster query,
then writes in one go a roster result of N items, N presences (one per
contact) and a version query. The figure is the time from the first roster
byte written to the client's version answer read back: receive, framing,
parsing, the contact list and the drawing of the main screen, all of it in
the real program. Each run is a fresh process with its own temporary home;
its peak RSS (VmHWM) is read once the answer is in. Anything the program
writes to standard error is reported.

    python3 bench/login_bench.py --build build [--contacts 500,5000,50000]
                                 [--runs N] [--json FILE]

--keys presses a key every 20 ms during each login and reports how soon
the program handled it; --window DISPLAY runs it with its window instead of
headless; --wrap runs it under a profiler; --shots DIR writes screenshots
of a few screens after a login instead of timing (a check of the drawing).
`make bench-login` runs the three sizes.
"""

import argparse
import json
import os
import shutil
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time

DOMAIN = "bench.example"
USER = "bench"
PASSWORD = "benchpw"
VERSION_ID = "bench_vers_1"

SERVER_HEADER = ("<?xml version='1.0'?><stream:stream xmlns='jabber:client' "
                 "xmlns:stream='http://etherx.jabber.org/streams' id='77' "
                 "from='%s' xml:lang='en'>" % DOMAIN)

SHOWS = ["", "<show>away</show>", "<show>xa</show>", "<show>dnd</show>", "<show>chat</show>"]


def roster_bytes(n, groups=25):
    """The roster result, the presences and the version query, as bytes."""
    parts = ["<iq type='result' id='Tavik_rost_req' to='%s@%s/Tavik'>"
             "<query xmlns='jabber:iq:roster'>" % (USER, DOMAIN)]
    for i in range(n):
        parts.append("<item jid='contact%06d@friends.example' name='Contact %06d' "
                     "subscription='both'><group>Group %02d</group></item>"
                     % (i, i, i % groups))
    parts.append("</query></iq>")
    for i in range(n):
        parts.append("<presence from='contact%06d@friends.example/phone'>%s"
                     "<status>Status text of contact %d</status><priority>5</priority>"
                     "</presence>" % (i, SHOWS[i % len(SHOWS)], i))
    parts.append("<iq type='get' id='%s' from='probe@%s/bench'>"
                 "<query xmlns='jabber:iq:version'/></iq>" % (VERSION_ID, DOMAIN))
    return "".join(parts).encode("utf-8")


def write_settings(build, path, port):
    tool = os.path.join(build, "tavik-settings")
    values = [("Login", USER), ("Password", PASSWORD), ("Server", DOMAIN),
              ("Host", "127.0.0.1"), ("Host type", "IP address"), ("Port", str(port)),
              ("Auth type", "Simple"), ("ZLib usage", "No")]
    for label, value in values:
        subprocess.run([tool, path, "set", label, value], check=True, capture_output=True,
                       timeout=30)


def allow_plaintext(build, home, path):
    """The yes to logging in without encryption, given beforehand (as the
    user would answer the program's question); a build without the question
    has no such command, and needs none."""
    subprocess.run([os.path.join(build, "tavik-settings"), "--home", home, path,
                    "allow-plaintext"], capture_output=True, timeout=30)


class Conn:
    """The server side of one connection: a reader thread collects what the
    client writes and notes when a text first appears."""

    def __init__(self, sock):
        self.sock = sock
        self.data = b""
        self.cv = threading.Condition()
        self.seen = {}  # text -> time first seen
        self.watch = []
        self.closed = False
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        while True:
            try:
                chunk = self.sock.recv(65536)
            except OSError:
                chunk = b""
            now = time.perf_counter()
            with self.cv:
                if not chunk:
                    self.closed = True
                    self.cv.notify_all()
                    return
                self.data += chunk
                for w in self.watch:
                    if w not in self.seen and w in self.data:
                        self.seen[w] = now
                self.cv.notify_all()

    def wait_for(self, text, timeout):
        """Time at which `text` was first read from the client."""
        deadline = time.monotonic() + timeout
        with self.cv:
            if text not in self.watch:
                self.watch.append(text)
                if text in self.data:
                    self.seen[text] = time.perf_counter()
            while text not in self.seen:
                left = deadline - time.monotonic()
                if left <= 0 or self.closed:
                    raise RuntimeError("no %r from the client (read %d bytes)"
                                       % (text, len(self.data)))
                self.cv.wait(left)
            return self.seen[text]


def status_kb(pid, field="VmHWM"):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    return 0


def vm_hwm_kb(pid):
    return status_kb(pid, "VmHWM")


def ctxt_switches(pid):
    """Voluntary and involuntary context switches of every thread of pid
    (threads that ended are not counted)."""
    total = 0
    task = "/proc/%d/task" % pid
    for tid in os.listdir(task):
        try:
            with open(os.path.join(task, tid, "status")) as f:
                for line in f:
                    if line.startswith(("voluntary_ctxt_switches:",
                                        "nonvoluntary_ctxt_switches:")):
                        total += int(line.split()[1])
        except OSError:
            pass
    return total


def control(proc, line):
    """One control command; returns the answer's lines before `ok`."""
    proc.stdin.write((line + "\n").encode())
    proc.stdin.flush()
    lines = []
    while True:
        raw = proc.stdout.readline()
        if not raw:
            raise RuntimeError("the program ended during %r" % line)
        text = raw.decode("utf-8", "replace").rstrip("\r\n")
        if text == "ok":
            return lines
        if text.startswith("error:"):
            raise RuntimeError("%s: %s" % (line, text))
        lines.append(text)


WRAP = []  # a command put before the program (--wrap), e.g. a profiler
DISPLAY_ENV = ""  # --window: the X display the program's window opens on


def one_run(build, n, payload, timeout, after=None, keys=False, stats=None):
    """One fresh program through one login; returns (seconds, VmHWM kB,
    stderr, key latencies). `after(proc, sock)` runs control commands once the
    answer is in. With `keys`, a DOWN key is pressed every 20 ms during the
    login; each latency is the time until the program has handled it.
    `stats`, a dict, gets the context switches of the login ("ctxt") and the
    resident size once the answer is in ("rss_kb")."""
    home = tempfile.mkdtemp(prefix="tavik-bench-")
    lst = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    proc = None
    try:
        lst.bind(("127.0.0.1", 0))
        lst.listen(1)
        port = lst.getsockname()[1]
        settings = os.path.join(home, "4", "ZBin", "etc", "Tavik.bcfg")
        os.makedirs(os.path.dirname(settings))
        write_settings(build, settings, port)
        allow_plaintext(build, home, settings)
        env = dict(os.environ)
        if DISPLAY_ENV:
            env["DISPLAY"] = DISPLAY_ENV
        err_path = os.path.join(home, "stderr.txt")
        err = open(err_path, "wb")
        proc = subprocess.Popen(
            WRAP + [os.path.join(build, "tavik"), "--home", home]
            + ([] if DISPLAY_ENV else ["--headless"])
            + ["--control", "-", "4:\\ZBin\\etc\\Tavik.bcfg"],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=err, env=env, cwd=home)
        lst.settimeout(timeout)
        sock, _ = lst.accept()
        sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        conn = Conn(sock)
        conn.wait_for(b"<stream:stream", timeout)
        sock.sendall(SERVER_HEADER.encode())
        conn.wait_for(b"Tavik_auth_req", timeout)
        sock.sendall(b"<iq type='result' id='Tavik_auth_req'/>")
        conn.wait_for(b"Tavik_rost_req", timeout)
        latencies = []
        presser = None
        if keys:
            def press():
                while VERSION_ID.encode() not in conn.seen:
                    k0 = time.perf_counter()
                    control(proc, "key DOWN")
                    latencies.append(time.perf_counter() - k0)
                    time.sleep(0.02)
            presser = threading.Thread(target=press, daemon=True)
        c0 = ctxt_switches(proc.pid)
        t0 = time.perf_counter()
        if presser:
            presser.start()
        sock.sendall(payload)
        t1 = conn.wait_for(VERSION_ID.encode(), timeout)
        hwm = vm_hwm_kb(proc.pid)
        if stats is not None:
            stats["ctxt"] = ctxt_switches(proc.pid) - c0
            stats["rss_kb"] = status_kb(proc.pid, "VmRSS")
        if presser:
            presser.join()
        # The figure counts only if the whole roster is in the list.
        state = dict(l.split("=", 1) for l in control(proc, "state") if "=" in l)
        if int(state.get("NContacts", "0")) < n:
            raise RuntimeError("only %s of %d contacts in the list" % (state.get("NContacts"), n))
        if after:
            after(proc, sock)
        proc.stdin.write(b"quit\n")
        proc.stdin.flush()
        try:
            proc.wait(timeout=30)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()
        sock.close()
        err.close()
        with open(err_path, "rb") as f:
            stderr = f.read().decode("utf-8", "replace")
        return t1 - t0, hwm, stderr, latencies
    finally:
        if proc and proc.poll() is None:
            proc.kill()
            proc.wait()
        lst.close()
        shutil.rmtree(home, ignore_errors=True)


def take_shots(build, n, shots, timeout):
    """Screenshots after the login: the list, the cursor moved down, the quit
    question, the screen after it."""
    os.makedirs(shots, exist_ok=True)

    def after(proc, sock):
        # A message from a contact (its alert sound, once messages are in).
        sock.sendall(b"<message from='contact000001@friends.example/phone' type='chat'>"
                     b"<body>Hello</body></message>")
        control(proc, "wait 300")
        control(proc, "shot " + os.path.join(shots, "list.png"))
        for _ in range(14):
            control(proc, "key DOWN")
        control(proc, "shot " + os.path.join(shots, "list_down.png"))
        control(proc, "key RSOFT")
        control(proc, "shot " + os.path.join(shots, "quit_box.png"))
        control(proc, "key RED")
        control(proc, "key ENTER")
        control(proc, "shot " + os.path.join(shots, "after_enter.png"))

    _, _, stderr, _ = one_run(build, n, roster_bytes(n), timeout, after)
    print("screenshots in %s" % shots)
    if stderr.strip():
        print("stderr of the program:\n" + stderr)


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--build", default="build")
    ap.add_argument("--contacts", default="500,5000,50000")
    ap.add_argument("--runs", type=int, default=0,
                    help="runs per size (default: 11 up to 5,000 contacts, 3 above)")
    ap.add_argument("--timeout", type=float, default=120.0)
    ap.add_argument("--json", help="also write the figures to this file")
    ap.add_argument("--shots", metavar="DIR",
                    help="no timing: log in with the first size of --contacts and write "
                    "screenshots of a few screens into DIR")
    ap.add_argument("--wrap", default="",
                    help="a command line to run the program under, such as "
                    "'perf record -g -o perf.data' (peak RSS is then the wrapper's)")
    ap.add_argument("--keys", action="store_true",
                    help="press a key every 20 ms during each login and report how long "
                    "the program took to handle it (the login's time then includes them)")
    ap.add_argument("--window", metavar="DISPLAY", default="",
                    help="run the program with its window on this X display instead "
                    "of headless")
    args = ap.parse_args()
    WRAP[:] = args.wrap.split()
    global DISPLAY_ENV
    DISPLAY_ENV = args.window
    build = os.path.abspath(args.build)
    if not os.path.exists(os.path.join(build, "tavik")):
        sys.exit("no %s/tavik: build first" % build)
    if args.shots:
        take_shots(build, int(args.contacts.split(",")[0]), os.path.abspath(args.shots),
                   args.timeout)
        return
    results = []
    print("%8s %9s %10s %10s %10s %12s %9s" % ("contacts", "MB", "median ms", "min ms",
                                               "max ms", "us/contact", "VmHWM MB"))
    for n in [int(x) for x in args.contacts.split(",") if x]:
        payload = roster_bytes(n)
        runs = args.runs or (11 if n <= 5000 else 3)
        times, hwms, noise, lat = [], [], set(), []
        for _ in range(runs):
            t, hwm, stderr, keys = one_run(build, n, payload, args.timeout, keys=args.keys)
            times.append(t)
            hwms.append(hwm)
            lat += keys
            if stderr.strip():
                noise.add(stderr.strip())
        med = statistics.median(times)
        row = {"contacts": n, "bytes": len(payload), "runs": runs,
               "median_ms": med * 1e3, "min_ms": min(times) * 1e3, "max_ms": max(times) * 1e3,
               "us_per_contact": med * 1e6 / max(n, 1), "vm_hwm_kb": max(hwms)}
        results.append(row)
        print("%8d %9.2f %10.1f %10.1f %10.1f %12.2f %9.1f" % (
            n, len(payload) / 1e6, row["median_ms"], row["min_ms"], row["max_ms"],
            row["us_per_contact"], row["vm_hwm_kb"] / 1024.0))
        if lat:
            lat.sort()
            row["key_ms"] = {"n": len(lat), "median": statistics.median(lat) * 1e3,
                             "p90": lat[int(len(lat) * 0.9)] * 1e3, "max": lat[-1] * 1e3}
            print("  keys during the login: %(n)d, handled after median %(median).1f ms, "
                  "90%% within %(p90).1f ms, max %(max).1f ms" % row["key_ms"])
        for text in noise:
            print("  stderr of the program:\n    " + text.replace("\n", "\n    "))
        sys.stdout.flush()
    if args.json:
        with open(args.json, "w") as f:
            json.dump(results, f, indent=1)


if __name__ == "__main__":
    main()
