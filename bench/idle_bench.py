#!/usr/bin/python3
"""Idle wake-ups of the host program logged in, before and after an alert
sound: `tavik --headless` logs in on a scripted server on 127.0.0.1 (the
one of login_bench.py, a roster of a few contacts), then the context
switches of all its threads (/proc/PID/task/*/status) are counted over
--seconds with nothing happening; a message from a contact brings its pop-up
and sound; once that is over the count is taken again. Without a sound
card the program plays into SDL's dummy driver, which wakes like a device.

    python3 bench/idle_bench.py --build build [--seconds 60]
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


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--build", default="build")
    ap.add_argument("--seconds", type=float, default=60.0)
    args = ap.parse_args()
    build = os.path.abspath(args.build)
    rows = []

    def after(proc, sock):
        login_bench.control(proc, "until state Jabber_state=12 10000")
        time.sleep(3)
        rows.append(("idle, logged in",) + measure(proc.pid, args.seconds))
        sock.sendall(b"<message from='contact000001@friends.example/phone' type='chat'>"
                     b"<body>Hello</body></message>")
        time.sleep(5)  # the sound (under a second) and the pop-up are over
        rows.append(("idle after a sound",) + measure(proc.pid, args.seconds))

    _, _, stderr, _ = login_bench.one_run(build, 3, login_bench.roster_bytes(3), 60, after)
    print("%-20s %14s %8s %14s" % ("", "wake-ups/s", "threads", "CPU ms"))
    for name, rate, threads, cpu in rows:
        print("%-20s %14.2f %8d %14.0f" % (name, rate, threads, cpu))
    if stderr.strip():
        print("stderr of the program:\n" + stderr)


if __name__ == "__main__":
    main()
