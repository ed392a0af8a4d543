#!/usr/bin/env bash
# Names typed as people type them: in a UTF-8 locale a new name with letters beyond ASCII
# becomes a directory with those letters in UTF-8, beside an existing UTF-8 name that keeps
# its bytes, and every dialog shows it as typed; in the C locale the bytes typed are kept.
# And the whole installation done from the keyboard, Return accepting the typed name.
. "$(dirname "$0")/lib.sh"

use_working_dir "Übungen" # an existing directory with a UTF-8 name
name="müller-éßø"

install_through_window "$name" SHELL=/bin/bash LC_ALL=C.UTF-8
completes_shot() { # the completion message, kept as a picture, then closed
  dialog_says "VORTILAN installation has completed.  To launch the program:"
  cp "$T/dialog.png" "$1"
  answer Return
  [ "$(wait_exit)" = 0 ] || fail "exit status after the installation"
}
completes_shot "$T/first.png"
[ -d "$WD/$name" ] || fail "no directory named with the UTF-8 bytes: $(ls "$WD" | od -c | head -3)"
layout_built "$WD/$name"
launcher_runs "$WD/$name"
pass "a name typed in a UTF-8 locale is made in UTF-8, the existing UTF-8 name kept"

# The same letters typed in a UTF-8 locale and in the C locale, in a working directory of
# plain letters: in the C locale the bytes as they come (Latin-1), drawn as they are; the
# completion message must look the same in both.
use_working_dir plain
install_through_window "$name" SHELL=/bin/bash LC_ALL=C.UTF-8
completes_shot "$T/utf8.png"
restage
latin1=$(printf '%s' "$name" | iconv -f UTF-8 -t ISO-8859-1)
install_through_window "$name" SHELL=/bin/bash LC_ALL=C
completes_shot "$T/c.png"
[ -d "$WD/$latin1" ] || fail "in the C locale the typed bytes were not kept: $(ls "$WD" | od -c | head -3)"
layout_built "$WD/$latin1"
[ "$(compare -metric AE "$T/utf8.png" "$T/c.png" null: 2>&1)" = 0 ] ||
  fail "the completion message does not show the UTF-8 name as the letters typed"
pass "in the C locale the bytes are kept; the UTF-8 name is shown as typed"

# The keyboard alone: Space on the focused Home button, the name typed, Return in the
# chooser, Tab to the output field (whose first Tab only ends its selection) and on to the
# check button and Space, Tab to Install and Space, Return for Yes and Return to close the
# completion message.
restage
start_installer SHELL=/bin/bash LC_ALL=C.UTF-8
xdotool key space
CHOOSER=$(find_window '^VORTILAN Installation Home$') || fail "Space on Home opened no chooser"
ready "$CHOOSER" || fail "the file chooser was not drawn and focused"
PRESET=$(chooser_field) || fail "the harness cannot read the file chooser's field"
type_in_chooser "keyboard-ø"
xdotool key Return
wait_gone "$CHOOSER" || fail "Return in the chooser's field did not accept the name"
ready "$WIN" || fail "the installer window did not take the focus back"
xdotool key Tab Tab Tab space Tab space
dialog_says "Start VORTILAN installation?"
answer Return
completes "$WD/keyboard-ø" "v &"
layout_built "$WD/keyboard-ø"
pass "an installation from the keyboard alone, Return accepting the typed name"
