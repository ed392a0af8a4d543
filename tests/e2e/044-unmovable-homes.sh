#!/usr/bin/env bash
# An old home that cannot be moved aside, append-only or immutable (chattr +a, +i, on an
# ext4 disk of the test's own): Install is refused before the question, the sentence naming
# the cause, on the screen and on standard error; nothing changes, nothing is left inside or
# beside the home, the package is whole and the window stays. (A home typed in a folder that
# does not exist is in 050.)
# cases: append-only immutable
. "$(dirname "$0")/lib.sh"

# refused_at_install HOME TEXT: Install is refused before the question with the alert TEXT,
# on standard error too.
refused_at_install() {
  install_pressed "$1"
  dialog_says "$2"
  answer Return
  no_dialog
  still_running
  grep -qxF "vortilan-installer: $(printf '%s' "$2" | sed 's/  / /g')" "$T/stderr" ||
    fail "standard error does not say: $2: $(cat "$T/stderr")"
}

# unmovable FLAG WHAT: an installation on the disk made FLAG (chattr), then a reinstall.
unmovable() {
  make_medium ext4
  plug_in ext4 "$T/disk"
  local home=$T/disk/inst
  install_pressed "$home" answer Return
  completes "$home"
  restage
  chattr "$1" "$home" || fail "cannot chattr $1 on ext4"
  local old package
  old=$(snapshot "$home")
  package=$(package_snapshot)
  refused_at_install "$home" "Please choose another installation HOME!  $home is $2: it cannot be moved aside to make room for VORTILAN."
  [ "$old" = "$(snapshot "$home")" ] || fail "the old home changed"
  nothing_beside "$home"
  [ "$package" = "$(package_snapshot)" ] || fail "the package is not whole"
  payload_in_place
}

case ${1:-} in
append-only)
  unmovable +a "append-only (chattr +a)"
  pass "an append-only old home: refused at Install, named, nothing left inside it" ;;
immutable)
  unmovable +i "immutable (chattr +i)"
  pass "an immutable old home: refused at Install, named, nothing left inside it" ;;
esac
