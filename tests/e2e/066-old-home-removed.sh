#!/usr/bin/env bash
# A reinstall over an old home of many files says "completed" as soon as the new home is
# complete, while the old one is still being removed by the installer's workers: the
# completion message comes and answers, with nothing else drawn meanwhile. Closed while the
# removal still runs, it gives way to the progress dialog, which says what it removes, with
# Cancel greyed (there is nothing left to cancel); once the removal has ended the installer
# ends with status 0, nothing left of the old home. The removal is held at one directory of
# the old home (its workers wait when they open it; the window's thread goes on), so that it
# cannot end before the test lets it, however fast the machine.
. "$(dirname "$0")/lib.sh"

install_through_window inst SHELL=/bin/bash
completes "$WD/inst"
python3 - "$WD/inst/public/many" <<'PY'
import os, sys
for d in range(20):
    path = os.path.join(sys.argv[1], str(d))
    os.makedirs(path)
    for f in range(100):
        os.close(os.open(os.path.join(path, str(f)), os.O_CREAT | os.O_WRONLY, 0o644))
PY
mkdir "$WD/inst/public/hold" && touch "$WD/inst/public/hold/file"

restage
start_installer SHELL=/bin/bash
choose_home_by_return inst
click_accept
install_and_confirm
dialog_says "$WD/inst already exists."
aside=$WD/.inst.vortilan-old-$PID
# The removal counts the old home's entries first (its first look at the held directory),
# then removes them.
hold_workers_at "$WD/inst/public/hold" 1
click_yes
dialog_says "VORTILAN installation has completed.  To launch the program: $WD/inst/v &"
wait_until workers_held || fail "the removal of the old home did not reach the directory held"
[ -d "$aside/public/hold" ] || fail "the old home is not being removed at $aside"
layout_built "$WD/inst"
viewable_window '^Installing VORTILAN$' >/dev/null && fail "a progress dialog is drawn beside the completion message"
# The message answers while the removal runs: covered and uncovered, it is drawn again.
xdotool windowunmap --sync "$DLG"
xdotool windowmap --sync "$DLG"
wait_until drawn "$DLG" || fail "the completion message was not drawn again"
pass "completed while the old home is still being removed, the new home whole"

answer Return
PROGRESS=$(find_window '^Installing VORTILAN$') || fail "no progress dialog once the message was closed"
wait_until progress_drawn || fail "the progress dialog was not drawn"
capture "$PROGRESS" "$T/dialog.png"
SEEN=$(read_text "$T/dialog.png" "" -resize 200%)
dialog_also_says "Removing the old installation ..."
dialog_also_says "entries"
cancel_greyed || fail "Cancel is not greyed"
click_cancel
still_running
! not_viewable "$PROGRESS" || fail "Cancel closed the progress dialog of the removal"
pass "closed during the removal, the message gives way to the progress dialog, Cancel greyed"

let_workers_go
[ "$(wait_exit)" = 0 ] || fail "exit status after the removal"
layout_built "$WD/inst"
nothing_beside "$WD/inst"
[ ! -e "$aside" ] || fail "the old home is left at $aside"
[ ! -s "$T/stderr" ] || fail "standard error says: $(cat "$T/stderr")"
pass "once the removal has ended, the installer ends with status 0, nothing left of the old home"
