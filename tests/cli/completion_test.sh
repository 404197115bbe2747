#!/usr/bin/env bash
# usage: completion_test.sh KARVOLD COMPLETION_FILE
#   Drives the bash completion as bash does (COMP_WORDS, COMP_CWORD, then the
#   function `complete` names) through a table of cases in a directory of
#   sample files, then holds it to the built program's --help: the
#   subcommands, and for each the options, those that take a value and those
#   that do not.
set -euo pipefail
karvold=$(realpath "$1") completion=$(realpath "$2") here=$(dirname "$(realpath "$0")")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
mkdir shared results.d
touch a.svg b.png c.pdf notes.txt timed.jsonl load2.jsonl timed.dat
# shellcheck source=/dev/null
source "$completion"
func=$(complete -p karvold | sed -n 's/.*-F \([^ ]*\) karvold$/\1/p')
[ -n "$func" ] || { echo "the completion file registers no function for karvold" >&2; exit 1; }

# complete WORD... : the sorted replies, one line, with the last word being
# completed.
complete_words() {
  COMP_WORDS=("$@")
  COMP_CWORD=$(($# - 1))
  COMP_LINE="$*"
  COMP_POINT=${#COMP_LINE}
  COMPREPLY=()
  "$func" karvold "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
  printf '%s\n' "${COMPREPLY[@]}" | sed '/^$/d' | sort | paste -sd' ' -
}

failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

# The words, the last one being completed ('' an empty word, = the word bash
# makes of the "=" in --opt=value), ~, the replies sorted.
cases=(
  "karvold '' ~ --help --version -h check load report status test"
  "karvold r ~ report"
  "karvold --v ~ --version"
  "karvold load '' ~ directory disk network print"
  "karvold load d ~ directory disk"
  "karvold load --runs 3 '' ~ directory disk network print"
  "karvold load --no-wait p ~ print"
  "karvold load disk '' ~"
  "karvold load --r ~ --reads --runs"
  "karvold test --size '' ~"
  "karvold test --comment '' ~"
  "karvold test --f ~ --fin-hold --force"
  "karvold check --peer '' ~ results.d shared"
  "karvold test --dirs '' ~ results.d shared"
  "karvold test --dirs = r ~ results.d"
  "karvold check --peer s ~ shared"
  "karvold check --peer = s ~ shared"
  "karvold check --peer = ~ results.d shared"
  "karvold report --dir '' ~ results.d shared"
  "karvold report -d r ~ results.d"
  "karvold report --chart '' ~ - a.svg b.png c.pdf results.d shared"
  "karvold report --chart - ~ -"
  "karvold report --chart = ~ - a.svg b.png c.pdf results.d shared"
  "karvold report --chart b ~ b.png"
  "karvold report '' ~ load2.jsonl results.d shared timed.dat timed.jsonl"
  "karvold report --csv t ~ timed.dat timed.jsonl"
  "karvold report --last '' ~"
  "karvold report --c ~ --chart --client-effect --compare --credentials --csv"
  "karvold check --sh ~ --share"
  "karvold report --share '' ~ nfs:// smb://"
  "karvold test --share s ~ smb://"
  "karvold load --share = n ~ nfs://"
  "karvold test --compare-client '' ~ nfs:// smb://"
  "karvold check --share smb : ~"
  "karvold test --credentials '' ~ a.svg b.png c.pdf load2.jsonl notes.txt results.d shared timed.dat timed.jsonl"
  "karvold --version '' ~ --help --version -h check load report status test"
)
for c in "${cases[@]}"; do
  read -r -a words <<<"${c%% ~*}"
  for i in "${!words[@]}"; do [ "${words[i]}" != "''" ] || words[i]=; done
  want=${c#*~}
  want=${want# }
  got=$(complete_words "${words[@]}")
  [ "$got" = "$want" ] || fail "${c%% ~*}: got '$got', want '$want'"
done

# shellcheck source=help_options.sh
source "$here/help_options.sh"
options_of() { help_options "$karvold" "$@"; }
subcommands=$("$karvold" --help | awk '/^Subcommands:$/ { on = 1; next } on && /^  [a-z]/ { print $1 } on && /^$/ { exit }' | sort | paste -sd' ' -)
[ -n "$subcommands" ] || fail "no subcommands found in karvold --help"
got=$(complete_words karvold r)
[ "$got" = report ] || fail "karvold r: completion offers '$got'"
got=$(complete_words karvold "" | tr ' ' '\n' | grep -v '^-' | paste -sd' ' -)
[ "$got" = "$subcommands" ] || fail "subcommands: completion offers '$got', --help lists '$subcommands'"

checked=0
for sub in "" $subcommands; do
  listed=$(options_of $sub)
  [ -n "$listed" ] || { fail "no options found in karvold $sub --help"; continue; }
  want=$(cut -d' ' -f1 <<<"$listed" | sort | paste -sd' ' -)
  got=$(complete_words karvold $sub -)
  [ "$got" = "$want" ] || fail "karvold $sub -: completion offers '$got', --help lists '$want'"
  while read -r name kind; do
    checked=$((checked + 1))
    after=$(complete_words karvold $sub "$name" --)
    if [ "$kind" = value ]; then
      # A value follows: no option is offered in its place.
      [ -z "$after" ] || fail "karvold $sub $name takes a value, yet completion offers '$after'"
    else
      [ -n "$after" ] || fail "karvold $sub $name is a flag, yet completion offers no option after it"
    fi
  done <<<"$listed"
done

[ "$failures" = 0 ] || { echo "$failures of the completion's cases failed" >&2; exit 1; }
echo "completion: ${#cases[@]} cases, $checked options of karvold's --help held to it"
