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
for f in bin/tavik bin/tavik-settings share/tavik/assets/drive/4/ZBin/Tavik/img/online.png; do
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
echo "install test: ok"
