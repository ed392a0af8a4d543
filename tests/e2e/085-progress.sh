#!/usr/bin/env bash
# A long copy of the package shows what it does ("Copying the VORTILAN package ..."), a
# progress bar that moves on, the bytes copied of all and, once the copy has gone on for a
# few seconds, the time left; it keeps the installer window drawn, and can be cancelled: the
# package back whole, the window open for another try. No dialog comes before the copy has begun.
. "$(dirname "$0")/lib.sh"

package_across
# The installer is held while the harness looks and let go only a few megabytes of the copy
# at a time, so a file of a gigabyte lasts for every look on any machine: Cancel comes a few
# percent into it as a rule, and came once at 58 % of half as much, on a loaded machine whose
# looks saw the bar late. The copier runs up to 128 MiB ahead of the disk, and the bar shows what is
# on the disk.
fallocate -l 1G "$WD/_0/large.bin" || fail "no room for a large package on /dev/shm"
copied=$T/disk/inst/system/large.bin size=$((1 << 30))
before=$(package_snapshot)

# progress_shown: the progress dialog's bar as it is now: the filled width in pixels, and
# the percentage it reads.
progress_shown() {
  bar_filled
  PERCENT=$(convert "$T/progress.png" -crop 100x18+100+42 +repage -colorspace gray -resize 400% png:- |
    tesseract - - --psm 7 2>/dev/null | tr -cd '0-9%')
}
bar_filled() {
  capture "$PROGRESS" "$T/progress.png"
  FILLED=$(convert "$T/progress.png" -crop 266x1+17+51 +repage -fill black +opaque yellow \
    -format '%[fx:mean.r*w]' info: | cut -d. -f1)
}
# bar_moved_on [PIXELS]: the bar is now filled more than PIXELS (1) beyond the last look.
bar_moved_on() { local was=$FILLED; bar_filled && [ "$FILLED" -ge $((was + ${1:-1})) ] || { FILLED=$was; false; }; }

install_pressed disk/inst xdotool key Return
progress_comes "$copied" "$size"
stepping copy_step "$copied" "$size" 2
step_until progress_drawn || fail "the progress dialog was not drawn"
capture "$PROGRESS" "$T/dialog.png"
SEEN=$(read_text "$T/dialog.png" "" -resize 200%)
dialog_also_says "Copying the VORTILAN package ..."
SEEN=$(read_text "$T/dialog.png" "--psm 7" -crop 75x19+205+108 +repage -resize 400%)
dialog_also_says "Cancel"
line_read 66
[[ $LINE =~ ^[0-9.]+\ (bytes|kB|MB)\ of\ 1\.1\ GB$ ]] || fail "the dialog does not say how much of 1.1 GB is copied: \"$LINE\""
progress_shown
first=$FILLED first_percent=$PERCENT
# Six pixels of the bar's 266 are more than two percent: the percentage shown moves too.
step_until bar_moved_on 6 || fail "the progress bar did not move on (it stays at $first pixels)"
progress_shown
[[ $first_percent =~ ^[0-9]+%$ && $PERCENT =~ ^[0-9]+%$ ]] ||
  fail "the bar shows no percentage (read \"$first_percent\", then \"$PERCENT\")"
[ "${PERCENT%\%}" -gt "${first_percent%\%}" ] || fail "the percentage went from $first_percent to $PERCENT"
pass "the progress dialog came a quarter second into the copy; its bar moved from $first_percent to $PERCENT"

# Once the copy has gone on for two seconds, the dialog says how long the rest will take.
let_time_pass 1
step_until time_left_shown || fail "the dialog shows no time left (\"$LINE\")"
pass "seconds into the copy the dialog says \"$LINE\""

# Covered and uncovered during the copy, the installer window is drawn again.
xdotool windowunmap --sync "$WIN"
xdotool windowmap --sync "$WIN"
step_until drawn "$WIN" || fail "the installer window was not drawn again during the copy"
pass "the installer window is redrawn during the copy"

# The installer window's close button does not end the installer while it copies: the copy
# goes on through two more redraws of the bar, long after the window manager passed it on.
wmctrl -i -c "$WIN"
step_until bar_moved_on && step_until bar_moved_on || fail "the copy stopped after the close button"
! not_viewable "$PROGRESS" || fail "closing the installer window ended the copy"
still_running
pass "the installer window's close button is ignored during the copy"

# Cancel half way: no alert, the package whole, no payload in the home, the window open.
progress_shown
[ "${PERCENT%\%}" -lt 90 ] 2>/dev/null || fail "the copy is too far on to test Cancel ($PERCENT)"
click_cancel
let_go
wait_gone "$PROGRESS" || fail "Cancel did not close the progress dialog"
no_dialog
still_running
[ "$before" = "$(package_snapshot)" ] || fail "the package is not whole after Cancel"
no_payload_in "$T/disk/inst"
grep -qF "put back: removed the copy $WD/disk/inst/system; removed $WD/disk/inst" "$T/stderr" ||
  fail "standard error does not say what was put back"
pass "Cancel at $PERCENT: the package whole, the home empty, the window open"

# Once more, to the end: the dialog closes by itself and the installation completes.
size=$((128 << 20))
truncate -s "$size" "$WD/_0/large.bin"
click_install
dialog_says "Start VORTILAN installation?"
xdotool key Return
progress_comes "$copied" "$size"
let_go
wait_gone "$PROGRESS" || fail "the progress dialog did not close when the copy ended"
completes "$WD/disk/inst"
cmp -s /dev/null <(tr -d '\0' <"$T/disk/inst/system/large.bin") || fail "the large file is not whole"
[ "$(stat -c %s "$T/disk/inst/system/large.bin")" = "$size" ] || fail "the large file is not whole"
rm "$T/disk/inst/system/large.bin"
layout_built "$WD/disk/inst"
pass "a second installation after Cancel completes"

# The demo package copied across, the installer held at the copy's first file, then after a
# quarter second at the next look: no dialog came before the copy began.
restage
start_installer SHELL=/bin/bash
choose_home disk/small
click_accept
watch_for_window '^Installing VORTILAN$'
install_and_confirm_early
hold_when_exists "$T/disk/small/system/system.txt" || fail "the copy did not begin"
! viewable_window '^Installing VORTILAN$' && [ ! -s "$T/seen" ] ||
  fail "a progress dialog came before the copy began"
let_go
completes "$WD/disk/small"
pass "no progress dialog comes before the copy"
