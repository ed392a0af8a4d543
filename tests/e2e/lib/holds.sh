# Holding the installer at a step of its work, sourced by lib.sh: SIGSTOP from a watch on
# the file system, let go a step at a time, its workers held at a directory (fanotify).

# nap: a pause of about half a millisecond, taken by the watches that look without pause
# between their looks, without a process of its own: on a machine of two cores the CPU is
# the installer's meanwhile, and a watch that has slept is woken at once when it is due.
exec {NAP_FD}<> <(:)
nap() { read -rt 0.0005 -u "$NAP_FD" || :; }

# Holding the installer still (SIGSTOP) while the harness looks, and letting it go
# (SIGCONT) only as far as a check needs, so that a copy of a few hundred megabytes lasts
# as long as the checks of it do, on a fast machine as on a slow one.
hold() { kill -STOP "$PID"; }
let_go() { kill -CONT "$PID"; }

# hold_when_exists PATH: holds the installer the moment PATH exists (watched without pause,
# to catch a fast copy at its start); false when PATH does not appear within WAIT_LIMIT.
hold_when_exists() {
  local deadline=$((SECONDS + WAIT_LIMIT))
  until [ -e "$1" ]; do
    [ $SECONDS -lt $deadline ] || return 1
    nap
  done
  hold
}

# hold_when_made PATH COMMAND... and hold_when_gone PATH COMMAND...: run COMMAND (a click or
# a key that sets the installer to work) while PATH is watched without pause, and hold the
# installer the moment PATH exists, or is gone, to catch fast work at a step of its own,
# however fast the machine; false when that does not come within WAIT_LIMIT.
hold_when_made() { hold_at made "$@"; }
hold_when_gone() { hold_at gone "$@"; }
hold_at() {
  local when=$1 path=$2 watcher
  shift 2
  (
    deadline=$((SECONDS + WAIT_LIMIT))
    until if [ "$when" = made ]; then [ -e "$path" ]; else [ ! -e "$path" ]; fi; do
      [ $SECONDS -lt $deadline ] || exit 1
      nap
    done
    hold
  ) &
  watcher=$!
  "$@"
  wait "$watcher"
}

# let_go_until COMMAND...: lets the installer go until COMMAND succeeds (checked every
# hundredth of a second), then holds it again; false, the installer held, when COMMAND has
# not succeeded within WAIT_LIMIT seconds.
let_go_until() {
  local deadline=$((SECONDS + WAIT_LIMIT)) status=0
  let_go
  until "$@" >/dev/null; do
    [ $SECONDS -lt $deadline ] || { status=1; break; }
    sleep 0.01
  done
  hold
  return $status
}

# Steps of the installer's work of the test's choosing, however fast the machine and its disk:
# the installer is let go until its work has come a given way on, watched without pause,
# then held while the harness looks, so that a small package or old home lasts for every
# look. `stepping STEP...` chooses the step that step_until takes:
#   copy_step FILE SIZE MIB: until FILE, a file of SIZE bytes being copied, takes MIB
#     mebibytes more of the disk (or all it will take).
# A step is false, the installer held, when there is none left or it does not come within
# WAIT_LIMIT seconds.
STEP=()
stepping() { STEP=("$@"); }

# step_until COMMAND...: steps the installer on (STEP) until COMMAND, run while it is held,
# succeeds; false when COMMAND has not succeeded within WAIT_LIMIT seconds, or by the time
# there is no step left.
step_until() {
  local deadline=$((SECONDS + WAIT_LIMIT))
  until "$@" >/dev/null; do
    [ $SECONDS -lt $deadline ] && "${STEP[@]}" || return 1
  done
}

copy_step() {
  local want
  want=$(($(disk_bytes "$1") + ($3 << 20)))
  [ "$want" -le "$2" ] || want=$2
  not copied_at_least "$1" "$want" && let_go_watching copied_at_least "$1" "$want"
}
# copied_at_least FILE BYTES: FILE takes at least BYTES of the disk.
copied_at_least() { [ "$(disk_bytes "$1")" -ge "$2" ]; }
disk_bytes() { echo $(($(stat -c %b "$1") * 512)); }

# let_go_watching COMMAND...: lets the installer go until COMMAND succeeds, checked without
# pause, then holds it; false, the installer held, when that does not come within WAIT_LIMIT.
let_go_watching() {
  local deadline=$((SECONDS + WAIT_LIMIT))
  let_go
  until "$@"; do
    [ $SECONDS -lt $deadline ] || { hold; return 1; }
    nap
  done
  hold
}

# let_time_pass SECONDS: lets SECONDS of the clock pass while the installer is held, for what
# the installer does after a time of its own (the progress dialog shows once a copy has
# taken a quarter second); no other wait of the suite is on the clock.
let_time_pass() { sleep "$1"; }

# hold_workers_at DIR [SKIP]: from now on the installer's worker threads wait when they open
# the directory DIR (or the file), all but their first SKIP (0) openings of it, until
# let_workers_go; its
# main thread, which owns the window, goes on. So the removal of an old home that holds DIR
# cannot end while the harness looks, on a fast machine as on a slow one, while the window
# and its dialogs stay alive.
hold_workers_at() {
  : >"$T/held"
  python3 "$TOP/tests/e2e/hold_opens.py" "$1" "$PID" "${2:-0}" "$T/held" &
  HOLDER=$!
  wait_until grep -qx ready "$T/held" || fail "the harness cannot watch $1 (fanotify)"
}
# workers_held: a worker of the installer waits at the directory held.
workers_held() { grep -q '^held' "$T/held"; }
# signal_taken: no signal sent to the installer is still waiting to be handled.
signal_taken() { awk '/^(ShdPnd|SigPnd):/ && $2 !~ /^0+$/ { busy = 1 } END { exit busy }' "/proc/$PID/status"; }
let_workers_go() {
  kill "$HOLDER"
  wait "$HOLDER" 2>/dev/null
  HOLDER=
}

# progress_comes FILE SIZE: holds the installer the moment FILE, a large file of SIZE bytes
# in the package, is being copied, lets the quarter second pass after which the progress
# dialog shows, and lets it go a mebibyte of the copy at a time until the dialog is on the
# screen; then holds it, with PROGRESS set to the dialog.
progress_comes() {
  hold_when_exists "$1" || fail "the copy did not begin"
  let_time_pass 0.3
  stepping copy_step "$1" "$2" 1
  step_until viewable_window '^Installing VORTILAN$' || fail "no progress dialog appeared"
  PROGRESS=$(viewable_window '^Installing VORTILAN$')
}
