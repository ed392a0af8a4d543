#!/usr/bin/env bash
# What is installed is writable by its owner only, whatever the umask and the medium. Under
# umask 000, a package whose every entry is open to all (as an NTFS or exFAT drive shows
# it), renamed on one file system and copied across from another, arrives in a home of mode
# 755 with no entry but its links writable by group or others, its program still
# executable, and the launcher runs; a reinstall over a home opened to all leaves it 755.
# An installation that fails once the first parts are renamed and closed puts them back
# with the modes they had.
. "$(dirname "$0")/lib.sh"

umask 000

# open_package: the package in $WD, with a directory and a link more, every entry open to
# all; the working directory itself is not (the home is chosen below it).
open_package() {
  mkdir -p "$WD/_1/lib/deeper"
  echo data >"$WD/_1/lib/deeper/data"
  ln -s ../public.txt "$WD/_1/lib/link"
  chmod -R 777 "$WD/_0" "$WD/_1" "$WD/_2"
  chmod 755 "$WD"
}

# closed_home HOME: HOME is mode 755 and nothing in it but a link may be written by group or
# others; the program and the package's directories keep their read and run bits.
closed_home() {
  [ "$(stat -c %a "$1")" = 755 ] || fail "the home $1 is mode $(stat -c %a "$1")"
  local open
  open=$(find "$1" ! -type l -perm /022 -printf '%m %p\n')
  [ -z "$open" ] || fail "writable by group or others: $open"
  [ "$(stat -c %a "$1/update/vortilan" "$1/public/lib/deeper" "$1/public/lib/deeper/data" | tr '\n' ' ')" = "755 755 755 " ] ||
    fail "read and run bits changed: $(stat -c '%a %n' "$1/update/vortilan" "$1/public/lib/deeper" "$1/public/lib/deeper/data")"
  [ -L "$1/public/lib/link" ] && [ "$(readlink "$1/public/lib/link")" = ../public.txt ] || fail "the link changed"
}

# _2 a mount point, which cannot be renamed (EBUSY) once _0 and _1 are in the home.
open_package
before=$(package_snapshot)
mount --bind "$WD/_2" "$WD/_2" || fail "cannot bind-mount _2 (the test runs as root)"
UNMOUNT+=("$WD/_2")
install_through_window inst SHELL=/bin/bash
dialog_says $'Installation failed!\n\nPlease contact the Z.E.K. technical support.'
answer Return
grep -qF "the modes in $WD/inst/public put back" "$T/stderr" || fail "standard error does not say the modes were put back"
[ "$before" = "$(package_snapshot)" ] || fail "the package is not back as it was"
[ ! -e "$WD/inst" ] || fail "the home was left"
pass "a failure after the first parts were renamed and closed: the package back with its modes"

umount "$WD/_2" || fail "cannot unmount _2"
unset 'UNMOUNT[-1]'
install_and_confirm
completes "$WD/inst"
closed_home "$WD/inst"
launcher_runs "$WD/inst"
pass "umask 000, a package open to all, renamed: a home of 755, nothing in it open, the launcher runs"

restage
open_package
chmod 777 "$WD/inst"
start_installer SHELL=/bin/bash
choose_home inst
click_accept
install_and_confirm
dialog_says "$WD/inst already exists.  The installation will delete it with everything in it.  Delete it and install VORTILAN?"
click_yes
completes "$WD/inst"
closed_home "$WD/inst"
nothing_beside "$WD/inst"
pass "a reinstall over a home open to all: a home of 755"

package_across
open_package
chmod 755 "$T/disk"
install_through_window disk/inst SHELL=/bin/bash
completes "$WD/disk/inst"
closed_home "$T/disk/inst"
[ ! -e "$WD/_0" ] && [ ! -e "$WD/_1" ] && [ ! -e "$WD/_2" ] || fail "the parts copied across were left"
launcher_runs "$WD/disk/inst"
pass "umask 000, a package open to all on another file system, copied: the same"
