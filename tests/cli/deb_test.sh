#!/usr/bin/env bash
# usage: deb_test.sh BUILD_DIR SOURCE_DIR CPACK
#   Builds the Debian package from BUILD_DIR (as `make deb` does, into a
#   temporary directory), checks it with lintian, and installs it for real into
#   a scratch root with a package database of its own: the program run from
#   there, the files dpkg lists checked, and a purge that leaves nothing. The
#   machine's own package database is never written. Exits 77 (skipped) with
#   the reason where this machine cannot do it.
set -euo pipefail
build=$(realpath "$1") src=$(realpath "$2") cpack=$3
skip() { echo "skipped: $*"; exit 77; }
for tool in dpkg dpkg-deb dpkg-query dpkg-shlibdeps file objcopy readelf gzip; do
  command -v "$tool" >/dev/null || skip "$tool is not installed (scripts/ensure-deps test installs it)"
done
[ "$(id -u)" = 0 ] || skip "dpkg sets the owners of what it installs, which needs root"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

# The machine's own view of the package, before and after.
own_state() { dpkg-query -W -f='${db:Status-Abbrev} ${Version}\n' karvold karvold-dbgsym 2>&1 || true; }
own_before=$(own_state)

"$cpack" -G DEB --config "$build/CPackConfig.cmake" -B "$work/out" >"$work/cpack.log" 2>&1 ||
  { cat "$work/cpack.log" >&2; fail "cpack could not build the package"; }
deb=$(ls "$work"/out/karvold_*.deb)
ddeb=$(ls "$work"/out/karvold-dbgsym_*.ddeb)
version=$(dpkg-deb -f "$deb" Version)
[ "$(basename "$deb")" = "karvold_${version}_$(dpkg --print-architecture).deb" ] ||
  fail "package file name $(basename "$deb")"
depends=$(dpkg-deb -f "$deb" Depends)
for lib in libc6 libstdc++6 libncursesw6; do
  [[ $depends == *"$lib "* ]] || fail "Depends lacks $lib (from the binary's libraries): $depends"
done
recommends=$(dpkg-deb -f "$deb" Recommends)
[[ $recommends == *gnuplot* ]] || fail "gnuplot is not recommended"
[[ $recommends == *libsmbclient* ]] || fail "libsmbclient (opened for smb:// shares) is not recommended"
[[ $depends != *libsmbclient* ]] || fail "Depends names libsmbclient, which only smb:// shares need: $depends"
[[ $(dpkg-deb -f "$deb" Suggests) == *cups-client* ]] || fail "cups-client is not suggested"

# An empty package database in the scratch root; dpkg logs there too.
root=$work/root
mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates" "$root/var/lib/dpkg/triggers"
touch "$root/var/lib/dpkg/status" "$root/var/lib/dpkg/available"
in_root=(dpkg "--root=$root" "--log=$work/dpkg.log" --force-depends --force-unsafe-io)
"${in_root[@]}" -i "$deb" "$ddeb" >"$work/dpkg.out" 2>&1 || { cat "$work/dpkg.out" >&2; fail "dpkg -i"; }

# What dpkg lists is there; what the package is for is among it.
mapfile -t listed < <(dpkg-query "--root=$root" -L karvold karvold-dbgsym | sed '/^$/d')
for f in "${listed[@]}"; do [ -e "$root$f" ] || [ -L "$root$f" ] || fail "listed, not installed: $f"; done
for f in /usr/bin/karvold /usr/share/man/man1/karvold.1.gz /usr/share/karvold/ostratst \
  /usr/share/karvold/real-file-server.md /usr/share/bash-completion/completions/karvold \
  /usr/share/doc/karvold/README.md /usr/share/doc/karvold/copyright \
  /usr/share/doc/karvold/changelog.gz; do
  printf '%s\n' "${listed[@]}" | grep -qx "$f" || fail "the package lacks $f"
done
cmp -s "$root/usr/share/karvold/ostratst" "$src/docs/ostratst" || fail "the help text differs from docs/ostratst"
cmp -s "$root/usr/share/bash-completion/completions/karvold" "$build/completion/karvold" ||
  fail "the completion differs from the build's completion/karvold"
gzip -dc "$root/usr/share/man/man1/karvold.1.gz" | grep -q '^\.TH' || fail "the manual page is no roff page"
# The files the manual page names under /usr/share/karvold are where it says
# (roff's zero-width \& and its \- for a hyphen taken out of the names).
mapfile -t named < <(gzip -dc "$root/usr/share/man/man1/karvold.1.gz" | sed 's/\\&//g; s/\\-/-/g' |
  grep -o '/usr/share/karvold/[A-Za-z0-9._-]*' | sort -u)
[ ${#named[@]} -gt 0 ] || fail "the manual page names no file under /usr/share/karvold"
for f in "${named[@]}"; do
  printf '%s\n' "${listed[@]}" | grep -qx "$f" || fail "the manual page names $f, which the package lacks"
done

# The binary is stripped; its debug information is in -dbgsym under its build id.
bin=$root/usr/bin/karvold
! readelf -S "$bin" | grep -q '\.debug_info' || fail "usr/bin/karvold keeps its debug information"
id=$(readelf -n "$bin" | sed -n 's/.*Build ID: \([0-9a-f]*\).*/\1/p')
debug=/usr/lib/debug/.build-id/${id:0:2}/${id:2}.debug
printf '%s\n' "${listed[@]}" | grep -qx "$debug" || fail "-dbgsym lacks $debug"
readelf -S "$root$debug" 2>/dev/null | grep -q '\.debug_info' || fail "$debug holds no debug information"

# The installed program runs: its version is the package's, its help, a test.
[ "$("$bin" --version)" = "karvold $version" ] || fail "--version says '$("$bin" --version)', the package $version"
"$bin" --help | grep -q '^Usage: karvold' || fail "--help"
shared=$work/shared
mkdir "$shared"
if unshare --mount true 2>/dev/null; then
  where="a tmpfs"
  (cd "$shared" && unshare --mount --propagation private sh -c \
    'mount -t tmpfs -o size=64m tmpfs . && cd . && "$1" test --size 1 >../test.out 2>&1 && cp timed.jsonl ..' \
    sh "$bin") || { cat "$work/test.out" >&2; fail "karvold test --size 1 in $where"; }
else
  where="a temporary directory"
  (cd "$shared" && "$bin" test --size 1 >../test.out 2>&1 && cp timed.jsonl ..) ||
    { cat "$work/test.out" >&2; fail "karvold test --size 1 in $where"; }
fi
grep -q "\"version\":\"$version\"" "$work/timed.jsonl" || fail "the test's record names no version $version"
# The completion as installed answers.
(
  # shellcheck source=/dev/null
  source "$root/usr/share/bash-completion/completions/karvold"
  COMP_WORDS=(karvold rep) COMP_CWORD=1
  _karvold
  [ "${COMPREPLY[*]}" = report ]
) || fail "the installed completion"

# Purged, nothing of it is left: no file, no directory, no database entry.
"${in_root[@]}" --purge karvold-dbgsym karvold >"$work/dpkg.out" 2>&1 || { cat "$work/dpkg.out" >&2; fail "dpkg --purge"; }
left=$(cd "$root" && find . -mindepth 1 ! -path ./var ! -path ./var/lib ! -path ./var/lib/dpkg ! -path './var/lib/dpkg/*')
[ -z "$left" ] || fail "left after --purge: $left"
left=$(cd "$root/var/lib/dpkg" && find info -name 'karvold*')
[ -z "$left" ] || fail "database files left after --purge: $left"
! grep -q '^Package: karvold' "$root/var/lib/dpkg/status" || fail "still in the scratch database after --purge"

[ "$(own_state)" = "$own_before" ] || fail "the machine's own package database changed: $own_before -> $(own_state)"

lint=
if command -v lintian >/dev/null; then
  lintian --fail-on error "$deb" "$ddeb" >"$work/lintian.out" 2>&1 ||
    { cat "$work/lintian.out" >&2; fail "lintian reports errors"; }
  lint=", lintian: $(grep -c '^[EW]:' "$work/lintian.out" || true) errors or warnings"
fi
echo "package $(basename "$deb"): ${#listed[@]} paths installed, run ($where), purged$lint"
command -v lintian >/dev/null || skip "installed and purged, but lintian is not installed to check the package"
