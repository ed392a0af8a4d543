#!/usr/bin/env bash
# A disk of the user's mounted inside what the installation takes away is never touched. A
# reinstall over a home with a disk mounted at public/data (a tmpfs holding the user's
# thesis; a folder of photos outside the home; the package's own working directory) and an
# installation from a package with a folder mounted inside a part are refused at Install,
# before any question, naming the mount point, on standard error too; the home, what the
# disk holds, the package and the working directory stay whole, the window open. A disk
# mounted inside what a run cut short left behind is left as it is when a completed
# installation removes the rest, and named in an alert and on standard error. One mounted
# while the question is asked is refused at the Yes, nothing changed.
# cases: tmpfs folder package part leftover late
. "$(dirname "$0")/lib.sh"

mkdir "$T/photos" && echo "holiday" >"$T/photos/beach.jpg"
echo "the user's own notes" >"$WD/notes.txt"

# refused_at_install HOME POINT: Install with HOME chosen (by Return) is refused at once,
# naming POINT, and the working directory is as it was.
refused_at_install() {
  local said="Installation stopped!  $2 is a mount point (a disk of its own): unmount it first."
  local before
  before=$(snapshot "$WD" 2>/dev/null)
  start_installer SHELL=/bin/bash
  choose_home_by_return "$1"
  click_accept
  click_install
  dialog_says "$said"
  answer Return
  no_dialog
  still_running
  grep -qxF "vortilan-installer: ${said//  / }" "$T/stderr" ||
    fail "standard error does not say: $said: $(cat "$T/stderr")"
  [ "$before" = "$(snapshot "$WD" 2>/dev/null)" ] || fail "the working directory changed"
}

case $1 in
tmpfs | folder | package)
  install_through_window inst SHELL=/bin/bash
  completes "$WD/inst"
  restage
  point=$WD/inst/public/data
  case $1 in
  tmpfs) mount_kept "$point" tmpfs && echo "my thesis" >"$point/thesis.txt" ;;
  folder) mount_kept "$point" bind "$T/photos" ;;
  package) mount_kept "$point" bind "$WD" ;;
  esac
  disk=$(snapshot "$point" 2>/dev/null)
  package=$(package_snapshot)
  refused_at_install inst "$point"
  [ "$disk" = "$(snapshot "$point" 2>/dev/null)" ] || fail "what the disk mounted on $point holds changed"
  [ "$package" = "$(package_snapshot)" ] || fail "the package is not whole"
  payload_in_place
  nothing_beside "$WD/inst"
  [ "$(cat "$T/photos/beach.jpg")" = holiday ] && [ "$(cat "$WD/notes.txt")" = "the user's own notes" ] ||
    fail "the user's files changed"
  pass "a reinstall over a home with a $1 mounted inside: refused at Install, naming it, all whole" ;;
part)
  mount_kept "$WD/_1/media" bind "$T/photos"
  package=$(package_snapshot)
  refused_at_install new "$WD/_1/media"
  [ "$package" = "$(package_snapshot)" ] || fail "the package is not whole"
  [ ! -e "$WD/new" ] || fail "the home was made"
  [ "$(cat "$T/photos/beach.jpg")" = holiday ] || fail "the photos changed"
  pass "a folder mounted inside a part of the package: refused at Install, naming it, all whole" ;;
leftover)
  # An old home that a run cut short left beside the home, with a disk still mounted in it.
  left=$WD/.inst.vortilan-old-77
  mkdir -p "$left/system" "$left/public/many"
  for n in $(seq 20); do echo "$n" >"$left/public/many/f$n"; done
  mount_kept "$left/public/data" tmpfs && echo "my thesis" >"$left/public/data/thesis.txt"
  install_through_window inst SHELL=/bin/bash
  dialog_says "VORTILAN installation has completed.  To launch the program: $WD/inst/v &"
  answer Return
  named="$left/public/data is a mount point (a disk of its own): nothing on it was removed"
  rest="hat is left of it is in the hidden directory $left"
  dialog_says "The old VORTILAN installation could not be removed entirely.  $named.  W$rest.  Please unmount the disk mounted there, then remove that directory yourself."
  answer Return
  [ "$(wait_exit)" = 0 ] || fail "exit status after the installation"
  grep -qxF "vortilan-installer: the old installation was not all removed: $named; w$rest; please unmount the disk mounted there, then remove that directory yourself" "$T/stderr" ||
    fail "standard error does not say what was left: $(cat "$T/stderr")"
  [ "$(cat "$left/public/data/thesis.txt")" = "my thesis" ] || fail "the thesis on the disk left inside is gone"
  [ "$(cd "$left" && find . | sort | tr '\n' ' ')" = ". ./public ./public/data ./public/data/thesis.txt " ] ||
    fail "more is left of the old home than the disk mounted in it: $(cd "$left" && find .)"
  layout_built "$WD/inst"
  launcher_runs "$WD/inst"
  pass "a disk mounted inside an old home left behind: the rest removed, the disk left whole and named" ;;
late)
  install_through_window inst SHELL=/bin/bash
  completes "$WD/inst"
  restage
  point=$WD/inst/public/data
  mkdir "$point"
  before=$(snapshot "$WD")
  reinstall_asked inst
  mount_kept "$point" tmpfs && echo "my thesis" >"$point/thesis.txt"
  click_yes
  said="Installation stopped!  $point is a mount point (a disk of its own): unmount it first."
  dialog_says "$said"
  answer Return
  no_dialog
  still_running
  grep -qF "$point is a mount point (a disk of its own): unmount it first; nothing was changed" "$T/stderr" ||
    fail "standard error does not say what changed: $(cat "$T/stderr")"
  [ "$(cat "$point/thesis.txt")" = "my thesis" ] || fail "the thesis is gone"
  umount "$point" || fail "cannot unmount $point"
  [ "$before" = "$(snapshot "$WD")" ] || fail "the working directory changed"
  pass "a disk mounted inside the old home while the question is asked: refused at the Yes, all whole" ;;
*) fail "no case ${1:-}" ;;
esac
