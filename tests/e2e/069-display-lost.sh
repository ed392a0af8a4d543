#!/usr/bin/env bash
# The display goes away (the X server ends, as at a logout) while a reinstall copies the
# package across file systems: the installer stops the copy and puts everything back as on a
# hang-up, says so on standard error and ends with status 1: the old home is back in its
# place as it was, with the user's own file in it, nothing new beside it, the package whole.
. "$(dirname "$0")/lib.sh"

package_across
install_through_window disk/inst SHELL=/bin/bash
completes "$WD/disk/inst"
H=$T/disk/inst
echo "the user's own notes" >"$H/notes.txt"
old=$(snapshot "$H")
restage
fallocate -l 1G "$WD/_0/large.bin" || fail "no room for a large package on /dev/shm"
before=$(package_snapshot large.bin)

reinstall_asked disk/inst
click_yes
# Held while the progress dialog is up, the display goes; the installer, let go, finds it
# gone at its next look at the dialog, due once its twentieth of a second has passed.
progress_comes "$H/system/large.bin" $((1 << 30))
lose_display
let_time_pass 0.1
let_go
status=$(wait_exit)
[ "$status" = 1 ] || fail "exit status $status once the display was lost"
[ "$old" = "$(snapshot "$H")" ] || fail "the old home is not as it was"
[ "$(ls -A "$T/disk")" = inst ] || fail "left beside the home: $(ls -A "$T/disk")"
[ "$before" = "$(package_snapshot large.bin)" ] || fail "the package is not whole"
grep -qF "the connection to the display $DISPLAY was lost" "$T/stderr" ||
  fail "standard error does not say that the display was lost"
grep -qF "put back: removed the copy $WD/disk/inst/system" "$T/stderr" &&
  grep -qF "the old home moved back from $WD/disk/.inst.vortilan-old-$(cat "$T/pid")" "$T/stderr" ||
  fail "standard error does not say what was put back"
pass "the display lost during a reinstall's copy: the old home back as it was, the package whole, status 1"
