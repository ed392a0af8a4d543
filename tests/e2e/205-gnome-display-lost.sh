#!/usr/bin/env bash
# On GNOME's compositor, mutter, in Wayland mode: mutter crashes (killed) while a first
# installation copies the package across file systems, and its XWayland ends with it. The
# installer, on that XWayland, puts everything back as on a hang-up and ends with status 1:
# no home is left, the package is whole.
. "$(dirname "$0")/lib.sh"

package_across
fallocate -l 1G "$WD/_0/large.bin" || fail "no room for a large package on /dev/shm"
before=$(package_snapshot)
on_wayland mutter
start_installer SHELL=/bin/bash
choose_home_by_return disk/home
click_accept
install_and_confirm
progress_comes "$T/disk/home/system/large.bin" $((1 << 30))
lose_display
let_time_pass 0.1
let_go
status=$(wait_exit)
[ "$status" = 1 ] || fail "exit status $status once mutter was gone"
[ -z "$(ls -A "$T/disk")" ] || fail "left where the home was to be: $(ls -A "$T/disk")"
[ "$before" = "$(package_snapshot)" ] || fail "the package is not whole"
grep -qF "the connection to the display $DISPLAY was lost" "$T/stderr" &&
  grep -qF "put back: removed the copy $WD/disk/home/system" "$T/stderr" ||
  fail "standard error does not say that the display was lost and what was put back"
pass "mutter gone during a first installation's copy: no home left, the package whole, status 1"
