#!/usr/bin/python3
"""The link's cost on the real program (`tavik --headless`) against real
ejabberd servers on loopback, through the test bed's fault proxy with a
delay on every chunk each way:

- the time from a cut (the proxy closes both ends) to online again, with
  stream management resuming the stream and with a full login (a server
  without it); the design's 10 s wait before reconnecting is part of it;
- idle cost once online: wake-ups per second (the context switches of all
  the program's threads) and bytes per hour both ways (the proxy's count),
  with and without stream management.

    python3 bench/link_bench.py --build build [--runs 3] [--delay 0.3]
                                [--idle 200] [--json FILE]

`make bench-link` runs it with the defaults.
"""

import argparse
import json
import os
import shutil
import statistics
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))

import testbed  # noqa: E402
from client import Client, allow_plaintext, settings_for, settings_host_path, write_settings  # noqa: E402
from faultproxy import FaultProxy  # noqa: E402


def switches(pid):
    """Context switches of every thread of pid so far."""
    n = 0
    for tid in os.listdir("/proc/%d/task" % pid):
        try:
            with open("/proc/%d/task/%s/status" % (pid, tid)) as f:
                for line in f:
                    if line.startswith(("voluntary_ctxt_switches", "nonvoluntary_ctxt_switches")):
                        n += int(line.split()[1])
        except OSError:
            pass
    return n


def start(build, home, srv, user, proxy):
    path = settings_host_path(home)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    values = settings_for(srv, user, sasl=True)
    values["Port"] = proxy.port
    write_settings(build, path, values)
    # The bench's servers offer no TLS: the user's yes is given beforehand.
    allow_plaintext(build, home, path)
    app = Client(build, home, path, log_path=os.path.join(home, "tavik.log"))
    if not app.until_state("Jabber_state", "12", 60000):
        raise RuntimeError("no login: %s" % app.state())
    return app


def cut_to_online(app, proxy):
    t0 = time.monotonic()
    proxy.cut()
    if not app.until_state("Jabber_state", "0", 20000):
        raise RuntimeError("the cut was not noticed: %s" % app.state())
    if not app.until_state("Jabber_state", "12", 60000):
        raise RuntimeError("not online again: %s" % app.state())
    return time.monotonic() - t0


def idle(app, proxy, seconds):
    app.wait(2000)  # the login's last stanzas
    pid = app.proc.pid
    s0, b0, t0 = switches(pid), sum(proxy.bytes), time.monotonic()
    time.sleep(seconds)
    s1, b1, t1 = switches(pid), sum(proxy.bytes), time.monotonic()
    return (s1 - s0) / (t1 - t0), (b1 - b0) * 3600.0 / (t1 - t0)


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--build", default=os.path.join(ROOT, "build"))
    ap.add_argument("--runs", type=int, default=3)
    ap.add_argument("--delay", type=float, default=0.3, help="seconds added to each chunk each way")
    ap.add_argument("--idle", type=float, default=200.0, help="seconds of idle measurement")
    ap.add_argument("--json", help="append the figures to this file")
    args = ap.parse_args()
    build = os.path.abspath(args.build)
    scratch = tempfile.mkdtemp(prefix="tavik-bench-link-")
    figures = {"delay_each_way_s": args.delay, "runs": args.runs}
    servers = []
    try:
        for mode, sm in (("resumption", True), ("full login", False)):
            srv = testbed.Ejabberd(stream_mgmt=sm).start()
            servers.append(srv)
            srv.register("linkbench", "pw")
            proxy = FaultProxy(srv.port, seed=5, delay=args.delay)
            home = os.path.join(scratch, mode.replace(" ", "-"))
            app = start(build, home, srv, "linkbench", proxy)
            try:
                times = [cut_to_online(app, proxy) for _ in range(args.runs)]
                wake, bph = idle(app, proxy, args.idle)
                figures[mode] = {
                    "cut_to_online_s": {"median": round(statistics.median(times), 2),
                                        "min": round(min(times), 2), "max": round(max(times), 2)},
                    "proxy_connections": proxy.connections,
                    "idle_wakeups_per_s": round(wake, 2),
                    "idle_bytes_per_hour": int(bph),
                }
            finally:
                app.close()
                proxy.close()
            print("%-11s cut to online: median %.2f s (min %.2f, max %.2f); idle: %.2f wake-ups/s, "
                  "%d bytes/hour" % (mode, statistics.median(times), min(times), max(times),
                                     wake, bph), flush=True)
    finally:
        for srv in servers:
            srv.stop()
        testbed.stop_all()
        shutil.rmtree(scratch, ignore_errors=True)
    if args.json:
        with open(args.json, "a") as f:
            f.write(json.dumps(figures) + "\n")
    print(json.dumps(figures, indent=1))


if __name__ == "__main__":
    main()
