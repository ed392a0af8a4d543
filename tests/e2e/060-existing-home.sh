#!/usr/bin/env bash
# Nothing is deleted that the user was not told about, nor anything that holds the package:
# a home inside a payload directory is refused, an existing file chosen as the home is only
# replaced after an explicit Yes, and a missing package is found before anything changes.
. "$(dirname "$0")/lib.sh"

before=$(snapshot "$WD")
unchanged() { [ "$before" = "$(snapshot "$WD")" ] || fail "the disk changed: $1"; }

start_installer SHELL=/bin/bash
choose_home _0/inst
click_accept
click_install
dialog_says "Please choose another installation HOME!  Installing into $WD/_0/inst would delete your own files or the VORTILAN package."
answer Return
no_dialog
unchanged "home inside _0"
pass "a home inside _0 is refused"

echo "the user's own notes" >"$WD/notes.txt"
before=$(snapshot "$WD")
wmctrl -i -c "$WIN"
wait_exit >/dev/null
start_installer SHELL=/bin/bash # its chooser starts in the working directory again
click_accept
choose_home notes.txt
question="$WD/notes.txt already exists.  The installation will delete it with everything in it.  Delete it and install VORTILAN?"
for how in No Escape Return; do
  install_and_confirm
  dialog_says "$question"
  [ "$(dialog_icon)" = V ] || fail "the second question shows no V"
  case $how in
  No) click_no; wait_gone "$DLG" || fail "No did not close the question" ;;
  Escape) answer Escape ;;
  Return) answer_or_dismiss Return ;;
  esac
  no_dialog
  still_running
  unchanged "second question answered by $how"
  pass "an existing file as home, answered by $how: it survives"
done

mv "$WD/_1" "$T/_1.aside"
click_install
dialog_says $'Installation failed!\n\nThe VORTILAN package (_0, _1, _2) is missing from the working directory.'
answer Return
no_dialog
[ "$(cat "$WD/notes.txt")" = "the user's own notes" ] || fail "the chosen file did not survive"
pass "_1 missing: refused before the question, the chosen file survives"
mv "$T/_1.aside" "$WD/_1"

install_and_confirm
dialog_says "$question"
click_yes
completes "$WD/notes.txt"
layout_built "$WD/notes.txt"
launcher_runs "$WD/notes.txt"
pass "an existing file as home, answered Yes: installed in its place"
