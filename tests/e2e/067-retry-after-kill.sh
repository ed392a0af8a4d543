#!/usr/bin/env bash
# An installation killed half way through its copy (SIGKILL, as the out-of-memory killer or
# a logout that does not wait would do it) leaves a half-built home that says so, and the
# package whole. Choosing the same home again then completes after the explicit Yes: the
# package whole in the home, and nothing with the installer's hidden names beside or in it
# or in the working directory. The same holds for a killed reinstall, whose old home was
# moved aside beside the home, and for a signal that comes once a reinstall has completed,
# while the old home is being removed: the removal ends where it stands, and what it leaves
# goes with the next installation. A signal while the completion message is up ends the
# installer at once, also when nothing is left to remove.
. "$(dirname "$0")/lib.sh"

package_across
home=$WD/disk/inst
question="$home already exists.  The installation will delete it with everything in it.  Delete it and install VORTILAN?"

# tree_of DIR: DIR's snapshot without the sizes of directories, which differ between file
# systems.
tree_of() { snapshot "$1" | sed -E 's/^d ([0-7]+) [0-9]+ /d \1 /' | sort; }

# a_package: the demo package with a large file and many small ones, copied for a while.
a_package() {
  restage
  fallocate -l 64M "$WD/_0/large.bin" || fail "no room for a package on /dev/shm"
  mkdir "$WD/_1/many"
  for n in $(seq 300); do echo "file $n" >"$WD/_1/many/f$n"; done
  package=$(for part in _0 _1 _2; do tree_of "$WD/$part"; done)
}

# killed_in_the_copy: the installer, held as its copy began, is let go until the large
# file's copy holds something, and killed.
killed_in_the_copy() {
  let_go_watching test -s "$home/system/large.bin" || fail "the copy made no progress"
  kill -KILL "$PID"
  [ "$(wait_exit)" = 137 ] || fail "the installer was not killed"
  [ "$package" = "$(for part in _0 _1 _2; do tree_of "$WD/$part"; done)" ] ||
    fail "the package is not whole in the working directory after the kill"
  [ -e "$home/.vortilan-installing" ] || fail "the half-built home carries no mark"
}

# asked_to_replace: the installer started, the existing home chosen again, Install pressed
# and its first question answered Yes: the question whether to replace the home is up.
asked_to_replace() {
  start_installer SHELL=/bin/bash
  choose_home_by_return disk/inst
  click_accept
  click_install
  dialog_says "Start VORTILAN installation?"
  answer Return
  dialog_says "$question"
}

# tried_again: the same home chosen again completes after the explicit Yes.
tried_again() {
  asked_to_replace
  click_yes
  completes "$home"
  after=$(for dir in system public update; do tree_of "$home/$dir"; done)
  [ "$package" = "$after" ] ||
    fail "the home does not hold the package byte for byte"
  [ "$(ls -A "$home" | sort | tr '\n' ' ')" = "public system update v " ] || fail "extra files in $home: $(ls -A "$home")"
  [ "$(ls -A "$T/disk")" = inst ] || fail "left beside the home: $(ls -A "$T/disk")"
  [ -z "$(ls -A "$WD" | grep -vx disk)" ] || fail "left in the working directory: $(ls -A "$WD")"
  (cd / && "$home/v") | grep -qxF "VORTILAN_HOME=$home" || fail "the launcher does not start the program"
}

a_package
install_pressed disk/inst hold_when_made "$home/system/large.bin" answer Return || fail "the copy did not begin"
killed_in_the_copy
tried_again
pass "killed half way through the copy: the same home chosen again completes"

a_package
asked_to_replace
hold_when_made "$T/disk/.inst.vortilan-old-$PID" click_yes || fail "the old home was not moved aside"
killed_in_the_copy
ls -A "$T/disk" | grep -qx "\.inst\.vortilan-old-[0-9]*" || fail "the old home was not moved aside: $(ls -A "$T/disk")"
tried_again
pass "a reinstall killed half way: the same home again completes, the old home set aside is gone"

# A reinstall told to end (SIGTERM) while the completion message is up and the old home is
# still being removed, held at one of its directories: it ends by the signal, the new home
# complete, the rest of the old one left under the installer's name beside it.
restage
package=$(for part in _0 _1 _2; do tree_of "$WD/$part"; done)
mkdir "$home/public/hold"
asked_to_replace
hold_workers_at "$home/public/hold" 1
click_yes
dialog_says "VORTILAN installation has completed.  To launch the program: $home/v &"
wait_until workers_held || fail "the removal of the old home did not reach the directory held"
kill -TERM "$PID"
wait_until signal_taken || fail "the installer did not take the signal"
let_workers_go
[ "$(wait_exit)" = 143 ] || fail "the installer did not end by the signal"
ls -A "$T/disk" | grep -qx "\.inst\.vortilan-old-[0-9]*" || fail "nothing of the old home was left: $(ls -A "$T/disk")"
grep -qF "the old installation was not all removed: stopped before its end, leaving $WD/disk/.inst.vortilan-old-" "$T/stderr" ||
  fail "standard error does not say what was left"
restage
tried_again
pass "a signal during the old home's removal ends it there; the next installation removes the rest"

# Told to end while the completion message is up and nothing is left to remove: the
# installation is complete, and the installer ends by the signal at once.
restage
install_through_window fresh SHELL=/bin/bash
dialog_says "VORTILAN installation has completed."
kill -TERM "$PID"
[ "$(wait_exit)" = 143 ] || fail "the installer did not end by the signal"
layout_built "$WD/fresh"
pass "a signal while the completion message is up ends the installer, the home complete"
