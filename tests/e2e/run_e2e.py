#!/usr/bin/env python3
"""End-to-end test runner: python3 tests/e2e/run_e2e.py --build BUILD_DIR [-k TEXT] [--shard I/N] [FILE...]

Runs tests/e2e/test_*.py (or only the FILEs named: test_login, test_login.py)
against the real program and the private servers of testbed.py. One line
per test as it ends (`ok`, `FAIL`, `ERROR`, `skipped` and its time), then
`N passed, N failed[, N skipped]`; exits non-zero when anything failed or
nothing ran. Every process it started is stopped at the end, also after
Ctrl+C, SIGTERM or an exception.

Each run starts its own servers on free ports with its own folders, so that
several runs (one a file, as ctest does) can go side by side.
"""

import argparse
import os
import signal
import sys
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)


class _Result(unittest.TestResult):
    """Prints one line per test when it ends, at once."""

    def __init__(self, stream, total):
        super().__init__()
        self.stream = stream
        self.total = total
        self.done = 0

    def startTest(self, test):
        self._t0 = time.monotonic()
        self._verdict = "ok"
        super().startTest(test)

    def _set(self, verdict):
        self._verdict = verdict

    def addFailure(self, test, err):
        super().addFailure(test, err)
        self._set("FAIL")

    def addError(self, test, err):
        super().addError(test, err)
        self._set("ERROR")

    def addSkip(self, test, reason):
        super().addSkip(test, reason)
        self._set("skipped (%s)" % reason)

    def addUnexpectedSuccess(self, test):
        super().addUnexpectedSuccess(test)
        self._set("unexpected success")

    def stopTest(self, test):
        super().stopTest(test)
        self.done += 1
        self.stream.write("[%d/%d] %s ... %s (%.1f s)\n" % (
            self.done, self.total, test.id(), self._verdict, time.monotonic() - self._t0))
        self.stream.flush()


def _interrupted(signum, frame):
    raise KeyboardInterrupt("signal %d" % signum)


def _load(loader, files):
    if not files:
        return loader.discover(HERE, pattern="test_*.py", top_level_dir=HERE)
    suite = unittest.TestSuite()
    for f in files:
        name = os.path.basename(f)
        if name.endswith(".py"):
            name = name[:-3]
        if not os.path.exists(os.path.join(HERE, name + ".py")):
            raise SystemExit("no such test file: %s" % f)
        suite.addTests(loader.loadTestsFromName(name))
    return suite


def _flat(suite):
    for t in suite:
        if isinstance(t, unittest.TestSuite):
            yield from _flat(t)
        else:
            yield t


def _shard(suite, which):
    try:
        i, n = (int(x) for x in which.split("/"))
    except ValueError:
        raise SystemExit("--shard wants I/N, got %s" % which)
    if not 1 <= i <= n:
        raise SystemExit("--shard wants 1 <= I <= N, got %s" % which)
    # In the loaded order, so that a class's tests stay together.
    return unittest.TestSuite(list(_flat(suite))[i - 1::n])


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--build", required=True, help="the build folder with tavik and tavik-settings")
    ap.add_argument("--keep", action="store_true", help="keep the scratch folder (logs, homes)")
    ap.add_argument("-k", dest="patterns", action="append", default=[],
                    help="run only tests whose name contains this text")
    ap.add_argument("--shard", metavar="I/N",
                    help="run only every N-th test from the I-th on (1 <= I <= N), so that a "
                    "long file can run as N runs side by side")
    ap.add_argument("files", nargs="*", metavar="FILE", help="test files to run (default: all)")
    args = ap.parse_args()

    os.environ["TAVIK_BUILD"] = os.path.abspath(args.build)
    if args.keep:
        os.environ["TAVIK_E2E_KEEP"] = "1"
    import bed
    import testbed
    bed.build = os.environ["TAVIK_BUILD"]
    signal.signal(signal.SIGINT, signal.default_int_handler)
    signal.signal(signal.SIGTERM, _interrupted)
    signal.signal(signal.SIGHUP, _interrupted)

    loader = unittest.TestLoader()
    if args.patterns:
        loader.testNamePatterns = ["*%s*" % p for p in args.patterns]
    suite = _load(loader, args.files)
    if loader.errors:
        for e in loader.errors:
            print(e)
        return 1
    if args.shard:
        suite = _shard(suite, args.shard)
    result = _Result(sys.stdout, suite.countTestCases())
    t0 = time.monotonic()
    interrupted = False
    try:
        suite.run(result)
    except KeyboardInterrupt:
        interrupted = True
        print("\ninterrupted", flush=True)
    finally:
        if args.keep and bed._scratch:
            print("scratch folder kept: %s" % bed._scratch)
        bed.shutdown()
        testbed.stop_all()
    for kind, items in (("FAIL", result.failures), ("ERROR", result.errors)):
        for test, trace in items:
            print("=" * 70)
            print("%s: %s" % (kind, test.id()))
            print("-" * 70)
            print(trace)
    failed = len(result.failures) + len(result.errors) + len(result.unexpectedSuccesses)
    skipped = len(result.skipped)
    passed = result.testsRun - failed - skipped
    if interrupted:
        failed += 1
    line = "%d passed, %d failed" % (passed, failed)
    if skipped:
        line += ", %d skipped" % skipped
    print("%s (%.1f s)" % (line, time.monotonic() - t0), flush=True)
    if interrupted:
        return 130
    return 1 if failed or result.testsRun == 0 else 0


if __name__ == "__main__":
    sys.exit(main())
