#!/usr/bin/env bash
# A move that fails half way (the payload on /dev/shm, the home on the disk, one file of
# _1 unreadable to the user nobody who runs the installer): the support message, and a
# second press of Install is refused by the package check, so nothing that reached the
# home is lost.
. "$(dirname "$0")/lib.sh"

EXTRA_AREA=/dev/shm/vortilan-e2e-$$
rm -rf "$EXTRA_AREA" && mkdir -p "$EXTRA_AREA"
use_working_dir "$EXTRA_AREA/wd"
chmod 000 "$WD/_1/public.txt"
mkdir "$T/disk"
ln -s "$T/disk" "$WD/disk"
run_as_nobody
chown nobody:nogroup "$T/disk" "$EXTRA_AREA"

start_installer SHELL=/bin/bash
choose_home disk/inst
click_accept
install_and_confirm
dialog_says $'Installation failed!\n\nPlease contact the Z.E.K. technical support.'
answer Return
still_running
grep -q "public.txt" "$T/stderr" || fail "mv's complaint is not on standard error"
grep -qF "cannot move _1 to $WD/disk/inst/public" "$T/stderr" || fail "no line names the failed move"
[ ! -e "$T/disk/inst/v" ] && [ ! -e "$T/disk/inst/update" ] || fail "the installation went on"
pass "a move that fails half way: the support message, the installation stops"

state=$(snapshot "$T/disk"; snapshot "$WD")
click_install
dialog_says $'Installation failed!\n\nThe VORTILAN package (_0, _1, _2) is missing from the working directory.'
answer Return
[ "$state" = "$(snapshot "$T/disk"; snapshot "$WD")" ] || fail "the second attempt changed files"
diff -r "$TOP/demo/_0" "$T/disk/inst/system" >/dev/null || fail "what reached the home was lost"
chmod 644 "$WD/_1/public.txt"
diff -r "$TOP/demo/_1" "$WD/_1" >/dev/null && diff -r "$TOP/demo/_2" "$WD/_2" >/dev/null ||
  fail "the rest of the package was lost"
pass "a second press of Install is refused and loses nothing"
