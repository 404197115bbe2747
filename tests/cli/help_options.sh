# shellcheck shell=bash
# help_options KARVOLD [SUBCOMMAND]: the options that `--help` lists under
# "Options:", one a line: NAME and "value" or "flag". An option's line opens
# with two blanks and its names ("-n, --last N", "--force"); a value-taking
# option shows its value's name (capitals; an optional one in brackets) after
# them, and two blanks part the names from the description.
help_options() {
  local karvold=$1
  shift
  "$karvold" "$@" --help | awk '
    /^[A-Za-z].*:$/ { in_opts = ($0 == "Options:"); next }
    in_opts && /^  -/ {
      line = substr($0, 3)
      split(line, part, /  +/)
      n = split(part[1], word, " ")
      kind = "flag"
      m = 0
      for (i = 1; i <= n; i++) {
        if (word[i] ~ /^-/) { sub(/,$/, "", word[i]); names[++m] = word[i] }
        else if (word[i] ~ /^\[?[A-Z][A-Z0-9_]*([^a-z]|$)/) kind = "value"
      }
      for (i = 1; i <= m; i++) print names[i], kind
    }'
}
