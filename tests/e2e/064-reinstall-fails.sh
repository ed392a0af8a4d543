#!/usr/bin/env bash
# A reinstall that fails half way (the package on /dev/shm, the home on the disk, a socket
# in _1 that cannot be copied) or is cancelled in the progress dialog leaves the old home
# exactly as it was, with the file the user added to it, nothing beside it, and the package
# whole; with the cause gone, Install again completes and leaves nothing beside the new home.
. "$(dirname "$0")/lib.sh"

package_across
install_through_window disk/inst SHELL=/bin/bash
completes "$WD/disk/inst"
launcher_runs "$WD/disk/inst"
echo "the user's own notes" >"$T/disk/inst/notes.txt"
old=$(snapshot "$T/disk/inst")
question="$WD/disk/inst already exists.  The installation will delete it with everything in it.  Delete it and install VORTILAN?"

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
  [ "$old" = "$(snapshot "$T/disk/inst")" ] || fail "the old home changed $1"
  [ "$(ls -A "$T/disk")" = inst ] || fail "left beside the home $1: $(ls -A "$T/disk")"
  [ "$before" = "$(package_snapshot)" ] || fail "the package is not whole $1"
}

restage
python3 -c 'import socket, sys; socket.socket(socket.AF_UNIX).bind(sys.argv[1])' "$WD/_1/sock"
before=$(package_snapshot)
start_installer SHELL=/bin/bash
choose_home_by_return disk/inst
click_accept
reinstall_confirmed
dialog_says $'Installation failed!\n\nPlease contact the Z.E.K. technical support.'
answer Return
still_running
grep -qF "cannot copy _1 to $WD/disk/inst/public: _1/sock: cannot copy a device or socket" "$T/stderr" ||
  fail "standard error does not name the failed step"
grep -qF "the old home moved back from $WD/disk/.inst.vortilan-old-$PID" "$T/stderr" ||
  fail "standard error does not say that the old home was put back"
old_home_kept "after a failed copy"
pass "a reinstall that fails: the support message, the old home as it was, the package whole"

rm "$WD/_1/sock"
fallocate -l 256M "$WD/_0/large.bin" || fail "no room for a large package on /dev/shm"
before=$(package_snapshot)
reinstall_confirmed
# Held from the moment the large file's copy into the new home begins, let go a little of
# it at a time until the dialog is up, and held while Cancel is pressed.
progress_comes "$T/disk/inst/system/large.bin" $((256 << 20))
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
