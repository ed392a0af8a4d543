#!/usr/bin/env bash
# A package with SHA256SUMS, through the window (a whole one, with the files a desktop adds,
# is installed from the archive of make dist: ship/110): one installer kept open over an old
# home, a malformed line, an empty list, a file missing and a link to nothing are refused at
# Install before the first question, a byte changed on one file system fails after the Yes
# with everything put back and the old home kept, the check's progress dialog is cancelled
# with nothing changed; the lists as makers write them (find's "./", CR LF, --tag with a
# comment and a blank line, one blank) are read as sha256sum reads them, each file they
# name checked (a README beside the parts, a link through what it leads to, a name holding
# a line feed shown as \n); a file rewritten while the check's dialog is up, through a
# descriptor opened before, fails the installation, the rewrite kept in the package put
# back; and without SHA256SUMS the package installs as it is; across file systems, a file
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
echo 'not a sum' >>"\$WD/SHA256SUMS"|Installation failed! The list of the VORTILAN package's files, SHA256SUMS, is malformed: line 4: it is not a SHA-256 sum and a name. $again|write_sums
echo "\$(head -c 64 "\$WD/SHA256SUMS")  _1/../../etc/passwd" >>"\$WD/SHA256SUMS"|Installation failed! The list of the VORTILAN package's files, SHA256SUMS, is malformed: line 4: its name _1/../../etc/passwd holds ... $again|write_sums
mv "\$WD/_2/vortilan" "\$T/vortilan"|$damaged _2/vortilan is missing. $again|mv "\$T/vortilan" "\$WD/_2/vortilan"
: >"\$WD/SHA256SUMS"|Installation failed! The list of the VORTILAN package's files, SHA256SUMS, is malformed: it is empty. $again|write_sums
ln -s nowhere "\$WD/_0/gone"; echo "\$(head -c 64 "\$WD/SHA256SUMS")  _0/gone" >>"\$WD/SHA256SUMS"|$damaged _0/gone is a link to nothing. $again|rm "\$WD/_0/gone"; write_sums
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

# fails_naming NAME SHOWN: Install and Yes fail, the alert and standard error naming the
# file NAME as SHOWN; the window stays, the old home and the package are as they were.
fails_naming() {
  local before
  before=$(package_snapshot)
  click_install
  dialog_says "Start VORTILAN installation?"
  answer Return
  dialog_says "$question"
  click_yes
  dialog_says "$damaged $1 is not as its maker shipped it. $again"
  answer Return
  still_running
  stderr_says "$damaged $2 is not as its maker shipped it. $again"
  [ "$old" = "$(snapshot "$WD/inst")" ] || fail "the old home changed, $1 damaged"
  [ "$before" = "$(package_snapshot)" ] || fail "the package changed, $1 damaged"
}

# One byte changed, on one file system: found after the Yes, everything moved back.
printf X | dd of="$WD/_1/public.txt" bs=1 seek=2 conv=notrunc status=none
changed=$(cat "$WD/_1/public.txt")
fails_naming _1/public.txt _1/public.txt
[ "$(ls -A "$WD" | tr '\n' ' ')" = "SHA256SUMS _0 _1 _2 inst " ] || fail "beside the package: $(ls -A "$WD")"
pass "a byte changed: the alert names the file, the old home kept, all moved back"

# The lists as makers write them: LIST writes the list, FILE is damaged; the installation
# fails naming SHOWN, the first listed that differs.
printf 'read me\n' >"$WD/README"
ln -s system.txt "$WD/_0/a-link"
newline="$WD/_1/new
line"
printf 'two\nlines\n' >"$newline"
while IFS='@' read -r list file shown; do
  (cd "$WD" && eval "$list") || fail "cannot write the list: $list"
  damaged_file=("$WD"/$file) # a ? stands for the line feed
  cp "${damaged_file[0]}" "$T/saved"
  printf X | dd of="${damaged_file[0]}" bs=1 seek=1 conv=notrunc status=none
  # OCR reads the backslash that the alert shows for the line feed as an i.
  fails_naming "$(printf '%s' "$shown" | tr '\\' i)" "$shown"
  cp "$T/saved" "${damaged_file[0]}"
  pass "a list written by \"$list\" is read, and $shown damaged is named"
done <<'EOT'
find . -path ./inst -prune -o -type f ! -name SHA256SUMS -exec sha256sum {} + >SHA256SUMS@README@README
sha256sum README _0/* _1/* _2/* | sed 's/$/\r/' >SHA256SUMS@_0/system.txt@_0/a-link
{ echo '# VORTILAN 1.0'; sha256sum --tag _0/* _1/* _2/*; echo; } >SHA256SUMS@_1/new?line@_1/new\nline
sha256sum _2/* _0/* | sed 's/  / /' >SHA256SUMS@_2/vortilan@_2/vortilan
EOT

# A file rewritten while the check's dialog is up, on one file system, through a descriptor
# that a program opened before the Yes: the check is held as it opens _2/vortilan, the file
# is rewritten meanwhile (read before or after, it differs), and the installation fails.
write_sums
cp "$WD/_0/system.txt" "$T/saved"
exec {held_fd}<>"$WD/_0/system.txt"
hold_workers_at "$WD/_2/vortilan"
click_install
dialog_says "Start VORTILAN installation?"
answer Return
dialog_says "$question"
click_yes
wait_until workers_held || fail "the check did not open _2/vortilan"
PROGRESS=$(find_window '^Installing VORTILAN$') || fail "no progress dialog during the check"
wait_until progress_drawn || fail "the progress dialog was not drawn"
printf 'rewritten' >&"$held_fd"
let_workers_go
dialog_says "$damaged _0/system.txt is not as its maker shipped it. $again"
answer Return
exec {held_fd}>&-
still_running
[ "$old" = "$(snapshot "$WD/inst")" ] || fail "the old home changed after the rewrite"
[ "$(head -c 9 "$WD/_0/system.txt")" = rewritten ] || fail "the rewrite was lost"
cp "$T/saved" "$WD/_0/system.txt"
pass "a file rewritten during the check's dialog fails the installation, its rewrite kept"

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
cp "$WD/_2/vortilan" "$T/saved"
truncate -s -1 "$WD/_2/vortilan"
before=$(package_snapshot)
install_pressed disk/inst answer Return
dialog_says "$damaged _2/vortilan is not as its maker shipped it. $again"
answer Return
still_running
[ ! -e "$T/disk/inst" ] || fail "a home was left: $(ls -A "$T/disk/inst")"
[ "$before" = "$(package_snapshot)" ] || fail "the package is not as it was"
stderr_says "put back: removed the copy $WD/disk/inst/update"
pass "a file cut short across file systems: no home, the package as it was"

# Then, the package whole again and listed by --tag with CR LF line ends, a README beside it
# and a link listed, it installs across file systems, the link as the link it is.
cp "$T/saved" "$WD/_2/vortilan"
printf 'read me\n' >"$WD/README"
ln -s system.txt "$WD/_0/a-link"
(cd "$WD" && sha256sum --tag README _0/* _1/* _2/* | sed 's/$/\r/' >SHA256SUMS)
install_and_confirm
completes "$WD/disk/inst"
[ "$(readlink "$T/disk/inst/system/a-link")" = system.txt ] || fail "the link was not installed as a link"
pass "a list by --tag with CR LF installs across file systems, the listed link as a link"
