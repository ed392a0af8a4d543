#!/usr/bin/env bash
# The roads that end before the disk is touched: no home chosen, a cancelled chooser, No or
# a closed question, and no usable login shell.
. "$(dirname "$0")/lib.sh"

before=$(snapshot "$WD")
unchanged() { [ "$before" = "$(snapshot "$WD")" ] || fail "the disk changed: $1"; }

start_installer SHELL=/bin/bash
click_accept
click_install
dialog_says "Please set the installation HOME!"
answer Return
no_dialog
unchanged "no home"
pass "Install without a home: only the alert"

choose_home inst
field_blank && fail "the output field does not show the chosen home"
cancel_chooser
field_blank || fail "the output field is not cleared by Cancel"
click_install
dialog_says "Please set the installation HOME!"
answer Return
unchanged "cancelled chooser"
pass "a cancelled chooser clears the home"

choose_home inst
for how in "key Escape" "click No" "close it"; do
  click_install
  dialog_says "Start VORTILAN installation?"
  [ "$(dialog_icon)" = V ] || fail "the question shows no V"
  case $how in
  "key Escape") answer Escape ;;
  "click No") click_no; wait_gone "$DLG" || fail "No did not close the question" ;;
  "close it") wmctrl -i -c "$DLG"; wait_gone "$DLG" || fail "the question did not close" ;;
  esac
  no_dialog
  still_running
  unchanged "question answered by $how"
  pass "question answered by $how: nothing changed"
done
wmctrl -i -c "$WIN"
[ "$(wait_exit)" = 0 ] || fail "exit status after closing"

for env in "" "SHELL=sh" "SHELL=ab shell=cs"; do
  start_installer $env
  choose_home inst
  click_accept
  install_and_confirm
  dialog_says $'Installation failed!\n\nPlease install a csh/tcsh/bash shell!'
  answer Return
  still_running
  unchanged "no shell ($env)"
  wmctrl -i -c "$WIN"
  [ "$(wait_exit)" = 0 ] || fail "exit status after closing"
  pass "no usable shell (${env:-none set}): refused, nothing changed"
done
