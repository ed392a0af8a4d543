#!/usr/bin/env bash
# A home path too long to hold the installation is refused, never cut short: from the
# chooser when it does not fit the installer's 4095 characters (the home is then cleared),
# and at Install when home/update/vortilan would not fit.
. "$(dirname "$0")/lib.sh"

before=$(snapshot "$WD")
long_name() { printf 'a%.0s' $(seq "$1"); }

start_installer SHELL=/bin/bash
click_accept
open_chooser
type_in_chooser "$(long_name 4200)" 1
chooser_ok
dialog_says "The installation HOME path is too long!"
answer Return
wait_gone "$CHOOSER" || fail "the chooser stayed open"
field_blank || fail "the output field is not cleared"
click_install
dialog_says "Please set the installation HOME!"
answer Return
pass "a chooser result longer than 4095 characters is refused and clears the home"

# 4085 characters fit, but not with /update/vortilan after them.
open_chooser
type_in_chooser "$(long_name $((4085 - ${#WD} - 1)))" 1
close_chooser 367 357 OK
field_blank && fail "the output field does not show the home"
click_install
dialog_says "The installation HOME path is too long!"
answer Return
no_dialog
still_running
[ "$before" = "$(snapshot "$WD")" ] || fail "the disk changed"
pass "a home too long for its layout is refused at Install, nothing changed"
