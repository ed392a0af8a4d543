#!/usr/bin/env bash
# Packages that may not be moved are copied and left whole for the next user: one on a
# read-only mount, one owned by root and installed by nobody. On one file system a part
# that may not be moved, whose copy then fails, puts back the parts already moved. SIGTERM
# during a long copy leaves the package whole in the working directory.
. "$(dirname "$0")/lib.sh"

# A read-only view of a package (as a DVD or an ISO image shows one), the home elsewhere.
src=$T/medium
mkdir "$src"
"$TOP/scripts/stage-demo.sh" "$src"
mkdir "$T/disk"
ln -s "$T/disk" "$src/disk"
MOUNTED=$T/ro
mkdir "$MOUNTED"
mount --bind "$src" "$MOUNTED" && mount -o remount,bind,ro "$MOUNTED" ||
  fail "cannot make a read-only bind mount (the test runs as root)"
WD=$MOUNTED
before=$(package_snapshot)
install_through_window disk/from-ro SHELL=/bin/bash
completes "$WD/disk/from-ro"
[ "$before" = "$(package_snapshot)" ] || fail "the package on the read-only mount changed"
diff -r "$TOP/demo/_0" "$T/disk/from-ro/system" >/dev/null &&
  diff -r "$TOP/demo/_1" "$T/disk/from-ro/public" >/dev/null &&
  diff -r "$TOP/demo/_2" "$T/disk/from-ro/update" >/dev/null || fail "the copy is not the package"
launcher_runs "$WD/disk/from-ro"
umount "$MOUNTED"
MOUNTED=
pass "a package on a read-only mount: installed by copying, the package unchanged"

# A package unpacked by root for everyone, installed by nobody into a home of its own.
use_working_dir shared
mkdir -p "$T/own"
ln -s "$T/own" "$WD/own"
run_as_nobody
chown -R root:root "$WD"
chown nobody:nogroup "$T/own"
before=$(package_snapshot)
install_through_window own/inst SHELL=/bin/bash
completes "$WD/own/inst"
[ "$before" = "$(package_snapshot)" ] || fail "the shared package changed"
[ "$(stat -c %U "$T/own/inst/system")" = nobody ] || fail "the copy is not the user's"
launcher_runs "$WD/own/inst"
pass "a root-owned package installed by nobody: copied, the package unchanged"

# One file system (a tmpfs, which another program leaves without inodes), nobody's own
# package but for _2, which is root's: _0 and _1 are renamed into the home, then the copy of
# _2 fails.
MOUNTED=$T/mine
mkdir "$MOUNTED"
mount -t tmpfs -o mode=755 tmpfs "$MOUNTED" || fail "cannot mount a tmpfs"
use_working_dir mine
chown -R nobody:nogroup "$WD"
chown -R root:root "$WD/_2"
before=$(package_snapshot)
start_installer SHELL=/bin/bash
choose_home inst
click_accept
click_install
dialog_says "Start VORTILAN installation?"
# Another program takes the disk's last inodes while the copy's worker waits to open _2's
# file.
hold_workers_at "$WD/_2/vortilan"
answer Return
wait_until workers_held || fail "the copy of _2 did not begin"
inodes_left 0 "$MOUNTED"
let_workers_go
dialog_says "Installation failed! The disk of $MOUNTED has no room for more files: _2/vortilan could not be made."
answer Return
grep -qF "put back: removed the copy $WD/inst/update; _1 moved back from $WD/inst/public; _0 moved back from $WD/inst/system; removed $WD/inst" "$T/stderr" ||
  fail "standard error does not say what was put back"
[ "$before" = "$(package_snapshot)" ] || fail "the parts moved are not back"
no_payload_in "$WD/inst"
wmctrl -i -c "$WIN"
wait_exit >/dev/null
umount "$MOUNTED"
MOUNTED=
pass "a part that may not be moved and whose copy fails: the parts moved are back"

# SIGTERM while a large package is copied across file systems.
RUN_AS=()
package_across
fallocate -l 64M "$WD/_0/large.bin" || fail "no room for a package on /dev/shm"
before=$(package_snapshot)
# Watched from before the Return that sets the copy going, and held as it begins.
install_pressed disk/inst hold_when_made "$T/disk/inst/system" xdotool key Return ||
  fail "the copy did not begin"
[ "$(stat -c %s "$T/disk/inst/system/large.bin" 2>/dev/null || echo 0)" -lt $((64 << 20)) ] ||
  fail "the harness caught the copy only once it was over"
kill -TERM "$PID"
let_go
status=$(wait_exit)
[ "$status" = 143 ] || fail "status $status after SIGTERM, not 143"
[ "$before" = "$(package_snapshot)" ] || fail "the package is not whole after SIGTERM"
no_payload_in "$T/disk/inst"
grep -qF "stopped by a signal: Terminated" "$T/stderr" || fail "standard error does not name the signal"
pass "SIGTERM during the copy: the package whole in the working directory"
