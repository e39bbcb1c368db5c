#!/usr/bin/python3
"""The base resident size of the host program: logged in with an empty
roster (the login of bench/login_bench.py), headless and with its window,
and what holds it, mapping by mapping (from /proc/PID/smaps).

    python3 bench/base_rss.py --build build [--window DISPLAY | --xvfb]
                              [--runs N] [--json FILE]

Headless always; with --window the program's window opens on that X
display, with --xvfb on a virtual X server started for the run (Xvfb).
The figure is VmRSS once the version answer is in (as the base RSS of
bench/peers_bench.py); the breakdown is of the run with the median figure.
`make bench-base` runs it.
"""

import argparse
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import login_bench as lb  # noqa: E402

# Mappings grouped under one heading: the name's start -> heading.
SDL = "SDL2, SDL_ttf and what they load (X11, Wayland, sound, HarfBuzz)"
FONTS = "FreeType, libpng, zlib"
LIBC = "C++ library, libc, libm, loader"
GROUPS = [("tavik", "program and its modules")]
GROUPS += [(p, SDL) for p in (
    "libSDL2", "libX", "libxcb", "libxkbcommon", "libwayland", "libdecor", "libdrm", "libgbm",
    "libasound", "libpulse", "libsndfile", "libFLAC", "libvorbis", "libogg", "libopus",
    "libmpg123", "libmp3lame", "libsamplerate", "libasyncns", "libdbus", "libsystemd",
    "libgcrypt", "libgpg-error", "liblz4", "liblzma", "libzstd", "libcap", "libharfbuzz",
    "libglib", "libgraphite2", "libpcre2", "libbsd", "libmd.", "libffi", "libexpat")]
GROUPS += [(p, FONTS) for p in ("libfreetype", "libpng", "libbrotli", "libz.")]
GROUPS += [("libssl", "OpenSSL"), ("libcrypto", "OpenSSL")]
GROUPS += [(p, LIBC) for p in ("libstdc++", "libc.so", "libm.so", "libgcc_s", "ld-linux")]
GROUPS += [("SYSV", "the window's framebuffer (X shared memory)"), ("[heap]", "heap"),
           ("[stack]", "stacks")]


def smaps(pid):
    """(name, Rss kB) of every mapping; anonymous ones named "[anon]"."""
    out = []
    name, rss = None, 0
    with open("/proc/%d/smaps" % pid) as f:
        for line in f:
            head = line.split()
            if not head:
                continue
            if "-" in head[0] and not head[0].endswith(":"):
                if name is not None:
                    out.append((name, rss))
                name = head[5] if len(head) > 5 else "[anon]"
                rss = 0
            elif head[0] == "Rss:":
                rss = int(head[1])
    if name is not None:
        out.append((name, rss))
    return out


def breakdown(maps, exe):
    """kB per heading and per file, largest first."""
    per_file = {}
    for name, rss in maps:
        key = os.path.basename(name) if name.startswith("/") else name
        if name == exe:
            key = "tavik"
        per_file[key] = per_file.get(key, 0) + rss
    heads = {}
    for key, rss in per_file.items():
        head = "other libraries"
        if key == "[anon]":
            head = "anonymous (thread stacks, allocator arenas)"
        elif key.startswith("[") and key not in ("[heap]", "[stack]"):
            head = "kernel ([vdso], [vvar])"
        elif not key.startswith("lib") and not key.startswith("[") and key != "tavik" \
                and not key.startswith("ld-linux"):
            head = "other files (fonts, locales)"
        for prefix, h in GROUPS:
            if key.startswith(prefix):
                head = h
                break
        heads[head] = heads.get(head, 0) + rss
    return (sorted(heads.items(), key=lambda kv: -kv[1]),
            sorted(per_file.items(), key=lambda kv: -kv[1]))


def one(build, timeout):
    got = {}

    def after(proc, sock):
        got["rss_kb"] = lb.status_kb(proc.pid, "VmRSS")
        got["maps"] = smaps(proc.pid)

    stats = {}
    _, _, stderr, _ = lb.one_run(build, 0, lb.roster_bytes(0), timeout, after=after,
                                 stats=stats)
    got["rss_kb"] = stats["rss_kb"]
    got["stderr"] = stderr.strip()
    return got


def report(label, runs, exe, files):
    rss = [r["rss_kb"] for r in runs]
    med = statistics.median(rss)
    pick = min(runs, key=lambda r: abs(r["rss_kb"] - med))
    heads, per_file = breakdown(pick["maps"], exe)
    print("%s: %.1f MB (median of %d; min %.1f, max %.1f)" % (
        label, med / 1024.0, len(runs), min(rss) / 1024.0, max(rss) / 1024.0))
    for h, kb in heads:
        print("  %-46s %7.2f MB" % (h, kb / 1024.0))
    if files:
        for f, kb in per_file[:files]:
            print("    %-44s %7.2f MB" % (f, kb / 1024.0))
    if pick["stderr"]:
        print("  stderr: " + pick["stderr"].replace("\n", "\n  "))
    return {"rss_kb": med, "runs_kb": rss, "by_heading_kb": dict(heads),
            "by_file_kb": dict(per_file)}


def start_xvfb():
    """A virtual X server on a free display; returns (process, ":N")."""
    for n in range(90, 140):
        if os.path.exists("/tmp/.X%d-lock" % n) or os.path.exists("/tmp/.X11-unix/X%d" % n):
            continue
        proc = subprocess.Popen(["Xvfb", ":%d" % n, "-screen", "0", "640x800x24", "-nolisten",
                                 "tcp"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        for _ in range(100):
            if os.path.exists("/tmp/.X11-unix/X%d" % n):
                return proc, ":%d" % n
            if proc.poll() is not None:
                break
            time.sleep(0.05)
        proc.kill()
        proc.wait()
    sys.exit("could not start Xvfb")


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--build", default="build")
    ap.add_argument("--runs", type=int, default=5)
    ap.add_argument("--window", metavar="DISPLAY", default="")
    ap.add_argument("--xvfb", action="store_true", help="start a virtual X server for the window")
    ap.add_argument("--files", type=int, default=12, help="largest files to list (0: none)")
    ap.add_argument("--timeout", type=float, default=60.0)
    ap.add_argument("--json", help="also write the figures to this file")
    args = ap.parse_args()
    build = os.path.abspath(args.build)
    exe = os.path.join(build, "tavik")
    if not os.path.exists(exe):
        sys.exit("no %s: build first" % exe)
    exe = os.path.realpath(exe)
    out = {}
    lb.DISPLAY_ENV = ""
    out["headless"] = report("headless", [one(build, args.timeout) for _ in range(args.runs)],
                             exe, args.files)
    xvfb = None
    display = args.window
    if args.xvfb and not display:
        if not shutil.which("Xvfb"):
            sys.exit("--xvfb needs Xvfb (apt-get install xvfb)")
        xvfb, display = start_xvfb()
    try:
        if display:
            lb.DISPLAY_ENV = display
            out["windowed"] = report("windowed", [one(build, args.timeout)
                                                  for _ in range(args.runs)], exe, args.files)
    finally:
        if xvfb:
            xvfb.kill()
            xvfb.wait()
    if args.json:
        with open(args.json, "w") as f:
            json.dump(out, f, indent=1)


if __name__ == "__main__":
    main()
