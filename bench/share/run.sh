#!/usr/bin/env bash
# bench/share/run.sh [MB] [ROUNDS] [DELAY_MS ...] - the evaluation test's
# twelve figures on a network file system, beside a bare loop of the same
# system calls and fio's matching jobs on the same share, in one run: the
# evaluation benchmark (bench/evaluation/run.sh) pointed at a station view of
# the share that tests/share/env/up serves (private sshd on loopback, sshfs
# with every client cache off). Once per DELAY_MS: 0 is plain loopback, a
# larger value adds that round trip between station and server (network
# namespaces and a delaying link). Defaults: 4 MB, 5 rounds, delays 0 and 2.
# Where a delay is given, the file shrinks to 1 MB for that pass: every
# 512-byte transfer then costs a round trip. Run as root.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
mb=${1:-4}
rounds=${2:-5}
shift $(($# > 2 ? 2 : $#))
delays=("$@")
[ ${#delays[@]} -gt 0 ] || delays=(0 2)
[ "$(id -u)" = 0 ] || { echo "bench/share: run as root (sshd with chroot, FUSE mounts)" >&2; exit 1; }
"$root/scripts/ensure-deps" bench

export BUILD=${BUILD:-$root/build}
if [ ! -x "$BUILD/bench/evaluation/evaluation_bench" ]; then
  cmake -S "$root" -B "$BUILD" -DKARVOLD_BENCH=ON >/dev/null
  cmake --build "$BUILD" -j4 --target evaluation_bench >/dev/null
fi

clients=${CLIENTS:-sshfs smb}
state=$(mktemp -u /tmp/karvold-share-bench.XXXXXX.state)
trap '"$root/tests/share/env/down" "$state"' EXIT

# The round trip as a station sees it: look-ups of a missing name.
lookup_cost() {
  python3 - "$1" <<'PY'
import os, sys, time
name = os.path.join(sys.argv[1], "zxqwwqxz.kjv")
t = time.monotonic()
for _ in range(200):
    try:
        os.stat(name)
    except FileNotFoundError:
        pass
print("measured: %.3f ms per missing-name look-up" % ((time.monotonic() - t) * 1000 / 200))
PY
}

for client in $clients; do
  [ "$client" = smb ] || continue
  if ! "$root/tests/share/env/smb-up" "$state" --stations 1 >/dev/null; then
    echo "######## smb: not available here ($(sed -n 's/^skip=//p' "$state"))"
    "$root/tests/share/env/down" "$state"
    continue
  fi
  view=$(sed -n 's/^station1=//p' "$state")
  echo "######## smbnetfs view of a private smbd on loopback, $mb MB, $rounds rounds"
  lookup_cost "$view"
  "$root/bench/evaluation/run.sh" "$view" "$mb" "$rounds"
  "$root/tests/share/env/down" "$state"
done

case " $clients " in *" sshfs "*) ;; *) delays=() ;; esac
for d in "${delays[@]}"; do
  size=$mb
  [ "$d" = 0 ] || size=1
  "$root/tests/share/env/up" "$state" --stations 1 --delay "$d" >/dev/null
  view=$(sed -n 's/^station1=//p' "$state")
  echo "######## sshfs view on loopback, added round trip $d ms, $size MB, $rounds rounds"
  lookup_cost "$view"
  "$root/bench/evaluation/run.sh" "$view" "$size" "$rounds"
  "$root/tests/share/env/down" "$state"
done
