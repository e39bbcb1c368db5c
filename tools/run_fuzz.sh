#!/usr/bin/env bash
# Runs every fuzz target of a fuzz build for SECONDS each, all at once, and
# reports each one's executions; exits non-zero if any target found a fault.
#   tools/run_fuzz.sh BUILD_DIR [SECONDS]
set -u
build=${1:?usage: run_fuzz.sh BUILD_DIR [SECONDS]}
secs=${2:-300}
cd "$build" || exit 2
targets=$(ls fuzz_* 2>/dev/null | grep -v '\.' || true)
[ -n "$targets" ] || { echo "no fuzz targets in $build" >&2; exit 2; }
pids=()
for t in $targets; do
  mkdir -p "corpus/$t" "findings/$t"
  "./$t" -max_total_time="$secs" -artifact_prefix="findings/$t/" -print_final_stats=1 \
    "corpus/$t" >"$t.log" 2>&1 &
  pids+=($!)
done
status=0
i=0
for t in $targets; do
  if wait "${pids[$i]}"; then result=ok; else result=FINDING; status=1; fi
  execs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$t.log" | grep -o '[0-9]*$')
  printf '%-24s %-8s %s execs\n' "$t" "$result" "${execs:-?}"
  i=$((i + 1))
done
exit $status
