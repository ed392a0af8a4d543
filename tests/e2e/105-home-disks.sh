#!/usr/bin/env bash
# What the home's disk cannot hold, each through the window: a home on an exFAT stick
# (exfat-fuse) that takes two names of the package for one or refuses one, or cannot keep a
# sparse file's holes; on a FAT stick (fusefat), which keeps no file modes and no file of
# 4 GiB; on a tmpfs with too few inodes; and on a tmpfs that another program fills during the
# copy; on an exFAT stick whose type the user may not read, found by looking at the disk once
# the home is made; and a reinstall over an old home of which a directory is root's. Each
# alert names the cause after "Installation failed!", as standard error does on
# one line; what can be known at Install is refused there, before the question, with
# nothing made; in each, nothing of the home is left, the package is whole and the window
# stays.
# cases: exfat-clash exfat-name exfat-sparse exfat-looked fat fat-large tmpfs-inodes tmpfs-filled owner
. "$(dirname "$0")/lib.sh"

# home_on KIND: the home's disk, mounted on $T/KIND; DISK is it and HOME_DIR the home.
home_on() {
  DISK=$T/$1
  case $1 in
  tmpfs)
    mkdir "$DISK"
    mount -t tmpfs -o size=8m,mode=755 tmpfs "$DISK" || fail "cannot mount a tmpfs (as root)"
    UNMOUNT+=("$DISK") ;;
  exfat)
    # As a desktop mounts a stick for its user: what is on it the user's alone to change.
    make_medium exfat
    mkdir "$DISK"
    LOOP[exfat]=$(losetup -f --show "$T/exfat.img") || fail "no loop device for the exFAT image"
    DETACH+=("${LOOP[exfat]}")
    mount.exfat-fuse -o "umask=022${EXFAT_OWNER:-}" "${LOOP[exfat]}" "$DISK" >>"$T/mount.log" 2>&1 ||
      fail "cannot mount the exFAT medium: $(cat "$T/mount.log")"
    UNMOUNT+=("$DISK")
    wait_until mounted "$DISK" || fail "the exFAT medium is not mounted on $DISK" ;;
  *)
    make_medium "$1"
    plug_in "$1" "$DISK" ;;
  esac
  HOME_DIR=$DISK/inst
}

# refused_at_install TEXT...: Install is refused before the question with the alert holding
# each TEXT (the first also on standard error), nothing made on the disk.
refused_at_install() {
  install_pressed "$HOME_DIR"
  dialog_says "$1"
  local also
  for also in "${@:2}"; do dialog_also_says "$also"; done
  answer Return
  no_dialog
  grep -qF "vortilan-installer: $1" "$T/stderr" || fail "standard error does not say: $1: $(cat "$T/stderr")"
}

# all_kept [LARGE]: nothing of the home on its disk, the package whole, the window open.
all_kept() {
  still_running
  [ -z "$(ls -A "$DISK" | grep -v '^filler$')" ] || fail "left on the disk: $(ls -A "$DISK")"
  [ "$package" = "$(package_snapshot "${1:-}")" ] || fail "the package is not whole"
  no_payload_in "$HOME_DIR"
}

case ${1:-} in
exfat-clash)
  mkdir "$WD/_1/doc"
  echo one >"$WD/_1/doc/Readme"
  echo two >"$WD/_1/doc/README"
  package=$(package_snapshot)
  home_on exfat
  refused_at_install "Installation failed! The disk of $DISK (exFAT) takes two names for one, as it does not tell upper from lower case:" \
    "$WD/_1/doc/Readme" "$WD/_1/doc/README" "Please choose an installation HOME on another disk."
  grep -qE "lower case: $WD/_1/doc/(Readme $WD/_1/doc/README|README $WD/_1/doc/Readme) Please" "$T/stderr" ||
    fail "standard error does not name both names: $(cat "$T/stderr")"
  all_kept
  pass "two names the exFAT stick takes for one: refused at Install, naming both" ;;
exfat-name)
  echo v2 >"$WD/_1/notes:v2.txt"
  package=$(package_snapshot)
  home_on exfat
  refused_at_install "Installation failed! The disk of $DISK (exFAT) refuses the name $WD/_1/notes:v2.txt."
  all_kept
  pass "a name the exFAT stick refuses: refused at Install, naming it" ;;
exfat-sparse)
  # 16 MiB of data in a file of 3 GiB: the stick of 32 MiB cannot hold its holes.
  head -c 16M /dev/urandom >"$WD/_0/sparse" && truncate -s 3G "$WD/_0/sparse"
  package=$(package_snapshot sparse)
  home_on exfat
  refused_at_install "Installation failed! Not enough free space for VORTILAN in $DISK." \
    "MiB more: please make room there, or choose an installation HOME on another disk."
  grep -qE "in $DISK\. It needs 30[0-9]{2} MiB more: please make room there" "$T/stderr" ||
    fail "standard error does not say how much more is needed: $(cat "$T/stderr")"
  all_kept sparse
  pass "a sparse file whose holes the exFAT stick would write: refused at Install for room" ;;
exfat-looked)
  # The stick mounted for nobody, who may not read the device: the installer cannot tell its
  # type, and finds out by looking once the home and its mark are made.
  mkdir "$WD/_1/doc"
  echo one >"$WD/_1/doc/Readme"
  echo two >"$WD/_1/doc/README"
  echo v2 >"$WD/_1/notes:v2.txt"
  run_as_nobody
  package=$(package_snapshot)
  EXFAT_OWNER=,uid=$(id -u nobody),gid=$(id -g nobody) home_on exfat
  install_pressed "$HOME_DIR" answer Return
  dialog_says "Installation failed! The disk of $DISK refuses the name _1/notes:v2.txt."
  dialog_also_says "The disk of $DISK takes two names for one, as it does not tell upper from lower case:"
  answer Return
  grep -qF "vortilan-installer: Installation failed! The disk of $DISK refuses the name _1/notes:v2.txt. The disk of $DISK takes two names for one" "$T/stderr" ||
    fail "standard error does not name the causes: $(cat "$T/stderr")"
  all_kept
  pass "an exFAT stick of unknown type: a clash and a refused name found with the home made, before the copy" ;;
owner)
  # An old home of nobody's in a directory of root's, its public root's: it cannot be moved
  # aside, and its entries cannot all be moved aside inside it.
  mkdir -p "$T/opt/inst/system" "$T/opt/inst/public" "$T/opt/inst/update"
  expected_launcher /bin/bash "$T/opt/inst" >"$T/opt/inst/v"
  chmod 755 "$T/opt/inst/v"
  echo notes >"$T/opt/inst/public/notes"
  chown -R nobody:nogroup "$T/opt/inst"
  chown root:root "$T/opt/inst/public"
  old=$(snapshot_with_owners "$T/opt/inst")
  run_as_nobody
  package=$(package_snapshot)
  DISK=$T/opt/inst HOME_DIR=$T/opt/inst
  install_pressed "$HOME_DIR" answer Return
  dialog_says "$HOME_DIR already exists."
  click_yes
  dialog_says "Installation failed! $HOME_DIR/public belongs to another user (root): you may not change it."
  dialog_also_says "Please ask root to remove it, or choose another installation HOME."
  answer Return
  still_running
  [ "$old" = "$(snapshot_with_owners "$T/opt/inst")" ] || fail "the old home changed"
  [ "$package" = "$(package_snapshot)" ] || fail "the package is not whole"
  [ "$(ls -A "$T/opt")" = inst ] || fail "left beside the old home: $(ls -A "$T/opt")"
  pass "an old home with a directory of root's: the alert names it and its owner" ;;
fat)
  package=$(package_snapshot)
  home_on fat
  refused_at_install "Installation failed! The disk of $DISK (FAT) keeps no file modes, so programs cannot be run from it."
  all_kept
  pass "a home on FAT: refused at Install, the modes named" ;;
fat-large)
  truncate -s 5G "$WD/_0/big"
  package=$(package_snapshot big)
  home_on fat
  refused_at_install "Installation failed! $WD/_0/big is larger than the disk of $DISK (FAT) can hold." \
    "The disk of $DISK (FAT) keeps no file modes"
  all_kept big
  pass "a file of 5 GiB for FAT: refused at Install, naming it" ;;
tmpfs-inodes)
  package=$(package_snapshot)
  home_on tmpfs
  inodes_left 5 "$DISK"
  refused_at_install "Installation failed! The disk of $DISK has no room for more files: VORTILAN makes 9 of them, it has room for 5."
  all_kept
  pass "too few inodes on the home's disk: refused at Install" ;;
tmpfs-filled)
  head -c 6M /dev/urandom >"$WD/_1/data.bin"
  package=$(package_snapshot)
  home_on tmpfs
  install_pressed "$HOME_DIR"
  dialog_says "Start VORTILAN installation?"
  # Another program fills the disk while the copy's worker waits to open the large file.
  hold_workers_at "$WD/_1/data.bin"
  answer Return
  wait_until workers_held || fail "the copy did not reach _1/data.bin"
  head -c 8M /dev/zero >"$DISK/filler" 2>/dev/null
  let_workers_go
  dialog_says "Installation failed! The disk of $DISK is full:"
  dialog_also_says "could not be written."
  answer Return
  grep -qE "^vortilan-installer: Installation failed! The disk of $DISK is full: _1/data.bin could not be written\. It needs [67] MiB more\." "$T/stderr" ||
    fail "standard error does not say that the disk is full: $(cat "$T/stderr")"
  all_kept
  pass "the home's disk filled by another program during the copy: the alert says it is full" ;;
*) fail "no such case: ${1:-(none)}" ;;
esac
