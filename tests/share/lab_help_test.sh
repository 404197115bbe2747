#!/usr/bin/env bash
# usage: lab_help_test.sh ENV_DIR
#   Each lab script of ENV_DIR answers -h and --help, wherever among its
#   arguments, with its usage on standard output and status 0, and touches
#   nothing: no state file, nothing in its working directory, none of the
#   programs that make or start things run (each stands in on PATH and
#   records its call). A bad KARVOLD_LAB_PORTS or KARVOLD_LAB_PREFIX is
#   refused, status 2, before anything is made.
set -euo pipefail
env_dir=$(realpath "${1:?usage: lab_help_test.sh ENV_DIR}")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fails=0
fail() { echo "FAIL: $*" >&2; fails=$((fails + 1)); }

mkdir "$work/bin" "$work/cwd"
for c in mktemp mkdir ip nsenter setsid sshfs ssh-keygen smbpasswd smbnetfs ganesha.nfsd \
  lpadmin vde_switch wirefilter tc fusermount3 umount kill; do
  printf '#!/bin/sh\necho "%s $*" >>"%s/called"\nexit 1\n' "$c" "$work" >"$work/bin/$c"
  chmod 755 "$work/bin/$c"
done

scripts=()
for f in "$env_dir"/*; do [ -f "$f" ] && [ -x "$f" ] && scripts+=("$(basename "$f")"); done
[ "${#scripts[@]}" -ge 9 ] || fail "only ${#scripts[@]} lab scripts found in $env_dir"

# The arguments each is tried with: the help option alone, after the usual
# first arguments, and last.
for s in "${scripts[@]}"; do
  state=$work/state
  for args in "--help" "-h" "$state --help" "$state -h" "up $work/cwd --help" \
    "$state --stations 2 --help"; do
    rm -f "$work/out" "$work/err" "$work/called"
    # shellcheck disable=SC2086
    status=0
    (cd "$work/cwd" && PATH=$work/bin:$PATH "$env_dir/$s" $args >"$work/out" 2>"$work/err") ||
      status=$?
    what="$s $args"
    [ "$status" = 0 ] || fail "$what: status $status: $(cat "$work/err")"
    head -n 1 "$work/out" | grep -q "^usage: tests/share/env/$s " ||
      fail "$what: no usage line: $(head -n 1 "$work/out")"
    [ "$(wc -l <"$work/out")" -ge 3 ] || fail "$what: a usage of under 3 lines"
    ! grep -q '^#' "$work/out" || fail "$what: comment marks in the usage"
    [ ! -s "$work/err" ] || fail "$what: said on standard error: $(cat "$work/err")"
    [ ! -e "$state" ] || fail "$what: made its state file"
    [ -z "$(ls -A "$work/cwd")" ] || fail "$what: made $(ls -A "$work/cwd") in its directory"
    [ ! -e "$work/called" ] || fail "$what: ran $(cat "$work/called")"
    rm -rf "$state" "$work/cwd"/* "$work/cwd"/.[!.]* 2>/dev/null || true
  done
done

# The environment that sets ports and names, checked before anything is made.
for s in up smb-up nfs-up cups-up link-up; do
  for bad in "KARVOLD_LAB_PORTS=80-90" "KARVOLD_LAB_PORTS=50000-40000" "KARVOLD_LAB_PORTS=x" \
    "KARVOLD_LAB_PREFIX=Bad/name" "KARVOLD_LAB_PREFIX=waytoolong9"; do
    rm -f "$work/err" "$work/called"
    status=0
    (cd "$work/cwd" && env "$bad" PATH="$work/bin:$PATH" "$env_dir/$s" "$work/state" \
      >/dev/null 2>"$work/err") || status=$?
    [ "$status" = 2 ] || fail "$s with $bad: status $status, not 2"
    grep -q "${bad%%=*}" "$work/err" || fail "$s with $bad: the message names no variable: $(cat "$work/err")"
    [ ! -e "$work/state" ] || fail "$s with $bad: made its state file"
    [ ! -e "$work/called" ] || fail "$s with $bad: ran $(cat "$work/called")"
    rm -f "$work/state"
  done
done

[ "$fails" = 0 ] || { echo "$fails failures" >&2; exit 1; }
echo "${#scripts[@]} lab scripts answer -h and --help and touch nothing"
