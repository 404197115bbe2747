#!/usr/bin/env bash
# bench/load/run.sh [DIR...] - the load loops against bare loops of the same
# system calls, and the batch face (`karvold load`) beside the interactive
# one, in each DIR (default: a fresh directory under /var/tmp, the local
# disk). Builds load_bench when it is missing.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
BUILD=${BUILD:-$root/build}
bin=$BUILD/bench/load/load_bench
if [ ! -x "$bin" ]; then
  cmake -S "$root" -B "$BUILD" -DKARVOLD_BENCH=ON >/dev/null
  cmake --build "$BUILD" -j2 --target load_bench >/dev/null
fi
[ $# -gt 0 ] || set -- /var/tmp
for dir in "$@"; do
  work=$(mktemp -d "$dir/karvold-load-bench.XXXXXX")
  echo "== $dir ($(stat -f -c %T "$dir"))"
  "$bin" "$work"
  rm -rf "$work"
done
