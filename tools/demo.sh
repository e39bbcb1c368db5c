#!/usr/bin/env bash
# What `make demo` runs after building: a private ejabberd with an account for
# you, a buddy bot and a room with a second bot, then the phone window. Without
# a display it takes a short headless tour and saves a screenshot of each step
# under demo-shots/. Ctrl+C or quitting the client stops everything it started.
#
#   tools/demo.sh [--window|--tour] [BUILD_DIR]
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
MODE=""
case "${1:-}" in
  --window|--tour) MODE="$1"; shift ;;
esac
BUILD="${1:-${BUILD:-$ROOT/build}}"
case "$BUILD" in /*) ;; *) BUILD="$ROOT/$BUILD" ;; esac

if [ -z "$MODE" ]; then
  if [ -n "${DISPLAY:-}" ] && command -v xdpyinfo >/dev/null 2>&1 && xdpyinfo >/dev/null 2>&1; then
    MODE=--window
  elif [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ] && ! command -v xdpyinfo >/dev/null 2>&1; then
    MODE=--window
  else
    MODE=--tour
  fi
fi

ARGS=(--build "$BUILD")
if [ "$MODE" = --window ]; then
  ARGS+=(--window)
else
  echo "demo: no display found; running the headless tour instead of the window."
  ARGS+=(--tour "$ROOT/demo-shots")
fi

# The runner stops what it started when it ends or is interrupted; this trap
# makes sure it is told, whichever way this script ends.
RUNNER=""
stop_runner() {
  if [ -n "$RUNNER" ] && kill -0 "$RUNNER" 2>/dev/null; then
    kill -TERM "$RUNNER" 2>/dev/null || true
    wait "$RUNNER" 2>/dev/null || true
  fi
}
trap stop_runner EXIT
trap 'stop_runner; exit 130' INT TERM HUP

/usr/bin/python3 "$ROOT/tools/demo_run.py" "${ARGS[@]}" &
RUNNER=$!
set +e
wait "$RUNNER"
STATUS=$?
# wait returns early when a trapped signal arrives; the trap then cleans up.
RUNNER=""
exit $STATUS
