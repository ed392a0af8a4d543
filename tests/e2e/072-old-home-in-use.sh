#!/usr/bin/env bash
# A program running from the installation to be replaced is never replaced under it: its
# working directory there, a file of the home it keeps open (a log it writes), or its program
# installed there. Install names the home and tells the user to close it, standard error
# names the program, and the old home is left whole; a program started while the question is
# up is caught at Yes the same way. Once it has ended, Install replaces the home.
# cases: working-directory open-file program started-at-question
. "$(dirname "$0")/lib.sh"
case=$1

refusal="Installation stopped!  VORTILAN is still running from $WD/inst: close it, then press Install again."
sleep_program=$(readlink -f "$(command -v sleep)")

# running_from HOW: starts a program that uses the old home $WD/inst as HOW says, as
# HOLDER, and waits until /proc shows it doing so.
running_from() {
  case $1 in
  working-directory | started-at-question)
    (cd "$WD/inst/public" && exec sleep 600) &
    HOLDER=$!
    wait_until uses exe "$sleep_program" && wait_until uses cwd "$WD/inst/public" ;;
  open-file)
    (cd / && exec sleep 600 3>>"$WD/inst/public/notes") &
    HOLDER=$!
    wait_until uses exe "$sleep_program" && wait_until uses fd/3 "$WD/inst/public/notes" ;;
  program)
    cp "$sleep_program" "$WD/inst/system/sleeper"
    (cd / && exec "$WD/inst/system/sleeper" 600) &
    HOLDER=$!
    wait_until uses exe "$WD/inst/system/sleeper" ;;
  esac || fail "the program using the old home did not start"
}
# uses LINK PATH: the /proc link LINK of HOLDER leads to PATH.
uses() { [ "$(readlink "/proc/$HOLDER/$1")" = "$2" ]; }
# program_ends: HOLDER is ended, as the user closes the program.
program_ends() {
  kill "$HOLDER"
  wait "$HOLDER" 2>/dev/null
  HOLDER=
}

install_through_window inst SHELL=/bin/bash
completes "$WD/inst"
echo "what the program wrote" >"$WD/inst/public/notes"
[ "$case" = started-at-question ] || running_from "$case"
old=$(snapshot "$WD/inst")
restage
package=$(package_snapshot)

if [ "$case" = started-at-question ]; then
  # Install finds nothing running; the program starts while the question is up.
  reinstall_asked inst
  running_from "$case"
  old=$(snapshot "$WD/inst")
  click_yes
else
  start_installer SHELL=/bin/bash
  choose_home_by_return inst
  click_accept
  click_install
fi
dialog_says "$refusal"
answer Return
no_dialog
still_running
[ "$old" = "$(snapshot "$WD/inst")" ] || fail "the old home changed"
[ "$package" = "$(package_snapshot)" ] || fail "the package changed"
nothing_beside "$WD/inst"
case $case in
working-directory | started-at-question) what="its working directory $WD/inst/public" name=sleep ;;
open-file) what="the open file $WD/inst/public/notes" name=sleep ;;
program) what="its program $WD/inst/system/sleeper" name=sleeper ;;
esac
program="$name (process $HOLDER) is running from $WD/inst: $what"
if [ "$case" = started-at-question ]; then
  said=${refusal#*  }
  grep -qxF "vortilan-installer: ${said%.} ($program); nothing was changed" "$T/stderr"
else
  grep -qxF "vortilan-installer: $program" "$T/stderr"
fi || fail "standard error does not name the program: $(cat "$T/stderr")"
pass "$case: refused, the program named, the old home and the package whole"

program_ends
click_install
dialog_says "Start VORTILAN installation?"
answer Return
dialog_says "$WD/inst already exists.  The installation will delete it with everything in it.  Delete it and install VORTILAN?"
click_yes
completes "$WD/inst"
layout_built "$WD/inst"
launcher_runs "$WD/inst"
nothing_beside "$WD/inst"
pass "$case: the program closed, Install again replaces the old home"
