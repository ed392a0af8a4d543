#!/usr/bin/env bash
# Two installers on one display never undo each other's work. Two packages, one existing
# home: both ask to replace it; B's Yes replaces it, and A's Yes, later, finds that the home
# is not the one it was asked about: nothing is done, B's installation stays whole. One
# package, two new homes: B takes the package (held in the middle of its copy), A's Yes is
# told that another installer has it, with nothing made of A's home, and standard error says
# that alone; B then completes whole.
# cases: same-home one-package
. "$(dirname "$0")/lib.sh"

# asked COMMAND...: the installer driven now, started in $WD, has had Install pressed for the
# home that COMMAND chooses, and asks whether to start.
asked() {
  start_installer SHELL=/bin/bash
  "$@"
  click_accept
  click_install
  dialog_says "Start VORTILAN installation?"
}

case $1 in
same-home)
  home=$T/h
  mkdir -p "$home/system" "$home/public" "$home/update"
  expected_launcher /bin/bash "$home" >"$home/v"
  chmod 755 "$home/v"
  question="$home already exists.  The installation will delete it with everything in it.  Delete it and install VORTILAN?"
  driving a
  use_working_dir a
  asked choose_home "$home/"
  answer Return
  dialog_says "$question"
  driving b
  use_working_dir b
  echo "B's own" >"$WD/_1/b-only"
  asked choose_home "$home/"
  answer Return
  dialog_says "$question"
  click_yes
  completes "$home"
  [ "$(cat "$home/public/b-only")" = "B's own" ] || fail "the home does not hold B's package"
  b_home=$(snapshot "$home")
  driving a
  WD=$T/a
  dialog_says "$question"
  click_yes
  dialog_says "Installation stopped!  $home has changed since Install was pressed, so nothing was done.  Please press Install again."
  answer Return
  still_running
  [ "$b_home" = "$(snapshot "$home")" ] || fail "B's installation changed"
  nothing_beside "$home"
  payload_in_place
  grep -qF "$home is not the one it was when Install was pressed; nothing was changed" "$OUT/stderr" ||
    fail "standard error does not say what changed"
  pass "the same home replaced by B while A asked: A's Yes leaves B's installation whole"
  ;;
one-package)
  package_across
  fallocate -l 64M "$WD/_0/large.bin" || fail "no room for a package on /dev/shm"
  # With its list of sums, which nothing changes: A's refusal must not say it changed.
  (cd "$WD" && find _0 _1 _2 -type f -print0 | LC_ALL=C sort -z | xargs -0 sha256sum -- >SHA256SUMS)
  driving a
  asked choose_home disk/a
  driving b
  asked choose_home disk/b
  hold_when_made "$T/disk/b/system/large.bin" answer Return || fail "B's copy did not begin"
  driving a
  dialog_says "Start VORTILAN installation?"
  answer Return
  dialog_says "Installation stopped!  Another VORTILAN installer is installing this VORTILAN package."
  answer Return
  still_running
  [ ! -e "$T/disk/a" ] || fail "A made its home: $(ls -A "$T/disk/a")"
  said="vortilan-installer: Another VORTILAN installer is installing this VORTILAN package; nothing was changed"
  [ "$(cat "$OUT/stderr")" = "$said" ] || fail "standard error does not say only that B has the package: $(cat "$OUT/stderr")"
  driving b
  let_go
  completes "$WD/disk/b"
  diff -r -x large.bin "$TOP/demo/_0" "$T/disk/b/system" && diff -r "$TOP/demo/_1" "$T/disk/b/public" &&
    diff -r "$TOP/demo/_2" "$T/disk/b/update" || fail "B's home is not the package whole"
  [ "$(stat -c %s "$T/disk/b/system/large.bin")" = $((64 << 20)) ] || fail "B's large file is not whole"
  driving a
  click_install
  dialog_says "The VORTILAN package (_0, _1, _2) is missing from the working directory."
  answer Return
  [ ! -e "$T/disk/a" ] || fail "A made its home"
  pass "one package, two homes: B takes it, A is told so with nothing made, B completes whole"
  ;;
esac
