#!/usr/bin/env bash
# Whole installations through the window from the media people carry packages on, into
# homes on the file systems people keep them on, each made from an image file here: one
# case of the table below a run (the case is the argument). Each completes, its contents
# arrive whole, the launcher runs, nothing in the home may be changed by group or others; a
# package on a writable medium leaves it, one on a read-only medium stays whole. The stick
# pulled out during the copy: the failure alert, the window open, nothing left of the home;
# plugged in again, the package is whole and the next installation completes.
# cases: exfat-xfs ntfs-sshfs fat-btrfs squashfs-disk pulled
. "$(dirname "$0")/lib.sh"

# a_package DIR [LINKS]: the demo package in DIR with more in it: a file of a few mebibytes,
# an empty one, a directory two deep; where the medium holds them (LINKS=links), symbolic
# links, one of them to nothing, and an extended attribute on two files.
a_package() {
  "$TOP/scripts/stage-demo.sh" "$1"
  head -c 3M /dev/urandom >"$1/_1/data.bin"
  mkdir -p "$1/_1/docs/deep"
  : >"$1/_1/docs/empty"
  echo leaf >"$1/_1/docs/deep/leaf.txt"
  [ "${2:-}" = links ] || return 0
  ln -s deep/leaf.txt "$1/_1/docs/leaf-link" && ln -s manual.pdf "$1/_1/docs/manual" &&
    setfattr -n user.origin -v stick "$1/_1/public.txt" &&
    setfattr -n user.origin -v stick "$1/_1/data.bin" || fail "the medium does not take links and attributes"
}

# contents DIR...: the entries of each DIR with their types, sizes of files, link targets and
# content digests: what must arrive whole, whatever modes and directory sizes the medium has.
contents() {
  local dir
  for dir in "$@"; do
    (cd "$dir" && find . -printf '%y %p -> %l\n' -type f -printf '%s %p\n' | sort &&
      find . -type f -exec md5sum {} + | sort) || return 1
  done
}
package_contents() { contents "$WD/_0" "$WD/_1" "$WD/_2"; }
home_contents() { contents "$1/system" "$1/public" "$1/update"; }

# package_on KIND: the package on a medium of KIND, mounted as the working directory.
package_on() {
  case $1 in
  squashfs)
    a_package "$T/cd-src" links
    squashfs_of "$T/cd-src" "$T/cd"
    WD=$T/cd ;;
  *)
    make_medium "$1"
    plug_in "$1" "$T/$1"
    WD=$T/$1
    a_package "$WD" "$([ "$1" = ntfs ] && echo links)" ;;
  esac
}

# home_on KIND: the home's file system of KIND, mounted on $T/KIND (the disk the test lies
# on for disk); sets HOME_DIR to the home to choose in it.
home_on() {
  case $1 in
  disk) mkdir "$T/disk" ;;
  sshfs)
    start_sshd
    mkdir "$T/remote"
    mount_sshfs "$T/remote" "$T/sshfs" ;;
  *)
    make_medium "$1"
    plug_in "$1" "$T/$1" ;;
  esac
  HOME_DIR=$T/$1/inst
}

# installed_whole HOME PACKAGE: HOME holds the PACKAGE's contents and the launcher, which runs,
# and nothing in it may be changed by group or others.
installed_whole() {
  [ "$2" = "$(home_contents "$1")" ] || fail "the home does not hold the package whole"
  [ "$(ls -A "$1" | sort | tr '\n' ' ')" = "public system update v " ] || fail "extra files in $1"
  expected_launcher /bin/bash "$1" | cmp -s - "$1/v" || fail "the launcher is not as expected"
  launcher_runs "$1"
  local open
  open=$(find "$1" ! -type l -perm /022 -printf '%m %p\n')
  [ -z "$open" ] || fail "group or others may change in the home: $open"
}

# attributes_told PACKAGE-MEDIUM HOME-MEDIUM HOME: the extended attributes of a package that
# has them arrive, or, where the home cannot hold them (sshfs), are named once on standard
# error, as are the links' owners and times there, and the copy goes on.
attributes_told() {
  case $1-$2 in
  squashfs-*)
    [ "$(getfattr --only-values -n user.origin "$3/public/public.txt" 2>/dev/null)" = stick ] ||
      fail "the extended attribute did not arrive" ;;
  *-sshfs)
    [ "$(grep -c 'user.origin could not be kept on the copy of .*(nor on 1 more)$' "$T/stderr")" = 1 ] &&
      [ "$(grep -c 'the owner of a link could not be kept' "$T/stderr")" = 1 ] &&
      [ "$(grep -c 'the times of a link could not be kept' "$T/stderr")" = 1 ] ||
      fail "what the home on $2 could not keep is not named once: $(cat "$T/stderr")" ;;
  esac
}

# One installation from a medium into a home, by the table.
from_medium_into_home() {
  package_on "$1"
  home_on "$2"
  local home=$HOME_DIR package before
  package=$(package_contents)
  before=$(snapshot "$WD")
  install_through_window "$HOME_DIR" SHELL=/bin/bash
  completes "$home"
  if [ "$1" = squashfs ]; then
    [ "$before" = "$(snapshot "$WD")" ] || fail "the package on the read-only medium changed"
  else
    [ -z "$(ls -A "$WD")" ] || fail "left on the medium: $(ls -A "$WD")"
  fi
  attributes_told "$1" "$2" "$home"
  [ "$2" != sshfs ] || [ "$package" = "$(home_contents "$T/remote/inst")" ] ||
    fail "the home is not whole on the server's disk"
  installed_whole "$home" "$package"
  pass "a package on $1 installed into a home on $2"
}

# The exFAT stick pulled out while the copy reads from it: its daemon killed while the
# installer is held at a file of the copy, the home on sshfs.
pulled_out() {
  package_on exfat
  home_on sshfs
  local package
  package=$(package_contents)
  # What the copy reads must come from the stick, not from the page cache.
  echo 3 >/proc/sys/vm/drop_caches
  start_installer SHELL=/bin/bash
  choose_home "$HOME_DIR"
  click_accept
  click_install
  dialog_says "Start VORTILAN installation?"
  hold_when_made "$HOME_DIR/public/data.bin" answer Return || fail "the copy did not begin"
  pull_out "$WD"
  let_go
  dialog_says $'Installation failed!\n\nPlease contact the Z.E.K. technical support.'
  still_running
  answer Return
  still_running
  grep -qF "Transport endpoint is not connected" "$T/stderr" ||
    fail "standard error does not say that the stick went: $(cat "$T/stderr")"
  [ -z "$(ls -A "$T/remote")" ] || fail "left of the home: $(ls -AR "$T/remote")"
  wmctrl -i -c "$WIN"
  [ "$(wait_exit)" = 0 ] || fail "exit status after the window was closed"
  pass "the stick pulled out during the copy: the failure alert, the window open, no home left"

  plug_in exfat "$WD"
  [ "$package" = "$(package_contents)" ] || fail "the package on the stick is not whole"
  install_through_window "$HOME_DIR" SHELL=/bin/bash
  completes "$HOME_DIR"
  [ -z "$(ls -A "$WD")" ] || fail "left on the stick: $(ls -A "$WD")"
  installed_whole "$HOME_DIR" "$package"
  pass "plugged in again: the package whole, and the installation completes"
}

case ${1:-} in
pulled) pulled_out ;;
*-*) from_medium_into_home "${1%-*}" "${1#*-}" ;;
*) fail "no such case: ${1:-(none)}" ;;
esac
