#!/usr/bin/env bash
# Started with standard output, standard error, both or all three standard streams closed
# (as a launcher or a desktop file may start it), the installer answers as ever: a refusal,
# which it also writes on standard error, shows its alert, and an installation, which writes
# a line on standard output, completes with its message and status 0. Nothing it writes
# reaches the connection to the display, which would otherwise take a closed stream's number.
# cases: stdout stderr stdout-stderr all
. "$(dirname "$0")/lib.sh"

case $1 in
stdout) closed='>&-' ;;
stderr) closed='2>&-' ;;
stdout-stderr) closed='>&- 2>&-' ;;
all) closed='<&- >&- 2>&-' ;;
esac
# The installer started through a shell that closes the streams and then becomes it.
RUN_AS=(bash -c "exec \"\$@\" $closed" closer)

mkdir "$WD/docs"
echo mine >"$WD/docs/notes"
start_installer SHELL=/bin/bash
choose_home_by_return docs
click_accept
click_install
dialog_says "Please choose another installation HOME!  $WD/docs holds files that are not a VORTILAN installation."
answer Return
still_running
choose_path "$WD/inst"
install_and_confirm
completes "$WD/inst"
layout_built "$WD/inst"
[ "$(cat "$WD/docs/notes")" = mine ] || fail "the refused directory changed"
case $1 in
stdout) grep -qF "holds files that are not a VORTILAN installation" "$T/stderr" || fail "standard error lacks the refusal" ;;
stderr) [ -s "$T/stdout" ] || fail "standard output lacks the installation's line" ;;
esac
pass "started with $1 closed: the refusal and the completion shown, status 0"
