#!/usr/bin/env bash
# What `make tsan` runs after building: the host tests, then the named
# end-to-end test files through the real program, everything built with
# ThreadSanitizer. Every process writes its reports to TSAN_DIR; any report
# fails the run, and the reports are printed.
#
#   tools/run_tsan.sh BUILD_DIR [E2E_FILE...]
set -uo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="$(cd "${1:?usage: run_tsan.sh BUILD_DIR [E2E_FILE...]}" && pwd)"
shift
REPORTS="$BUILD/tsan-reports"
rm -rf "$REPORTS"
mkdir -p "$REPORTS"
export TSAN_OPTIONS="suppressions=$ROOT/tools/tsan.supp log_path=$REPORTS/report second_deadlock_stack=1 history_size=4"

status=0
(cd "$BUILD" && ctest --output-on-failure -j"${JOBS:-$(nproc)}" -L host) || status=1
if [ $# -gt 0 ]; then
  python3 "$ROOT/tests/e2e/run_e2e.py" --build "$BUILD" "$@" || status=1
fi

reports=("$REPORTS"/report.*)
if [ -e "${reports[0]}" ]; then
  echo "ThreadSanitizer reports (${#reports[@]} processes):"
  for r in "${reports[@]}"; do
    echo "==== $r"
    cat "$r"
  done
  status=1
else
  echo "ThreadSanitizer: no reports"
fi
exit $status
