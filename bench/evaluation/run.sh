#!/usr/bin/env bash
# bench/evaluation/run.sh [DIR] [MB] [ROUNDS] - the evaluation test's figures
# beside a bare loop of the same system calls and beside fio, all on DIR; then
# the peak memory and the system calls of one whole test. DIR defaults to
# /var/tmp (the local disk), MB to 32, ROUNDS to 3. NOISE=1 adds an A/A run
# (the bare loop against itself) that shows how far the device alone scatters.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
BUILD=${BUILD:-$root/build}
dir=${1:-/var/tmp}
mb=${2:-32}
rounds=${3:-3}
bin=$BUILD/bench/evaluation/evaluation_bench

if [ ! -x "$bin" ]; then
  cmake -S "$root" -B "$BUILD" -DKARVOLD_BENCH=ON >/dev/null
  cmake --build "$BUILD" -j4 --target evaluation_bench >/dev/null
fi
if ! command -v fio >/dev/null; then
  if [ "$(id -u)" -eq 0 ] && command -v apt-get >/dev/null; then
    DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends fio >/dev/null
  else
    echo "fio missing; as root: apt-get install fio" >&2
  fi
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

echo "== direct-I/O check"
"$bin" dio "$dir" /tmp | tee "$work/dio"
direct=0
head -1 "$work/dio" | grep -q 'evaluation {512,4096,16384}: direct' && direct=1

echo "== ours and the batch form beside a bare loop ($mb MB, $rounds rounds)"
"$bin" compare "$dir" "$mb" "$rounds" | tee "$work/compare"

if [ "${NOISE:-0}" = 1 ]; then
  echo "== noise floor: the bare loop against itself"
  "$bin" noise "$dir" "$mb" "$rounds"
fi

echo "== fio (psync, direct=$direct, $mb MB)"
: >"$work/fio"
if command -v fio >/dev/null; then
  fdir=$(mktemp -d "$dir/karvold-fio-XXXXXX")
  for bs in 512 4096 16384; do
    for rw in write read randread randwrite; do
      fio --name=m --filename="$fdir/f" --size="${mb}M" --bs="$bs" --rw="$rw" \
          --ioengine=psync --direct="$direct" --output-format=json 2>/dev/null |
        python3 -c 'import json,sys; j=json.load(sys.stdin)["jobs"][0]; k="read" if "read" in sys.argv[1] else "write"; print(sys.argv[2], sys.argv[1], "%.2f" % (j[k]["bw_bytes"]*8/1e6))' "$rw" "$bs" \
        >>"$work/fio"
    done
  done
  rm -rf "$fdir"
fi
python3 - "$work/compare" "$work/fio" <<'PY'
import sys
names = {"write": "seq write", "read": "seq read", "randread": "rand read", "randwrite": "rand write"}
fio = {}
for line in open(sys.argv[2]):
    bs, rw, v = line.split()
    fio[(bs, names[rw])] = v
print("%-6s %-10s %12s %12s %8s %12s %8s %12s" % ("block", "operation", "ours Mbit/s", "bare Mbit/s", "median", "batch Mbit/s", "b.median", "fio Mbit/s"))
for line in open(sys.argv[1]):
    if line.startswith("#") or line.startswith("block"):
        continue
    f = line.split()
    key = (f[0], f[1] + " " + f[2])
    print("%-6s %-10s %12s %12s %8s %12s %8s %12s" % (f[0], key[1], f[3], f[4], f[6], f[7], f[8], fio.get(key, "-")))
PY

echo "== peak memory of one $mb MB test"
/usr/bin/time -v "$bin" one "$dir" "$mb" >/dev/null 2>"$work/time"
grep 'Maximum resident' "$work/time"

echo "== peak memory of one plain and one --latency test at 1 MB and $mb MB"
for m in 1 "$mb"; do
  "$bin" memory "$dir" "$m" | tail -1
  "$bin" memory "$dir" "$m" latency | tail -1
done

echo "== system calls of one $mb MB test (strace -c)"
if command -v strace >/dev/null; then
  strace -f -c -o "$work/strace" "$bin" one "$dir" "$mb" | grep '^#'
  cat "$work/strace"
fi
