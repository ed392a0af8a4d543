#!/usr/bin/env bash
# A long copy of the package shows "Installing VORTILAN ..." with a progress bar that moves
# on, keeps the installer window drawn, and can be cancelled: the package back whole, the
# window open for another try. A copy over within a quarter second shows no dialog.
. "$(dirname "$0")/lib.sh"

package_across
fallocate -l 4G "$WD/_0/large.bin" || fail "no room for a large package on /dev/shm"
before=$(package_snapshot)

# progress_shown: the progress dialog's bar as it is now: the filled width in pixels, and
# the percentage it reads.
progress_shown() {
  import -window "$PROGRESS" "$T/progress.png"
  FILLED=$(convert "$T/progress.png" -crop 266x1+17+51 +repage -fill black +opaque yellow \
    -format '%[fx:mean.r*w]' info: | cut -d. -f1)
  PERCENT=$(convert "$T/progress.png" -crop 100x18+100+42 +repage -colorspace gray -resize 400% png:- |
    tesseract - - --psm 7 2>/dev/null | tr -cd '0-9%')
}

progress_moved() {
  progress_shown
  [ "$FILLED" -gt "$first" ] && [ "${PERCENT%\%}" -gt "${first_percent%\%}" ] 2>/dev/null
}

start_installer SHELL=/bin/bash
choose_home disk/inst
click_accept
click_install
dialog_says "Start VORTILAN installation?"
yes_at=$(date +%s%N)
xdotool key Return
PROGRESS=$(find_window '^Installing VORTILAN$') || fail "no progress dialog appeared"
after_ms=$((($(date +%s%N) - yes_at) / 1000000))
# On a slow machine looking takes longer than copying: the installer is held (SIGSTOP)
# while the harness looks, and let go (SIGCONT) wherever the copy must move on.
hold() { kill -STOP "$PID"; }
let_go() { kill -CONT "$PID"; }
hold
ready "$PROGRESS" || fail "the progress dialog was not drawn"
import -window "$PROGRESS" "$T/dialog.png"
SEEN=$(convert "$T/dialog.png" -resize 200% png:- | tesseract - - 2>/dev/null)
dialog_also_says "Installing VORTILAN ..."
SEEN=$(convert "$T/dialog.png" -crop 75x19+205+78 +repage -resize 400% png:- | tesseract - - --psm 7 2>/dev/null)
dialog_also_says "Cancel"
progress_shown
first=$FILLED first_percent=$PERCENT
let_go
wait_until progress_moved || fail "the progress bar did not move on (it stays at $first pixels)"
hold
[[ $first_percent =~ ^[0-9]+%$ && $PERCENT =~ ^[0-9]+%$ ]] ||
  fail "the bar shows no percentage (read \"$first_percent\", then \"$PERCENT\")"
[ "${PERCENT%\%}" -gt "${first_percent%\%}" ] || fail "the percentage went from $first_percent to $PERCENT"
pass "the progress dialog came $after_ms ms after Yes; its bar moved from $first_percent to $PERCENT"

# Covered and uncovered during the copy, the installer window is drawn again.
xdotool windowunmap --sync "$WIN"
xdotool windowmap --sync "$WIN"
let_go
wait_until drawn "$WIN" || fail "the installer window was not drawn again during the copy"
hold
pass "the installer window is redrawn during the copy"

# The installer window's close button does not end the installer while it copies.
wmctrl -i -c "$WIN"
let_go
for_a_moment not not_viewable "$PROGRESS" || fail "closing the installer window ended the copy"
hold
still_running
pass "the installer window's close button is ignored during the copy"

# Cancel half way: no alert, the package whole, no payload in the home, the window open.
progress_shown
[ "${PERCENT%\%}" -lt 90 ] 2>/dev/null || fail "the copy is too far on to test Cancel ($PERCENT)"
click_at "$PROGRESS" 242 87
let_go
wait_gone "$PROGRESS" || fail "Cancel did not close the progress dialog"
no_dialog
still_running
[ "$before" = "$(package_snapshot)" ] || fail "the package is not whole after Cancel"
no_payload_in "$T/disk/inst"
grep -qF "put back: removed the copy $WD/disk/inst/system; removed $WD/disk/inst" "$T/stderr" ||
  fail "standard error does not say what was put back"
pass "Cancel half way: the package whole, the home empty, the window open"

# Once more, to the end: the dialog closes by itself and the installation completes.
rm "$WD/_0/large.bin"
fallocate -l 1G "$WD/_0/large.bin"
install_and_confirm_early
PROGRESS=$(find_window '^Installing VORTILAN$') || fail "no progress dialog the second time"
wait_gone "$PROGRESS" || fail "the progress dialog did not close when the copy ended"
completes "$WD/disk/inst"
cmp -s /dev/null <(tr -d '\0' <"$T/disk/inst/system/large.bin") || fail "the large file is not whole"
rm "$T/disk/inst/system/large.bin"
layout_built "$WD/disk/inst"
pass "a second installation after Cancel completes"

# The demo package copied across: over in far less than a quarter second, no dialog at all.
restage
start_installer SHELL=/bin/bash
choose_home disk/small
click_accept
watch_for_window '^Installing VORTILAN$'
install_and_confirm_early
completes "$WD/disk/small"
[ ! -s "$T/seen" ] || fail "a progress dialog was shown for a copy of a moment"
pass "a small copy shows no progress dialog"
