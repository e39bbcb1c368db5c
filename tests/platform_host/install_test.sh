#!/usr/bin/env bash
# `make install PREFIX=DIR` puts both programs and the assets under DIR, and
# the installed program seeds a new home from its installed assets.
#   install_test.sh SOURCE_DIR BUILD_DIR
set -euo pipefail
src=$1
build=$2
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
prefix=$tmp/prefix

# The build is current when the tests run: only the install step itself.
make -s -C "$src" -o build install BUILD="$build" PREFIX="$prefix" >/dev/null

fail() { echo "install test: $*" >&2; exit 1; }
for f in bin/tavik bin/tavik-settings lib/tavik/tavik-display.so lib/tavik/tavik-tls.so \
    share/tavik/assets/drive/4/ZBin/Tavik/img/online.png; do
  [ -e "$prefix/$f" ] || fail "$f is not installed"
done
[ -x "$prefix/bin/tavik" ] && [ -x "$prefix/bin/tavik-settings" ] || fail "programs are not executable"
"$prefix/bin/tavik" --version | grep -q '^Tavik ' || fail "tavik --version"
"$prefix/bin/tavik-settings" --help | grep -q '^usage: tavik-settings' || fail "tavik-settings --help"

# The installed program finds its assets without the source tree: move the
# prefix so that no path baked into the build can be what it uses.
mv "$prefix" "$tmp/moved"
prefix=$tmp/moved
# A file only the installed copy has tells where the seeding came from.
echo installed >"$prefix/share/tavik/assets/drive/4/ZBin/Tavik/Templates/only-installed.txt"
status=0
timeout 30 "$prefix/bin/tavik" --home "$tmp/home" --headless 2>"$tmp/err" || status=$?
[ "$status" = 3 ] || fail "first run: status $status, not 3: $(cat "$tmp/err")"
[ -e "$tmp/home/4/ZBin/Tavik/Templates/only-installed.txt" ] ||
  fail "the home was not seeded from the installed assets"
[ -e "$tmp/home/4/ZBin/Tavik/img/online.png" ] || fail "the pictures were not seeded"
grep -q "$prefix/bin/tavik-settings" "$tmp/err" || fail "the first-run text does not name the installed editor"
# The modules are opened on first use, from beside the installed program:
# a headless run maps neither SDL nor OpenSSL until a screenshot is taken.
settings=$tmp/home/4/ZBin/etc/Tavik.bcfg
for kv in "Login=u" "Password=pw-of-u" "Server=example.org" "Host=127.0.0.1" "Host type=IP address" \
    "Port=1"; do
  "$prefix/bin/tavik-settings" "$settings" set "${kv%%=*}" "${kv#*=}" >/dev/null
done
# run_shot SHOT: a headless run that answers `state`, takes SHOT and quits;
# sets $maps_before (the libraries mapped before the screenshot), $answer
# (the screenshot's answer) and $maps_after.
run_shot() {
  coproc prog { exec "$prefix/bin/tavik" --home "$tmp/home" --headless --control - \
    '4:\ZBin\etc\Tavik.bcfg' 2>"$tmp/err"; }
  local pid=$prog_PID line
  echo state >&"${prog[1]}"
  while read -r line <&"${prog[0]}" && [ "$line" != ok ]; do :; done
  maps_before=$(cat "/proc/$pid/maps")
  grep -q "$prefix/bin/tavik" <<<"$maps_before" || fail "process $pid is not the program"
  echo "shot $1" >&"${prog[1]}"
  read -r answer <&"${prog[0]}"
  maps_after=$(cat "/proc/$pid/maps")
  echo quit >&"${prog[1]}"
  wait "$pid" || fail "the program ended with status $?: $(cat "$tmp/err")"
}
run_shot "$tmp/shot.png"
for lib in libSDL2 libssl libcrypto; do
  ! grep -q "$lib" <<<"$maps_before" || fail "$lib is mapped before anything needs it"
done
[ "$answer" = ok ] || fail "shot: $answer"
[ "$(head -c 4 "$tmp/shot.png" | tail -c 3)" = PNG ] || fail "the screenshot is no PNG"
grep -q "$prefix/lib/tavik/tavik-display.so" <<<"$maps_after" ||
  fail "the screenshot did not open the installed display module: $(grep tavik <<<"$maps_after" | head -3)"

# Without its module the screenshot is refused with the reason; the program
# goes on.
rm "$prefix/lib/tavik/tavik-display.so"
run_shot "$tmp/none.png"
case $answer in "error: cannot write $tmp/none.png: no display module") ;; *) fail "shot without the module: $answer" ;; esac
grep -q "cannot draw: the display module: tavik-display.so is in none of" "$tmp/err" ||
  fail "no word of the missing module: $(cat "$tmp/err")"
echo "install test: ok"
