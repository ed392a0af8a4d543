#!/usr/bin/env bash
# Homes whose paths hold characters a shell reads specially go through the chooser, the
# installation and the launcher as one path; a path with a line break is refused untouched.
. "$(dirname "$0")/lib.sh"

odd=$'odd dir \'q\' "dq" `b` \\ ! * ? [x] ; & | < > ( ) # = \t tab \xc3\xbcber'
use_working_dir "$odd"
for shell in /bin/bash /bin/tcsh; do
  restage
  name="v home! ${shell#/bin/}"
  install_through_window "$name" SHELL=$shell
  completes "$WD/$name" "$name/v &"
  layout_built "$WD/$name"
  launcher_runs "$WD/$name"
  pass "home with odd characters for $shell"
done

use_working_dir $'line\nbreak'
before=$(snapshot "$T/$(printf 'line\nbreak')")
start_installer SHELL=/bin/bash
choose_home "inst"
click_accept
click_install
dialog_says $'Please choose another installation HOME!\n\nIts path must not hold a line break.'
answer Return
no_dialog
still_running
[ "$before" = "$(snapshot "$WD")" ] || fail "the disk changed"
pass "a home with a line break is refused"
