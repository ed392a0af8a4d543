#!/usr/bin/env bash
# An existing directory can be chosen as the home, by typing its name (with Return, or with
# a slash and OK) or by picking it in the list, and what it holds decides what happens: an
# installation made before is replaced after the explicit Yes and the launcher works; an
# empty directory is installed into without that question, keeping its mode; a directory of
# other files is refused before anything changes.
. "$(dirname "$0")/lib.sh"

install_through_window inst SHELL=/bin/bash
completes "$WD/inst"
launcher_runs "$WD/inst"
pass "installed into a new name"

question="$WD/inst already exists.  The installation will delete it with everything in it.  Delete it and install VORTILAN?"
for how in Return slash list; do
  restage
  start_installer SHELL=/bin/bash
  case $how in
  Return) choose_home_by_return inst ;;
  slash) choose_home inst/ ;;
  list)
    open_chooser
    pick_in_chooser 4 # ../ _0/ _1/ _2/ inst/
    [ "$(chooser_field)" = "$WD/inst" ] || fail "picking inst/ put \"$(chooser_field)\" in the field"
    close_chooser 367 357 OK ;;
  esac
  click_accept
  install_and_confirm
  dialog_says "$question"
  click_yes
  completes "$WD/inst"
  layout_built "$WD/inst"
  launcher_runs "$WD/inst"
  nothing_beside "$WD/inst"
  pass "the same home chosen again ($how): the second question, Yes, replaced, the launcher works"
done

restage
mkdir -m 750 "$WD/empty"
start_installer SHELL=/bin/bash
choose_home_by_return empty
click_accept
install_and_confirm
completes "$WD/empty"
layout_built "$WD/empty"
[ "$(stat -c %a "$WD/empty")" = 750 ] || fail "the empty directory's mode became $(stat -c %a "$WD/empty")"
pass "an empty directory: installed into without the second question, its mode kept"

restage
mkdir -p "$WD/documents/photos"
echo "Dear reader" >"$WD/documents/letter.txt"
before=$(snapshot "$WD")
start_installer SHELL=/bin/bash
choose_home_by_return documents
click_accept
click_install
dialog_says "Please choose another installation HOME!  $WD/documents holds files that are not a VORTILAN installation."
answer Return
no_dialog
still_running
[ "$before" = "$(snapshot "$WD")" ] || fail "the disk changed"
pass "a directory of other files: refused, nothing touched"
