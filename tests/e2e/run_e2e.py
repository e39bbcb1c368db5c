#!/usr/bin/env python3
"""End-to-end test runner: python3 tests/e2e/run_e2e.py --build BUILD_DIR [PATTERN...]

Discovers tests/e2e/test_*.py, runs them against the real program and the
private servers of testbed.py, prints `N passed, N failed[, N skipped]` and
exits non-zero when anything failed. Every process it started is stopped at
the end, also after Ctrl+C, SIGTERM or an exception.
"""

import argparse
import os
import signal
import sys
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)


class _Result(unittest.TextTestResult):
    def startTest(self, test):
        self._t0 = time.monotonic()
        super().startTest(test)

    def stopTest(self, test):
        super().stopTest(test)
        if self.showAll:
            self.stream.writeln("    (%.1f s)" % (time.monotonic() - self._t0))


def _interrupted(signum, frame):
    raise KeyboardInterrupt("signal %d" % signum)


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--build", required=True, help="the build folder with tavik and tavik-settings")
    ap.add_argument("--keep", action="store_true", help="keep the scratch folder (logs, homes)")
    ap.add_argument("-k", dest="patterns", action="append", default=[],
                    help="run only tests whose name contains this text")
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
    suite = loader.discover(HERE, pattern="test_*.py", top_level_dir=HERE)
    runner = unittest.TextTestRunner(stream=sys.stdout, verbosity=2, resultclass=_Result)
    result = None
    t0 = time.monotonic()
    try:
        result = runner.run(suite)
    except KeyboardInterrupt:
        print("\ninterrupted", flush=True)
    finally:
        if args.keep and bed._scratch:
            print("scratch folder kept: %s" % bed._scratch)
        bed.shutdown()
        testbed.stop_all()
    if result is None:
        print("0 passed, 1 failed (interrupted)")
        return 130
    failed = len(result.failures) + len(result.errors) + len(result.unexpectedSuccesses)
    skipped = len(result.skipped)
    passed = result.testsRun - failed - skipped
    line = "%d passed, %d failed" % (passed, failed)
    if skipped:
        line += ", %d skipped" % skipped
    print("%s (%.1f s)" % (line, time.monotonic() - t0))
    return 1 if failed or result.testsRun == 0 else 0


if __name__ == "__main__":
    sys.exit(main())
