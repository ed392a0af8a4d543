#!/usr/bin/env bash
# A package with SHA256SUMS, through the window (a whole one, with the files a desktop adds,
# is installed from the archive of make dist: ship/110): one installer kept open over an old
# home, a malformed line and a file missing are refused at Install before the first question, a
# byte changed on one file system fails after the Yes with nothing renamed and the old home
# kept, the check's progress dialog is cancelled with nothing changed, and without
# SHA256SUMS the package installs as it is; across file systems, a file
# cut short fails the copy, which leaves no home and the package as it was.
. "$(dirname "$0")/lib.sh"

# write_sums: the package's SHA256SUMS, as a maker writes it.
write_sums() { (cd "$WD" && find _0 _1 _2 -type f -print0 | LC_ALL=C sort -z | xargs -0 sha256sum -- >SHA256SUMS); }
damaged="Installation failed! The VORTILAN package is damaged:"
again="Please copy the VORTILAN package again."
stderr_says() { grep -qF "vortilan-installer: $1" "$T/stderr" || fail "standard error does not say: $1"; }

use_working_dir wd
# An installation made before: its launcher, system, public and update.
mkdir "$WD/inst" "$WD/inst/system" "$WD/inst/public" "$WD/inst/update"
expected_launcher /bin/bash "$WD/inst" >"$WD/inst/v"
chmod 755 "$WD/inst/v"
echo "the user's own notes" >"$WD/inst/public/notes.txt"
write_sums
old=$(snapshot "$WD/inst")
question="$WD/inst already exists.  The installation will delete it with everything in it.  Delete it and install VORTILAN?"
start_installer SHELL=/bin/bash
choose_home_by_return inst
click_accept

# Refused at Install, before the first question: CHANGE makes the package so, SAYS is the
# alert, UNDO puts it back.
while IFS='|' read -r change says undo; do
  eval "$change"
  before=$(package_snapshot)
  click_install
  dialog_says "$says"
  answer Return
  still_running
  [ "$old" = "$(snapshot "$WD/inst")" ] || fail "the old home changed after: $change"
  [ "$before" = "$(package_snapshot)" ] || fail "the package changed after: $change"
  eval "$undo"
  pass "refused before the question, nothing touched: $change"
done <<EOT
echo 'not a sum' >>"\$WD/SHA256SUMS"|Installation failed! The list of the VORTILAN package's files, SHA256SUMS, is malformed: line 4: it is not a SHA-256 sum, two blanks and a name. $again|write_sums
echo "\$(head -c 64 "\$WD/SHA256SUMS")  _1/../../etc/passwd" >>"\$WD/SHA256SUMS"|Installation failed! The list of the VORTILAN package's files, SHA256SUMS, is malformed: line 4: its name _1/../../etc/passwd holds ... $again|write_sums
mv "\$WD/_2/vortilan" "\$T/vortilan"|$damaged _2/vortilan is missing. $again|mv "\$T/vortilan" "\$WD/_2/vortilan"
EOT
stderr_says "$damaged _2/vortilan is missing. $again"

# The check of a whole package shows its own progress dialog, and Cancel stops it with
# nothing changed: its workers are held as they open a listed file, the window's thread
# goes on.
before=$(package_snapshot)
click_install
dialog_says "Start VORTILAN installation?"
answer Return
dialog_says "$question"
hold_workers_at "$WD/_1/public.txt"
click_yes
wait_until workers_held || fail "the check did not open _1/public.txt"
PROGRESS=$(find_window '^Installing VORTILAN$') || fail "no progress dialog during the check"
wait_until progress_drawn || fail "the progress dialog was not drawn"
capture "$PROGRESS" "$T/dialog.png"
SEEN=$(read_text "$T/dialog.png" "" -resize 200%)
dialog_also_says "Checking the VORTILAN package ..."
click_cancel
wait_until cancel_greyed || fail "Cancel was not taken"
let_workers_go
wait_gone "$PROGRESS" || fail "Cancel did not close the progress dialog"
no_dialog
still_running
[ "$old" = "$(snapshot "$WD/inst")" ] || fail "the old home changed after Cancel"
[ "$before" = "$(package_snapshot)" ] || fail "the package changed after Cancel"
pass "the check shows \"Checking the VORTILAN package ...\"; Cancel leaves all as it was"

# One byte changed, on one file system: found after the Yes, before anything is renamed.
printf X | dd of="$WD/_1/public.txt" bs=1 seek=2 conv=notrunc status=none
changed=$(cat "$WD/_1/public.txt")
before=$(package_snapshot)
click_install
dialog_says "Start VORTILAN installation?"
answer Return
dialog_says "$question"
click_yes
dialog_says "$damaged _1/public.txt is not as its maker shipped it. $again"
answer Return
still_running
stderr_says "$damaged _1/public.txt is not as its maker shipped it. $again"
[ "$old" = "$(snapshot "$WD/inst")" ] || fail "the old home changed"
[ "$before" = "$(package_snapshot)" ] || fail "the damaged package changed"
[ "$(ls -A "$WD" | tr '\n' ' ')" = "SHA256SUMS _0 _1 _2 inst " ] || fail "beside the package: $(ls -A "$WD")"
pass "a byte changed: the alert names the file, the old home kept, nothing renamed"

# Without SHA256SUMS the package is installed as it is.
rm "$WD/SHA256SUMS"
click_install
dialog_says "Start VORTILAN installation?"
answer Return
dialog_says "$question"
click_yes
completes "$WD/inst"
[ "$(cat "$WD/inst/public/public.txt")" = "$changed" ] ||
  fail "the package without SHA256SUMS was not installed as it is"
pass "without SHA256SUMS the package installs as it is"

# Across file systems: a file cut short fails its copy, undone.
package_across
write_sums
truncate -s -1 "$WD/_2/vortilan"
before=$(package_snapshot)
start_installer SHELL=/bin/bash
choose_home disk/inst
click_accept
install_and_confirm
dialog_says "$damaged _2/vortilan is not as its maker shipped it. $again"
answer Return
still_running
[ ! -e "$T/disk/inst" ] || fail "a home was left: $(ls -A "$T/disk/inst")"
[ "$before" = "$(package_snapshot)" ] || fail "the package is not as it was"
stderr_says "put back: removed the copy $WD/disk/inst/update"
pass "a file cut short across file systems: no home, the package as it was"
