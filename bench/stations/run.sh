#!/usr/bin/env bash
# bench/stations/run.sh [ROUNDS] [STATIONS] - station numbers of batch load
# stations started in one instant, each on its own view (its own client
# process and connection) of one share: per round a fresh directory, the
# stations released together through a FIFO, each `karvold load directory
# --no-wait` taking its number, proving it by its claim file and ending after
# one operation (flag.fin is present). A round passes when every station's
# record carries a number of its own. Counted beside: the numbers given up to
# an earlier claim (each one a duplicate the claims prevented). Defaults: 20
# rounds of 8 stations, on sshfs (tests/share/env/up) and smbnetfs
# (tests/share/env/smb-up) as CLIENTS says (default "sshfs smb"). Run as root,
# under flock /tmp/karvold-lab.lock where other lab users share the machine.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
rounds=${1:-20}
stations=${2:-8}
[[ $rounds =~ ^[0-9]+$ ]] && [ "$rounds" -ge 1 ] && [ "$rounds" -le 200 ] ||
  { echo "bench/stations: ROUNDS is 1..200" >&2; exit 2; }
[[ $stations =~ ^[2-9]$ ]] || { echo "bench/stations: STATIONS is 2..9 (the labs' views)" >&2; exit 2; }
[ "$(id -u)" = 0 ] || { echo "bench/stations: run as root (FUSE mounts, sshd, smbd)" >&2; exit 1; }
karvold=${KARVOLD:-$root/build/karvold}
[ -x "$karvold" ] || { echo "bench/stations: no $karvold (build it, or set KARVOLD)" >&2; exit 1; }
command -v python3 >/dev/null || { echo "bench/stations: needs python3" >&2; exit 1; }

clients=${CLIENTS:-sshfs smb}
state=$(mktemp -u /tmp/karvold-stations-bench.XXXXXX.state)
trap '"$root/tests/share/env/down" "$state" >/dev/null 2>&1 || true' EXIT

# One round in directory $1 of the server ($2: its name under every view).
round() {
  local server_dir=$1 name=$2 gate=$run/gate
  rm -rf "${server_dir:?}/$name"
  mkdir "$server_dir/$name"
  : >"$server_dir/$name/flag.fin"
  rm -f "$gate"
  mkfifo "$gate"
  local pids=()
  for ((i = 1; i <= stations; i++)); do
    local view
    view=$(sed -n "s/^station$i=//p" "$state")
    # Each waits at the gate; closing its write end releases all at once.
    (read -r _ <"$gate" || true
     cd "$view/$name" && exec timeout 60 "$karvold" load directory --no-wait \
       >"$run/out$i" 2>"$run/err$i") &
    pids+=($!)
  done
  # Open for writing once a reader is at the gate, give the others time to
  # open it too, then close: every reader sees the end at once.
  exec 9>"$gate"
  sleep 0.5
  exec 9>&-
  local failed=0
  for p in "${pids[@]}"; do wait "$p" || failed=$((failed + 1)); done
  # A failed station's reason, once per distinct line.
  [ "$failed" = 0 ] || cat "$run"/err* | grep -v ': running$\|: starting\|: recorded in' | sort -u | sed 's/^/    /' >&2
  python3 - "$server_dir/$name" "$stations" "$failed" <<'PY'
import json, os, sys
d, n, failed = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
numbers, given_up, files = [], 0, 0
for f in sorted(os.listdir(d)):
    if not (f.startswith("load") and f.endswith(".jsonl")):
        continue
    files += 1
    for line in open(os.path.join(d, f)):
        j = json.loads(line)
        if j.get("kind") != "load":
            continue
        numbers.append(j["station"])
        given_up += len((j.get("number_claim") or {}).get("given_up", []))
left = [f for f in os.listdir(d) if f.startswith("claim.")]
distinct = len(set(numbers))
ok = len(numbers) == n and distinct == n and failed == 0 and not left
print("%s records %d, distinct numbers %d, numbers given up %d, failed %d, claims left %d: %s"
      % (os.path.basename(d), len(numbers), distinct, given_up, failed, len(left),
         "ok" if ok else "FAIL " + str(sorted(numbers))))
sys.exit(0 if ok else 1)
PY
}

status=0
for client in $clients; do
  case $client in
    sshfs) up=up ;;
    smb) up=smb-up ;;
    *) echo "bench/stations: unknown client $client" >&2; exit 2 ;;
  esac
  if ! "$root/tests/share/env/$up" "$state" --stations "$stations" >/dev/null; then
    echo "######## $client: not available here ($(sed -n 's/^skip=//p' "$state"))"
    "$root/tests/share/env/down" "$state" >/dev/null 2>&1 || true
    continue
  fi
  run=$(sed -n 's/^run=//p' "$state")
  server_dir=$(sed -n 's/^server_dir=//p' "$state")
  echo "######## $client: $stations load stations on $stations views, $rounds rounds"
  passed=0 given=0 start=$SECONDS
  for ((r = 1; r <= rounds; r++)); do
    if line=$(round "$server_dir" "round$r"); then passed=$((passed + 1)); else status=1; fi
    echo "$line"
    g=$(sed -n 's/.*numbers given up \([0-9]*\).*/\1/p' <<<"$line")
    given=$((given + ${g:-0}))
    rm -rf "${server_dir:?}/round$r"
  done
  echo "$client: $passed of $rounds rounds with $stations distinct numbers; $given numbers given up to an earlier claim; $((SECONDS - start)) s"
  "$root/tests/share/env/down" "$state" >/dev/null 2>&1 || true
done
exit $status
