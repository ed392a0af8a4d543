#!/usr/bin/env bash
# A package that must be copied to another file system is checked against the free space
# there first: on a size-limited tmpfs too small for it the installation is refused and
# nothing changes; on one large enough it installs, the payload copied across.
. "$(dirname "$0")/lib.sh"

head -c 300000 /dev/urandom >"$WD/_1/data.bin"
cp "$WD/_1/data.bin" "$T/data.bin"
before=$(snapshot "$WD" | grep -v ' ./fs ')

for size in 128k 4m; do
  MOUNTED=$T/fs-$size
  mkdir "$MOUNTED"
  mount -t tmpfs -o "size=$size" tmpfs "$MOUNTED" || fail "cannot mount a tmpfs (the test runs as root)"
  ln -sfn "$MOUNTED" "$WD/fs"
  start_installer SHELL=/bin/bash
  choose_home fs/inst
  click_accept
  click_install
  if [ $size = 128k ]; then
    dialog_says "Installation failed!  Not enough free space for VORTILAN in $MOUNTED."
    answer Return
    no_dialog
    [ "$before" = "$(snapshot "$WD" | grep -v ' ./fs ')" ] && [ -z "$(ls -A "$MOUNTED")" ] || fail "the disk changed"
    wmctrl -i -c "$WIN"
    wait_exit >/dev/null
    pass "too little space on the home's file system: refused, nothing changed"
  else
    dialog_says "Start VORTILAN installation?"
    answer Return
    completes "$WD/fs/inst"
    cmp -s "$T/data.bin" "$MOUNTED/inst/public/data.bin" || fail "the payload was not copied whole"
    rm "$MOUNTED/inst/public/data.bin"
    layout_built "$WD/fs/inst"
    launcher_runs "$WD/fs/inst"
    pass "enough space on another file system: installed, the payload copied across"
  fi
  umount "$MOUNTED"
  MOUNTED=
done
