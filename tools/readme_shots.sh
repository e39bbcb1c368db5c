#!/usr/bin/env bash
# Regenerates the README's screenshots (docs/screenshots/*.png) from a
# headless demo tour. A step that did not reach its goal keeps its old
# picture and is reported.
#
#   tools/readme_shots.sh [BUILD_DIR]
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="${1:-${BUILD:-$ROOT/build}}"
case "$BUILD" in /*) ;; *) BUILD="$ROOT/$BUILD" ;; esac
OUT="$ROOT/docs/screenshots"
TMP="$(mktemp -d)"
trap 'rm -rf "$TMP"' EXIT

# A missed step is reported below, picture by picture.
/usr/bin/python3 "$ROOT/tools/demo_run.py" --build "$BUILD" --tour "$TMP" || true
[ -f "$TMP/tour.txt" ] || { echo "readme_shots: the tour did not run" >&2; exit 1; }

mkdir -p "$OUT"
# tour step -> picture in the README
declare -A PICK=([start]=connecting [roster]=roster [editor]=editor [answer]=chat [menu]=main_menu [info]=info_view [room]=room [roomchat]=room_chat [add]=add_contact [request]=subscribe_request)
missing=0
while read -r status step file; do
  name="${PICK[$step]:-}"
  [ -n "$name" ] || continue
  if [ "$status" = ok ] && [ -f "$TMP/$file" ]; then
    # Shown at twice the phone's size, pixels kept sharp.
    convert "$TMP/$file" -filter point -resize 200% "$OUT/$name.png"
    echo "readme_shots: docs/screenshots/$name.png"
  else
    echo "readme_shots: step '$step' did not reach its goal; docs/screenshots/$name.png left as it was" >&2
    missing=1
  fi
done < "$TMP/tour.txt"
exit $missing
