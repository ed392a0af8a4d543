#!/usr/bin/env bash
# The removal of an old home, once the new one is complete, keeps the windows alive:
# the progress dialog comes up with Cancel greyed (there is nothing left to cancel, and
# pressing it changes nothing), the installer window is redrawn, and the reinstall
# completes with nothing left of the old home.
. "$(dirname "$0")/lib.sh"

install_through_window inst SHELL=/bin/bash
completes "$WD/inst"
# Two hundred directories of small files, which the removal's workers take one by one: the
# installer is let go a few of them at a time while the harness looks.
python3 - "$WD/inst/public/many" <<'PY'
import os, sys
for d in range(200):
    path = os.path.join(sys.argv[1], str(d))
    os.makedirs(path)
    for f in range(100):
        os.close(os.open(os.path.join(path, str(f)), os.O_CREAT | os.O_WRONLY, 0o644))
PY

restage
start_installer SHELL=/bin/bash
choose_home_by_return inst
click_accept
install_and_confirm
dialog_says "$WD/inst already exists."
# Held once the package has moved into the new home, then let go until the removal of the
# old home has begun (a few of its directories gone), and a quarter second later step by
# step until the dialog shows.
hold_when_gone "$WD/_0" click_yes || fail "the package did not move into the home"
aside=$WD/.inst.vortilan-old-$PID
[ -e "$aside/v" ] || fail "the old home was not moved aside to $aside"
stepping removal_step "$aside/public/many" 2
step_until entries_at_most "$aside/public/many" 199 || fail "the removal of the old home did not begin"
let_time_pass 0.3
step_until viewable_window '^Installing VORTILAN$' || fail "no progress dialog during the removal"
PROGRESS=$(viewable_window '^Installing VORTILAN$')
step_until progress_drawn || fail "the progress dialog was not drawn"
[ -x "$WD/inst/v" ] && [ -d "$WD/inst/system" ] || fail "the dialog came before the new home was complete"
capture "$PROGRESS" "$T/progress.png"
grey=$(convert "$T/progress.png" -crop 75x19+205+78 +repage -colorspace gray -format '%[fx:minima.r]' info:)
awk -v g="$grey" 'BEGIN { exit !(g > 0.3) }' || fail "Cancel is not greyed (its darkest pixel is $grey)"
click_at "$PROGRESS" 242 87
pass "the progress dialog shows during the removal, Cancel greyed ($(entries_of "$aside/public/many") of 200 directories left)"

xdotool windowunmap --sync "$WIN"
xdotool windowmap --sync "$WIN"
step_until drawn "$WIN" || fail "the installer window was not drawn again during the removal"
pass "the installer window is redrawn during the removal"
let_go

completes "$WD/inst"
layout_built "$WD/inst"
nothing_beside "$WD/inst"
pass "the reinstall completes, nothing left of the old home"
