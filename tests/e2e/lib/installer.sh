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
  if [ -n "$PID" ]; then
    kill -CONT "$PID" 2>/dev/null
    kill "$PID" 2>/dev/null
    WAIT_LIMIT=10 wait_until not kill -0 "$PID" 2>/dev/null || kill -KILL "$PID" 2>/dev/null
  fi
  [ -n "$COMPOSITOR" ] && kill "$COMPOSITOR" 2>/dev/null
  [ -n "$SSHD_PID" ] && kill "$SSHD_PID" 2>/dev/null
  wait 2>/dev/null
  if [ -n "$(ls -A "$T/sanitizer" 2>/dev/null)" ]; then
    echo "FAIL: the sanitizers reported:" >&2
    cat "$T"/sanitizer/* >&2
    status=1
  fi
  [ -n "${MOUNTED:-}" ] && UNMOUNT+=("$MOUNTED")
  local i
  for ((i = ${#UNMOUNT[@]} - 1; i >= 0; i--)); do
    mounted "${UNMOUNT[i]}" && { umount "${UNMOUNT[i]}" 2>/dev/null || umount -l "${UNMOUNT[i]}"; }
  done
  for i in "${DETACH[@]}"; do losetup -d "$i"; done
  [ -n "${EXTRA_AREA:-}" ] && rm -rf "$EXTRA_AREA"
  # Never into a file system mounted below (a root's overlay): what it holds is not ours.
  if [ -n "${KEEP:-}" ]; then echo "kept $T"; else rm -rf --one-file-system "$T"; fi
}
trap cleanup EXIT

fail() {
  echo "FAIL: $*" >&2
  [ -s "$T/stderr" ] && { echo "--- installer stderr:" >&2; cat "$T/stderr" >&2; }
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
start_installer() {
  rm -f "$T/status" "$T/pid"
  (
    cd "$WD" || exit
    "${RUN_AS[@]}" env -u SHELL -u shell "$@" "$INSTALLER" >"$T/stdout" 2>"$T/stderr" {NAP_FD}>&- &
    echo $! >"$T/pid"
    wait $!
    echo $? >"$T/status"
  ) &
  wait_until test -s "$T/pid" || fail "the installer did not start"
  PID=$(cat "$T/pid")
  WIN=$(find_window '^VORTILAN  Installation$') || fail "the installer window did not appear"
  ready "$WIN" || fail "the installer window was not drawn and focused"
}

# wait_exit: waits for the installer to end and prints its exit status.
wait_exit() {
  wait_until test -s "$T/status" || fail "the installer did not end"
  PID=
  cat "$T/status"
}

# still_running: the installer is running and its window is shown.
still_running() {
  [ ! -s "$T/status" ] || fail "the installer ended (status $(cat "$T/status"))"
  xwininfo -id "$WIN" | grep -q IsViewable || fail "the installer window is gone"
}
