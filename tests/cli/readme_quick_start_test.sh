#!/usr/bin/env bash
# usage: readme_quick_start_test.sh SOURCE_DIR KARVOLD
#   Runs the README's "A first network figure on this machine" commands as
#   they stand, from the repository, with two changes only: the built
#   program for build/karvold, and a state file of its own for /tmp/lab.
#   Every command must succeed, within a deadline; the report must show the
#   test and the load station must have recorded its run. Exits 77 where the
#   lab cannot come up here (not root, no /dev/fuse, a missing package).
set -euo pipefail
src=$(realpath "$1") karvold=$(realpath "$2")
work=$(mktemp -d)
state=$work/lab
trap 'tests/share/env/down "$state" >/dev/null 2>&1 || true; rm -rf "$work"' EXIT
cd "$src"
fail() { echo "FAIL: $*" >&2; exit 1; }

# The indented lines after the heading, up to the next paragraph.
block=$(awk '/^### A first network figure on this machine$/ { on = 1; next }
             on && /^    / { print substr($0, 5); seen = 1; next }
             on && seen && !/^$/ { exit }' README.md)
[ -n "$block" ] || fail "README.md has no quick-start block under its heading"
grep -qF 'K=$PWD/build/karvold' <<<"$block" || fail "the block does not set K to build/karvold"
grep -qF '/tmp/lab' <<<"$block" || fail "the block names no /tmp/lab state file"
script=${block//'K=$PWD/build/karvold'/"K=$karvold"}
script=${script//\/tmp\/lab/$state}

[ "$(id -u)" = 0 ] || { echo "skipped: the lab needs root"; exit 77; }

set +e
timeout 300 bash -euo pipefail -c "$script" >"$work/out" 2>&1
status=$?
set -e
# The lab's "up" says where this machine cannot have it (status 77, skip= in the state file).
if [ $status = 77 ] && grep -q '^skip=' "$state" 2>/dev/null; then
  echo "skipped: $(sed -n 's/^skip=//p' "$state")"
  exit 77
fi
[ $status = 0 ] || { cat "$work/out" >&2; fail "the quick start ended with status $status"; }
grep -q '^1 of 1 test found' "$work/out" || { cat "$work/out" >&2; fail "the report shows no test"; }
grep -q 'network load: recorded in load' "$work/out" ||
  { cat "$work/out" >&2; fail "the load station recorded no run"; }
echo "quick start: ran as written ($(wc -l <<<"$block") lines)"
