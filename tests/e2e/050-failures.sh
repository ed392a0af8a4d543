#!/usr/bin/env bash
# Failures the user can meet: a home whose parent does not exist, and no reachable display.
. "$(dirname "$0")/lib.sh"

start_installer SHELL=/bin/bash
choose_home missing/inst
click_accept
install_and_confirm
dialog_says $'Installation failed!\n\nPlease contact the Z.E.K. technical support.'
answer Return
still_running
payload_in_place
[ ! -e "$WD/missing" ] || fail "the missing parent was made"
grep -qF "cannot create directory $WD/missing/inst: No such file or directory" "$T/stderr" ||
  fail "standard error does not name the failed step: $(cat "$T/stderr")"
[ ! -s "$T/stdout" ] || fail "a progress line after a failure"
pass "a home whose parent does not exist: the support message, the package in place"

n=90
while [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ]; do n=$((n + 1)); done
(cd "$WD" && DISPLAY=:$n "$INSTALLER" >"$T/stdout" 2>"$T/stderr")
status=$?
[ "$status" = 1 ] || fail "status $status without a display"
[ "$(cat "$T/stderr")" = "Can't open display: :$n" ] || fail "stderr: $(cat "$T/stderr")"
payload_in_place
pass "no display: status 1 and the toolkit's message"
