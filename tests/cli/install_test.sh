#!/usr/bin/env bash
# usage: install_test.sh BUILD_DIR UNINSTALL_SCRIPT
#   Installs into a temporary prefix as `make install` does (stripped), checks
#   the program (without its debug information), the help text, the file
#   server notes, the completion, the documentation (every page its links
#   name) and (where scdoc built it) the manual page are there, uninstalls, and checks nothing is left. A
#   manifest of a real install in BUILD_DIR is kept aside and put back.
set -euo pipefail
build=$1 uninstall=$2
prefix=$(mktemp -d)
saved=
if [ -e "$build/install_manifest.txt" ]; then
  saved=$(mktemp); cp "$build/install_manifest.txt" "$saved"
fi
cleanup() {
  rm -rf "$prefix"
  if [ -n "$saved" ]; then mv "$saved" "$build/install_manifest.txt"; else rm -f "$build/install_manifest.txt"; fi
}
trap cleanup EXIT
cmake --install "$build" --prefix "$prefix" --strip >/dev/null
want=(bin/karvold share/karvold/ostratst share/karvold/real-file-server.md
      share/bash-completion/completions/karvold share/doc/karvold/README.md)
[ ! -e "$build/karvold.1" ] || want+=(share/man/man1/karvold.1)
for f in "${want[@]}"; do [ -e "$prefix/$f" ] || { echo "not installed: $f" >&2; exit 1; }; done
if readelf -S "$prefix/bin/karvold" | grep -q '\.debug_info'; then
  echo "bin/karvold installed with its debug information" >&2; exit 1
fi
"$prefix/bin/karvold" --version >/dev/null
grep -q '^# Running on a real file server' "$prefix/share/karvold/real-file-server.md"
# Every page the installed README and its pages link to is installed where
# the link points.
doc=$prefix/share/doc/karvold
links=0
while IFS=: read -r page target; do
  links=$((links + 1))
  [ -e "$(dirname "$page")/$target" ] || { echo "$page links to $target, not installed" >&2; exit 1; }
done < <(grep -o '](\([^)#:]*\))' "$doc/README.md" "$doc"/docs/*.md | sed -E 's/\]\(([^)]*)\)$/\1/')
[ "$links" -gt 0 ] || { echo "no link found in the installed README" >&2; exit 1; }
"$uninstall" "$build" >/dev/null
left=$(find "$prefix" -type f -o -type l)
[ -z "$left" ] || { echo "left after uninstall: $left" >&2; exit 1; }
# Nor a directory of karvold's own, even an empty one.
left=$(cd "$prefix" && find . -path '*/karvold' -o -path '*/karvold/*')
[ -z "$left" ] || { echo "left after uninstall: $left" >&2; exit 1; }
echo "install and uninstall: ${#want[@]} files, none left"
