#!/usr/bin/python3
"""Idle wake-ups of the host program logged in, before and after an alert
sound: `tavik --headless` logs in on a scripted server on 127.0.0.1 (the
one of login_bench.py, a roster of a few contacts), then the context
switches of all its threads (/proc/PID/task/*/status) are counted over
--seconds with nothing happening; a message from a contact brings its pop-up
and sound; once that is over the count is taken again. Without a sound
card the program plays into SDL's dummy driver, which wakes like a device.

    python3 bench/idle_bench.py --build build [--seconds 60] [--flood N]

--flood N then writes N chat messages from one contact in one go, followed
by a version query, and reports when the answer came back (the outgoing
path behind the burst), when the program had read the whole burst, and
its RSS growth.
"""

import argparse
import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import login_bench  # noqa: E402


def switches(pid):
    """Voluntary and involuntary context switches of every thread, and the
    number of threads."""
    total, threads = 0, 0
    for tid in os.listdir("/proc/%d/task" % pid):
        try:
            with open("/proc/%d/task/%s/status" % (pid, tid)) as f:
                for line in f:
                    if line.startswith(("voluntary_ctxt_switches:", "nonvoluntary_ctxt_switches:")):
                        total += int(line.split()[1])
            threads += 1
        except OSError:
            pass
    return total, threads


def cpu_ticks(pid):
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return int(fields[11]) + int(fields[12])  # utime + stime


def measure(pid, seconds):
    s0, _ = switches(pid)
    c0 = cpu_ticks(pid)
    time.sleep(seconds)
    s1, threads = switches(pid)
    c1 = cpu_ticks(pid)
    return (s1 - s0) / seconds, threads, (c1 - c0) * 1000.0 / os.sysconf("SC_CLK_TCK")


def rss_kb(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


def flood(proc, sock, conn, n):
    """Seconds to the version answer behind n messages, seconds until the
    control channel answers after them, RSS growth in MB."""
    rss0 = rss_kb(proc.pid)
    burst = "".join("<message from='contact000002@friends.example/phone' type='chat'>"
                    "<body>flood %d</body></message>" % i for i in range(n))
    query = ("<iq type='get' id='flood_vers' from='probe@%s/bench'>"
             "<query xmlns='jabber:iq:version'/></iq>" % login_bench.DOMAIN)
    t0 = time.perf_counter()
    sock.sendall((burst + query).encode())
    t1 = conn.wait_for(b"flood_vers", 600)
    login_bench.control(proc, "state")
    t2 = time.perf_counter()
    return t1 - t0, t2 - t0, (rss_kb(proc.pid) - rss0) / 1024.0


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--build", default="build")
    ap.add_argument("--seconds", type=float, default=60.0)
    ap.add_argument("--flood", type=int, default=0)
    args = ap.parse_args()
    build = os.path.abspath(args.build)
    rows = []
    flood_row = []
    conns = []
    real_conn = login_bench.Conn

    def keep_conn(sock):  # the server side's reader, for --flood
        c = real_conn(sock)
        conns.append(c)
        return c

    login_bench.Conn = keep_conn

    def after(proc, sock):
        login_bench.control(proc, "until state Jabber_state=12 10000")
        time.sleep(3)
        rows.append(("idle, logged in",) + measure(proc.pid, args.seconds))
        sock.sendall(b"<message from='contact000001@friends.example/phone' type='chat'>"
                     b"<body>Hello</body></message>")
        time.sleep(5)  # the sound (under a second) and the pop-up are over
        rows.append(("idle after a sound",) + measure(proc.pid, args.seconds))
        if args.flood:
            flood_row.extend(flood(proc, sock, conns[-1], args.flood))

    _, _, stderr, _ = login_bench.one_run(build, 3, login_bench.roster_bytes(3), 60, after)
    print("%-20s %14s %8s %14s" % ("", "wake-ups/s", "threads", "CPU ms"))
    for name, rate, threads, cpu in rows:
        print("%-20s %14.2f %8d %14.0f" % (name, rate, threads, cpu))
    if flood_row:
        print("flood of %d messages: version answer after %.3f s, burst read after %.3f s, "
              "RSS +%.1f MB" % ((args.flood,) + tuple(flood_row)))
    if stderr.strip():
        print("stderr of the program:\n" + stderr)


if __name__ == "__main__":
    main()
