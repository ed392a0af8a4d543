#!/usr/bin/env bash
# A copy that fails half way (the package on /dev/shm, the home on a tmpfs that runs out of
# inodes while _1 is copied, which no look at its free space foresees): the support
# message, the package back in the working directory byte for byte and no payload in the
# home; once there are inodes again, a second press of Install completes.
. "$(dirname "$0")/lib.sh"

package_across
MOUNTED=$T/disk
mount -t tmpfs -o mode=755 tmpfs "$MOUNTED" || fail "cannot mount a tmpfs (the test runs as root)"
inodes_left 5 "$MOUNTED" # the home, its mark, system and its file, public
before=$(package_snapshot)

start_installer SHELL=/bin/bash
choose_home disk/inst
click_accept
install_and_confirm
dialog_says $'Installation failed!\n\nPlease contact the Z.E.K. technical support.'
answer Return
still_running
grep -qF "cannot copy _1 to $WD/disk/inst/public: _1/public.txt: No space left on device" "$T/stderr" ||
  fail "standard error does not name the failed step"
grep -qF "put back: removed the copy $WD/disk/inst/public; removed the copy $WD/disk/inst/system; removed $WD/disk/inst" "$T/stderr" ||
  fail "standard error does not say what was put back"
[ "$before" = "$(package_snapshot)" ] || fail "the package is not back whole"
no_payload_in "$T/disk/inst"
[ ! -s "$T/stdout" ] || fail "a progress line after a failure"
pass "a copy that fails half way: the support message, the package whole, the home empty"

inodes_left 100 "$MOUNTED"
install_and_confirm
completes "$WD/disk/inst"
layout_built "$WD/disk/inst"
launcher_runs "$WD/disk/inst"
pass "the cause gone, a second press of Install completes"
