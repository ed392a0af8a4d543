# The waits of the suite, sourced by lib.sh: each on something observable, bounded by
# WAIT_LIMIT seconds, or a check for a moment that something does not happen.

# wait_until COMMAND...: runs COMMAND until it succeeds, every tenth of a second for the first
# second, then every fifth, and from the third second on every third of a second: a look may
# start a few processes, and a long wait (a copy, a slow start on a loaded machine) would
# otherwise take much of the CPU from what it waits for. False when COMMAND has not
# succeeded within WAIT_LIMIT seconds.
wait_until() {
  local deadline=$((SECONDS + WAIT_LIMIT)) looks=0
  until "$@"; do
    [ $SECONDS -lt $deadline ] || return 1
    case $((looks++ / 10)) in
    0) sleep 0.1 ;;
    1) sleep 0.2 ;;
    *) sleep 0.3 ;;
    esac
  done
}

# for_a_moment COMMAND...: COMMAND succeeds throughout one second (checked every tenth),
# for the checks that something does not happen.
for_a_moment() {
  local i
  for i in $(seq 10); do
    "$@" || return 1
    sleep 0.1
  done
}

# wait_briefly COMMAND...: as wait_until, for three seconds, where a retry follows.
wait_briefly() { WAIT_LIMIT=3 wait_until "$@"; }

not() { ! "$@"; }
