#!/usr/bin/env bash
# A copy that fails half way (the package on /dev/shm, the home on a tmpfs that another
# program leaves without inodes as _1 is copied, which no look at the disk at Install
# foresees): the alert says that the disk has no room for more files, the package is back
# in the working directory byte for byte and no payload is in the home; once there are
# inodes again, a second press of Install completes.
. "$(dirname "$0")/lib.sh"

package_across
MOUNTED=$T/disk
mount -t tmpfs -o mode=755 tmpfs "$MOUNTED" || fail "cannot mount a tmpfs (the test runs as root)"
before=$(package_snapshot)

start_installer SHELL=/bin/bash
choose_home disk/inst
click_accept
click_install
dialog_says "Start VORTILAN installation?"
# The copy of _0 done while its worker waits to open _1's file, when the inodes go.
hold_workers_at "$WD/_1/public.txt"
answer Return
wait_until workers_held || fail "the copy did not reach _1"
inodes_left 0 "$MOUNTED"
let_workers_go
dialog_says "Installation failed! The disk of $MOUNTED has no room for more files: _1/public.txt could not be made."
answer Return
still_running
grep -qF "cannot copy _1 to $WD/disk/inst/public: _1/public.txt: No space left on device" "$T/stderr" ||
  fail "standard error does not name the failed step"
grep -qF "vortilan-installer: Installation failed! The disk of $MOUNTED has no room for more files: _1/public.txt could not be made. Please make room on it" "$T/stderr" ||
  fail "standard error does not name the cause"
grep -qF "put back: removed the copy $WD/disk/inst/public; removed the copy $WD/disk/inst/system; removed $WD/disk/inst" "$T/stderr" ||
  fail "standard error does not say what was put back"
[ "$before" = "$(package_snapshot)" ] || fail "the package is not back whole"
no_payload_in "$T/disk/inst"
[ ! -s "$T/stdout" ] || fail "a progress line after a failure"
pass "a copy that fails half way: the alert names the cause, the package whole, the home empty"

inodes_left 100 "$MOUNTED"
install_and_confirm
completes "$WD/disk/inst"
layout_built "$WD/disk/inst"
launcher_runs "$WD/disk/inst"
pass "the cause gone, a second press of Install completes"
