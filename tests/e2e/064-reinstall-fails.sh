#!/usr/bin/env bash
# A reinstall that fails half way (the package on /dev/shm, the home on a tmpfs that another
# program leaves without inodes as the copy begins) or is cancelled in the progress dialog (the home on the
# disk) leaves the old home exactly as it was, with the file the user added to it, nothing
# beside it, and the package whole; with the cause gone, Install again completes and leaves
# nothing beside the new home.
. "$(dirname "$0")/lib.sh"

package_across
MOUNTED=$T/few
mkdir "$MOUNTED"
mount -t tmpfs -o mode=755 tmpfs "$MOUNTED" || fail "cannot mount a tmpfs (the test runs as root)"
ln -s "$MOUNTED" "$WD/few"

# installed_once DIR: an installation made into DIR/inst (DIR in the working directory),
# its launcher run, a file added by the user; H is its home and OLD its snapshot.
installed_once() {
  H=$(cd "$WD/$1" && pwd -P)/inst
  install_through_window "$1/inst" SHELL=/bin/bash
  completes "$WD/$1/inst"
  launcher_runs "$WD/$1/inst"
  echo "the user's own notes" >"$H/notes.txt"
  old=$(snapshot "$H")
  question="$WD/$1/inst already exists.  The installation will delete it with everything in it.  Delete it and install VORTILAN?"
  restage
}

# reinstall_confirmed: presses Install and answers both questions Yes.
reinstall_confirmed() {
  click_install
  dialog_says "Start VORTILAN installation?"
  answer Return
  dialog_says "$question"
  click_yes
}

# old_home_kept WHEN: the old home as it was, nothing beside it, the package whole.
old_home_kept() {
  [ "$old" = "$(snapshot "$H")" ] || fail "the old home changed $1"
  [ "$(ls -A "$(dirname "$H")")" = inst ] || fail "left beside the home $1: $(ls -A "$(dirname "$H")")"
  [ "$before" = "$(package_snapshot)" ] || fail "the package is not whole $1"
}

installed_once few
before=$(package_snapshot)
start_installer SHELL=/bin/bash
choose_home_by_return few/inst
click_accept
click_install
dialog_says "Start VORTILAN installation?"
answer Return
dialog_says "$question"
# Another program takes the disk's last inodes while the copy's worker waits to open the
# package's first file.
hold_workers_at "$WD/_0/system.txt"
click_yes
wait_until workers_held || fail "the copy did not begin"
inodes_left 0 "$MOUNTED"
let_workers_go
dialog_says "Installation failed! The disk of $H has no room for more files: _0/system.txt could not be made."
answer Return
still_running
grep -qF "cannot copy _0 to $WD/few/inst/system: _0/system.txt: No space left on device" "$T/stderr" ||
  fail "standard error does not name the failed step"
grep -qF "the old home moved back from $WD/few/.inst.vortilan-old-$PID" "$T/stderr" ||
  fail "standard error does not say that the old home was put back"
old_home_kept "after a failed copy"
wmctrl -i -c "$WIN"
wait_exit >/dev/null
pass "a reinstall that fails: the alert names the cause, the old home as it was, the package whole"

installed_once disk
start_installer SHELL=/bin/bash
choose_home_by_return disk/inst
click_accept
fallocate -l 64M "$WD/_0/large.bin" || fail "no room for a large package on /dev/shm"
before=$(package_snapshot)
reinstall_confirmed
# Held from the moment the large file's copy into the new home begins, let go a little of
# it at a time until the dialog is up, and held while Cancel is pressed.
progress_comes "$T/disk/inst/system/large.bin" $((64 << 20))
click_cancel
let_go
wait_gone "$PROGRESS" || fail "Cancel did not close the progress dialog"
no_dialog
still_running
old_home_kept "after Cancel"
pass "Cancel during a long reinstall: the old home as it was, the package whole"

rm "$WD/_0/large.bin"
reinstall_confirmed
completes "$WD/disk/inst"
layout_built "$WD/disk/inst"
launcher_runs "$WD/disk/inst"
[ "$(ls -A "$T/disk")" = inst ] || fail "left beside the new home: $(ls -A "$T/disk")"
pass "the cause gone, Install again completes and leaves nothing beside the new home"
