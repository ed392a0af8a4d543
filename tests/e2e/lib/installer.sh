# The installer's run, sourced by lib.sh: started in the working directory (as another user,
# where a test says), waited for at its end; the sanitizers' reports, the test's failure, and
# the cleanup when the test ends.

# Under the sanitizers their reports go to files of the test's own, checked at the end. The
# suppressions are read from the test's directory too, which an installer run as another
# user may read wherever the source tree lies.
if [ -n "${ASAN_OPTIONS:-}" ]; then
  mkdir -m 1777 "$T/sanitizer"
  cp "$TOP/tests/lsan.supp" "$T/lsan.supp"
  export ASAN_OPTIONS="$ASAN_OPTIONS:log_path=$T/sanitizer/asan"
  export UBSAN_OPTIONS="${UBSAN_OPTIONS:-}:log_path=$T/sanitizer/ubsan"
  export LSAN_OPTIONS="${LSAN_OPTIONS:-}:suppressions=$T/lsan.supp"
fi

cleanup() {
  local status=$?
  [ -n "${HOLDER:-}" ] && kill "$HOLDER" 2>/dev/null
  local i started
  for ((i = 0; i < ${#STARTED[@]}; i++)); do
    installer_runs "$i" || continue
    started=${STARTED[i]}
    kill -CONT "$started" 2>/dev/null
    kill "$started" 2>/dev/null
    WAIT_LIMIT=10 wait_until not kill -0 "$started" 2>/dev/null || kill -KILL "$started" 2>/dev/null
  done
  [ -n "$COMPOSITOR" ] && kill "$COMPOSITOR" 2>/dev/null
  [ -n "$SSHD_PID" ] && kill "$SSHD_PID" 2>/dev/null
  [ -n "${RELAY_PID:-}" ] && kill "$RELAY_PID" 2>/dev/null
  wait 2>/dev/null
  if [ -n "$(ls -A "$T/sanitizer" 2>/dev/null)" ]; then
    echo "FAIL: the sanitizers reported:" >&2
    cat "$T"/sanitizer/* >&2
    status=1
  fi
  [ -n "${MOUNTED:-}" ] && UNMOUNT+=("$MOUNTED")
  unmount_kept
  local i
  for ((i = ${#UNMOUNT[@]} - 1; i >= 0; i--)); do
    mounted "${UNMOUNT[i]}" && { umount "${UNMOUNT[i]}" 2>/dev/null || umount -l "${UNMOUNT[i]}"; }
  done
  for i in "${DETACH[@]}"; do losetup -d "$i"; done
  [ -n "${EXTRA_AREA:-}" ] && rm -rf --one-file-system "$EXTRA_AREA"
  # Never into a file system mounted below (a root's overlay): what it holds is not ours.
  if [ -n "${KEEP:-}" ]; then echo "kept $T"; else rm -rf --one-file-system "$T"; fi
}
trap cleanup EXIT

fail() {
  echo "FAIL: $*" >&2
  [ -s "$OUT/stderr" ] && { echo "--- installer stderr:" >&2; cat "$OUT/stderr" >&2; }
  [ -n "$COMPOSITOR" ] && compositor_said >&2
  exit 1
}
pass() { echo "ok: $*"; }

# run_as_nobody: from now on the installer runs as the user nobody, from a copy it may run,
# with HOME and the working directory its own.
run_as_nobody() {
  cp "$INSTALLER" "$T/installer"
  chmod 755 "$T/installer"
  INSTALLER=$T/installer
  RUN_AS=(setpriv --reuid=nobody --regid=nogroup --clear-groups)
  chown -R nobody:nogroup "$HOME" "$WD"
}

# as_user NAME COMMAND...: runs COMMAND as the user NAME, with that user's group alone.
as_user() {
  local name=$1
  shift
  setpriv --reuid="$name" --regid="$(id -g "$name")" --clear-groups "$@"
}

# start_installer [VAR=VALUE...]: starts the installer in $WD (as RUN_AS says) with SHELL
# and shell unset but for the assignments given, and waits for its window.
# installer_runs I: the I-th installer the test started has not ended: its status is not
# written, and no later one was started in its place. (Its process's number may be given to
# another process once it has ended, so that alone does not tell.)
installer_runs() {
  local j
  for ((j = $1 + 1; j < ${#STARTED[@]}; j++)); do
    [ "${STARTED_OUT[j]}" != "${STARTED_OUT[$1]}" ] || return 1
  done
  [ ! -s "${STARTED_OUT[$1]}/status" ]
}

start_installer() {
  rm -f "$OUT/status" "$OUT/pid"
  (
    cd "$WD" || exit
    "${RUN_AS[@]}" env -u SHELL -u shell "$@" "$INSTALLER" >"$OUT/stdout" 2>"$OUT/stderr" {NAP_FD}>&- &
    echo $! >"$OUT/pid"
    wait $!
    echo $? >"$OUT/status"
  ) &
  wait_until test -s "$OUT/pid" || fail "the installer did not start"
  PID=$(cat "$OUT/pid")
  STARTED+=("$PID")
  STARTED_OUT+=("$OUT")
  # The windows of the other installers that still run are not this one's (an ended one's
  # number may be given again, as may its process's).
  local others=() i
  for ((i = 0; i < ${#STARTED[@]} - 1; i++)); do
    installer_runs "$i" && others+=("${WIN_SEEN[i]}")
  done
  WIN=$(find_window '^VORTILAN  Installation$' "${others[@]}") || fail "the installer window did not appear"
  WIN_SEEN+=("$WIN")
  # Beside another installer's window, a window manager keeps the focus from the new one, as
  # from any new window of another program: the user clicks it, or it is activated here.
  [ ${#others[@]} -gt 0 ] && wait_until drawn "$WIN" && wait_until activated "$WIN"
  ready "$WIN" || fail "the installer window was not drawn and focused"
}
activated() { xdotool windowactivate "$1" 2>/dev/null; focused "$1"; }

# driving NAME: from now on the helpers drive the installer NAME, one of several that the
# test runs at once on its display: its process, window and dialogs, its streams and status
# kept in $T/NAME (start_installer starts it there). The one driven before keeps its own.
driving() {
  [ -n "${DRIVEN:-}" ] && printf -v "PID_$DRIVEN" %s "$PID" && printf -v "WIN_$DRIVEN" %s "$WIN"
  DRIVEN=$1 OUT=$T/$1
  mkdir -p "$OUT"
  local pid=PID_$1 win=WIN_$1
  PID=${!pid:-} WIN=${!win:-}
}

# wait_exit: waits for the installer to end and prints its exit status.
wait_exit() {
  wait_until test -s "$OUT/status" || fail "the installer did not end"
  PID=
  cat "$OUT/status"
}

# still_running: the installer is running and its window is shown.
still_running() {
  [ ! -s "$OUT/status" ] || fail "the installer ended (status $(cat "$OUT/status"))"
  xwininfo -id "$WIN" | grep -q IsViewable || fail "the installer window is gone"
}
