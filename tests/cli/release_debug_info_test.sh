#!/usr/bin/env bash
# usage: release_debug_info_test.sh SOURCE_DIR CMAKE
#   Configures a Release build (nothing compiled) and holds its compile
#   commands to -g: the package's -dbgsym of such a build has debug
#   information to hold, where without it lintian finds an empty one.
set -euo pipefail
src=$(realpath "$1") cmake=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for type in Release MinSizeRel RelWithDebInfo; do
  "$cmake" -S "$src" -B "$work/$type" -DCMAKE_BUILD_TYPE=$type -DKARVOLD_TESTS=OFF \
    -DCMAKE_EXPORT_COMPILE_COMMANDS=ON >"$work/$type.log" 2>&1 ||
    { cat "$work/$type.log" >&2; exit 1; }
  command=$(grep -m1 '"command": .*src/main.cpp' "$work/$type/compile_commands.json")
  [[ $command == *" -g "* ]] || { echo "FAIL: a $type build compiles without -g: $command" >&2; exit 1; }
done
echo "release builds carry debug information"
