# Sourced by the lab scripts beside it (not run): their usage, the ports
# they pick and the prefix of the network namespaces they make.
#   KARVOLD_LAB_PORTS=LOW-HIGH   the servers' ports are picked in it
#                                (default 20000-59999)
#   KARVOLD_LAB_PREFIX=NAME      the namespaces' names begin with it
#                                (a-z, 0-9 and '-', up to 8; default kvs-)
# Two labs on one machine given ranges and prefixes of their own stay apart.

# With -h or --help among the arguments: the calling script's usage (its
# leading comment) on standard output, and exit 0 before anything is touched.
lab_help() {
  local a
  for a in "$@"; do
    case $a in
      -h | --help)
        sed -n '2,/^[^#]/s/^# \{0,1\}//p' "$0"
        exit 0
        ;;
    esac
  done
}

# A state file argument, not an option mistaken for one.
lab_state_arg() {  # lab_state_arg SCRIPT ARG
  case $2 in
    -*) echo "$1: unknown option $2 (-h for the usage)" >&2; exit 2 ;;
  esac
}

# Checks KARVOLD_LAB_PORTS and KARVOLD_LAB_PREFIX (exit 2 with the reason)
# and sets lab_port_lo, lab_port_hi and lab_prefix. In the script's own
# shell, before anything is made.
lab_env() {
  local r=${KARVOLD_LAB_PORTS:-20000-59999}
  if [[ ! $r =~ ^([0-9]{4,5})-([0-9]{4,5})$ ]] || ((10#${BASH_REMATCH[1]} < 1024 ||
    10#${BASH_REMATCH[2]} > 65535 || 10#${BASH_REMATCH[1]} > 10#${BASH_REMATCH[2]})); then
    echo "$(basename "$0"): KARVOLD_LAB_PORTS takes LOW-HIGH within 1024-65535 (not '$r')" >&2
    exit 2
  fi
  lab_port_lo=$((10#${BASH_REMATCH[1]})) lab_port_hi=$((10#${BASH_REMATCH[2]}))
  lab_prefix=${KARVOLD_LAB_PREFIX:-kvs-}
  [[ $lab_prefix =~ ^[a-z0-9-]{1,8}$ ]] || {
    echo "$(basename "$0"): KARVOLD_LAB_PREFIX takes a-z, 0-9 and '-', up to 8 (not '$lab_prefix')" >&2
    exit 2
  }
}

# A port picked at random from KARVOLD_LAB_PORTS (after lab_env).
lab_random_port() {
  echo $((lab_port_lo + (((RANDOM << 15) | RANDOM) % (lab_port_hi - lab_port_lo + 1))))
}

# Whether something on this machine listens on TCP port $1.
lab_listening() { ss -Hltn "sport = :$1" | grep -q .; }

# A port of KARVOLD_LAB_PORTS that nothing listens on (20 tries), or nothing.
lab_free_port() {
  local p
  for _ in $(seq 20); do
    p=$(lab_random_port)
    lab_listening "$p" || { echo "$p"; return 0; }
  done
  return 0
}
