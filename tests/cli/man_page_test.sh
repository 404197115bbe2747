#!/usr/bin/env bash
# usage: man_page_test.sh KARVOLD MANUAL_SCD
#   Holds the manual page's source to the built program's --help: every
#   option a subcommand's --help lists has its entry in the page's section for
#   that subcommand ("## test" under COMMANDS; the program's own under
#   "# OPTIONS"), every option entry there is one the help lists, and the
#   options in each help's examples are ones that command takes.
set -euo pipefail
karvold=$(realpath "$1") manual=$(realpath "$2") here=$(dirname "$(realpath "$0")")
# shellcheck source=help_options.sh
source "$here/help_options.sh"

failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

# section HEADING: the page's lines from the heading line to the next heading.
section() {
  awk -v h="$1" '$0 == h { on = 1; next } on && /^#/ { exit } on' "$manual"
}

subcommands=$("$karvold" --help | awk '/^Subcommands:$/ { on = 1; next } on && /^  [a-z]/ { print $1 } on && /^$/ { exit }')
[ -n "$subcommands" ] || fail "no subcommands found in karvold --help"

checked=0
for sub in "" $subcommands; do
  heading=${sub:+## $sub}
  heading=${heading:-# OPTIONS}
  text=$(section "$heading")
  [ -n "$text" ] || { fail "karvold $sub: the manual page has no section '$heading'"; continue; }
  listed=$(help_options "$karvold" $sub | cut -d' ' -f1)
  [ -n "$listed" ] || { fail "no options found in karvold $sub --help"; continue; }
  for name in $listed; do
    # -h, --help: described once, under OPTIONS, for the program and every subcommand.
    if [ -n "$sub" ] && { [ "$name" = -h ] || [ "$name" = --help ]; }; then continue; fi
    checked=$((checked + 1))
    grep -qF -- "*$name*" <<<"$text" ||
      fail "karvold $sub $name: listed by its --help, missing from the manual page's '$heading' (an entry *$name* in docs/karvold.1.scd)"
  done
  # The entries: lines opening with a bold option name.
  entries=$(grep -o -- '^\*-[^*]*\*.*' <<<"$text" | grep -o -- '\*-[^*]*\*' | tr -d '*' || true)
  for name in $entries; do
    grep -qxF -- "$name" <<<"$listed" ||
      fail "the manual page's '$heading' has an entry for $name, which karvold $sub --help does not list"
  done
done

# The examples: "  karvold [SUBCOMMAND] ..." under "Examples:", commands
# joined by && taken apart; every option in one is an option of its command.
examples=0
for sub in "" $subcommands; do
  while IFS= read -r example; do
    examples=$((examples + 1))
    while IFS= read -r cmd; do
      read -r -a words <<<"$cmd"
      [ "${words[0]:-}" = karvold ] || { fail "karvold $sub --help: the example '$example' is not a karvold command"; continue; }
      of=""
      if [ ${#words[@]} -gt 1 ] && grep -qxF -- "${words[1]}" <<<"$subcommands"; then of=${words[1]}; fi
      names=$(help_options "$karvold" $of | cut -d' ' -f1)
      for w in "${words[@]}"; do
        case $w in
          --*=*) w=${w%%=*} ;;
          -?*) ;;
          *) continue ;;
        esac
        grep -qxF -- "$w" <<<"$names" || fail "karvold $sub --help: the example '$example' gives $w, which karvold $of does not take"
      done
    done < <(sed 's/ *&& */\n/g' <<<"$example")
  done < <("$karvold" $sub --help | awk '/^[A-Za-z].*:$/ { on = ($0 == "Examples:"); next } on && /^  karvold/ { sub(/^  /, ""); print } on && /^  [^k ]/ { print }')
done
[ "$examples" -gt 0 ] || fail "no examples found in any --help"

[ "$failures" = 0 ] || { echo "$failures of the manual page's checks failed" >&2; exit 1; }
echo "manual page: $checked options of karvold's --help found in their sections, $examples examples"
