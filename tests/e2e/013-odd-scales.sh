#!/usr/bin/env bash
# What the desktop says of its scale, when it is no positive number or too large, or said
# only by GDK_SCALE: the window opens, at a scale of 1 or the largest at which every window
# of the installer fits the screen (here 1024 x 768: 2), and so does the file chooser.
# cases: dpi-abc dpi-0 dpi--5 dpi-1e9 dpi-empty gdk-2 gdk-abc gdk-1e9
. "$(dirname "$0")/lib.sh"

env=(SHELL=/bin/bash)
value=${1#*-}
case $1 in
dpi-*)
  [ "$value" = empty ] && value=
  echo "Xft.dpi: $value" | xrdb -merge || fail "the harness cannot set Xft.dpi"
  ;;
gdk-*) env+=(GDK_SCALE="$value") ;;
esac
case $value in
1e9 | 2) SCALE=200 ;;
*) SCALE=100 ;;
esac

start_installer "${env[@]}"
size_near "$WIN" 320 180 "the installer window"
open_chooser
size_near "$CHOOSER" 490 380 "the file chooser"
close_chooser 443 357 Cancel
still_running
pass "said \"$value\": the window and the chooser at a scale of $SCALE %"
