#!/usr/bin/env bash
# The window as the user first meets it: title, size, banner, the "V" of the dialogs, the
# chooser and the dialogs typed as dialogs, the Install button inactive until the terms are
# accepted, and closing it without installing.
. "$(dirname "$0")/lib.sh"

before=$(snapshot "$WD")
start_installer SHELL=/bin/bash

[ "$(xdotool getwindowname "$WIN")" = "VORTILAN  Installation" ] || fail "title"
xwininfo -id "$WIN" | grep -q 'Width: 320' && xwininfo -id "$WIN" | grep -q 'Height: 180' ||
  fail "the window is not 320 x 180"
pass "title and size"

# The banner: grey levels only, from dark letters to the light background, at 71, 152.
capture "$WIN" "$T/window.png"
banner=$(convert "$T/window.png" -crop 178x25+71+152 +repage -format '%[fx:maxima.r==maxima.g && minima.r==minima.b]' info:)
[ "$banner" = 1 ] || fail "the banner is not grey"
levels=$(convert "$T/window.png" -crop 178x25+71+152 +repage -colorspace gray -unique-colors txt:- | grep -c gray)
[ "$levels" -ge 10 ] || fail "the banner shows only $levels grey levels"
pass "banner"

# Install is inactive: a click on it does nothing.
click_install
no_dialog
pass "Install inactive at start"

# The file chooser and the dialogs are dialogs to the window manager; the window is not.
[ -z "$(window_type "$WIN")" ] || fail "the installer window's type is $(window_type "$WIN")"
open_chooser
[ "$(window_type "$CHOOSER")" = _NET_WM_WINDOW_TYPE_DIALOG ] ||
  fail "the file chooser's window type is \"$(window_type "$CHOOSER")\""
close_chooser 443 357 Cancel
pass "the file chooser's window type: dialog"

# Ticked, it works: without a home it only says so, and the dialog shows the letter V.
click_accept
click_install
dialog_says "Please set the installation HOME!"
icon=$(dialog_icon)
[ "$icon" = V ] || fail "the dialog's icon shows \"$icon\", not V"
[ "$(window_type "$DLG")" = _NET_WM_WINDOW_TYPE_DIALOG ] ||
  fail "the alert's window type is \"$(window_type "$DLG")\""
answer Return
no_dialog
pass "Install active after ticking; the alert with its V, a dialog"

# The labels in their colours: Home dark grey (38, 38, 38), the terms a lighter dark grey
# (49, 49, 49), Install, now active, pure blue.
capture "$WIN" "$T/window.png"
for place in "64x25+18+25 #262626 Home" "270x20+50+75 #313131 terms" "100x25+110+110 #0000FF Install"; do
  set -- $place
  convert "$T/window.png" -crop "$1" +repage -format %c histogram:info:- | grep -q "$2" ||
    fail "the $3 label is not drawn in $2"
done
pass "label colours"

# Unticked, it is inactive again.
click_accept
click_install
no_dialog
still_running
pass "Install inactive after unticking"

# Closing the window without installing: status 0, nothing changed.
wmctrl -i -c "$WIN"
[ "$(wait_exit)" = 0 ] || fail "exit status after closing the window"
[ ! -s "$T/stdout" ] || fail "output on standard output"
after=$(snapshot "$WD")
[ "$before" = "$after" ] || fail "closing the window changed files"
pass "closed without installing: status 0, nothing changed"
