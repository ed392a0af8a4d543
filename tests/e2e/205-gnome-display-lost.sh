#!/usr/bin/env bash
# On GNOME's compositor, mutter, in Wayland mode: mutter crashes (killed) while a first
# installation copies the package across file systems, and its XWayland ends with it. The
# installer, on that XWayland, puts everything back as on a hang-up and ends with status 1:
# no home is left, the package is whole. Then, on the test's own X server, the display goes
# while the old home is removed after a reinstall is complete: the removal ends where it
# stands, what is left is named, the new home stays complete.
. "$(dirname "$0")/lib.sh"

package_across
fallocate -l 1G "$WD/_0/large.bin" || fail "no room for a large package on /dev/shm"
before=$(package_snapshot large.bin)
on_wayland mutter
start_installer SHELL=/bin/bash
choose_home_by_return disk/home
click_accept
install_and_confirm
progress_comes "$T/disk/home/system/large.bin" $((1 << 30))
xwayland=$DISPLAY
lose_display
let_time_pass 0.1
let_go
status=$(wait_exit)
[ "$status" = 1 ] || fail "exit status $status once mutter was gone"
[ -z "$(ls -A "$T/disk")" ] || fail "left where the home was to be: $(ls -A "$T/disk")"
[ "$before" = "$(package_snapshot large.bin)" ] || fail "the package is not whole"
grep -qF "the connection to the display $xwayland was lost" "$T/stderr" &&
  grep -qF "put back: removed the copy $WD/disk/home/system" "$T/stderr" ||
  fail "standard error does not say that the display was lost and what was put back"
pass "mutter gone during a first installation's copy: no home left, the package whole, status 1"

rm "$WD/_0/large.bin"
install_through_window disk/home SHELL=/bin/bash
completes "$WD/disk/home"
mkdir "$T/disk/home/public/hold"
restage
reinstall_asked disk/home
hold_workers_at "$T/disk/home/public/hold" 1
click_yes
dialog_says "VORTILAN installation has completed.  To launch the program: $WD/disk/home/v &"
wait_until workers_held || fail "the removal of the old home did not reach the directory held"
lose_display
let_workers_go
status=$(wait_exit)
[ "$status" = 1 ] || fail "exit status $status once the display was lost during the removal"
layout_built "$WD/disk/home"
ls -A "$T/disk" | grep -qx "\.home\.vortilan-old-[0-9]*" || fail "nothing of the old home was left: $(ls -A "$T/disk")"
grep -qF "the old installation was not all removed: stopped before its end, leaving $WD/disk/.home.vortilan-old-" "$T/stderr" ||
  fail "standard error does not name what was left"
pass "the display lost during the old home's removal: the removal ended there and what is left named, status 1"
