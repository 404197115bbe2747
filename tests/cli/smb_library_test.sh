#!/usr/bin/env bash
# usage: smb_library_test.sh start|missing KARVOLD
#   start:   the program starts without libsmbclient: not among its NEEDED
#            entries, and not loaded by commands that use no smb:// share.
#   missing: with libsmbclient unreadable (an empty file bound over it in a
#            mount namespace of its own) an smb:// URL ends in status 1 with a
#            message naming the package. Exits 77 (skipped) with the reason
#            where no mount namespace can be made.
set -euo pipefail
mode=$1 bin=$(realpath "$2")
fail() { echo "FAIL: $*" >&2; exit 1; }

if [ "$mode" = start ]; then
  needed=$(readelf -d "$bin" | grep NEEDED)
  [[ $needed != *libsmbclient* ]] || fail "libsmbclient is NEEDED: $needed"
  for args in "--version" "report --help"; do
    # shellcheck disable=SC2086
    loaded=$(LD_DEBUG=files "$bin" $args 2>&1 >/dev/null)
    [[ $loaded == *libc.so.6* ]] || fail "LD_DEBUG=files listed no libraries for '$args'"
    [[ $loaded != *libsmbclient* ]] || fail "'karvold $args' loads libsmbclient"
  done
  exit 0
fi

lib=$(ldconfig -p | sed -n 's/^[[:space:]]*libsmbclient\.so\.0 (.*) => //p' | head -n 1)
[ -n "$lib" ] || fail "ldconfig knows no libsmbclient.so.0"
lib=$(realpath "$lib")
unshare --mount true 2>/dev/null || { echo "skipped: no mount namespace can be made here"; exit 77; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
: >"$work/empty"
(umask 077; printf 'username = bench\npassword = bench\n' >"$work/cred")
status=0
(cd "$work" && unshare --mount --propagation private sh -c \
  'mount --bind "$1" "$2" && exec "$3" load network --share smb://127.0.0.1:1/bench --credentials "$4"' \
  sh "$work/empty" "$lib" "$bin" "$work/cred") >"$work/out" 2>"$work/err" || status=$?
[ "$status" = 1 ] || { cat "$work/err" >&2; fail "status $status, not 1"; }
grep -q 'smb:// needs libsmbclient (Debian package libsmbclient): .*libsmbclient' "$work/err" ||
  { cat "$work/err" >&2; fail "no message naming the missing library"; }
