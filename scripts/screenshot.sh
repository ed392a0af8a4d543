#!/usr/bin/env bash
# Takes the README's pictures from a real run on a private X server: the installer window
# with the demo package, a home chosen in the file chooser and the terms accepted
# (docs/window.png), the same at 1× beside 2×, the display saying 192 dpi
# (docs/window-2x.png), and the progress dialog during a long copy of a package of 2 GiB from
# /dev/shm to the disk, a few seconds in (docs/progress.png).
#   scripts/screenshot.sh [BUILD]
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$top/build}" && pwd)
export INSTALLER=$build/vortilan-installer TOP=$top
exec "$top/scripts/with-x.sh" bash -c '
  . "$TOP/tests/e2e/lib.sh"
  start_installer SHELL=/bin/bash
  choose_home vortilan
  click_accept
  xdotool mousemove 0 0
  sleep 0.5
  import -window "$WIN" "$TOP/docs/window.png"
  echo "wrote docs/window.png"
  wmctrl -i -c "$WIN"
  wait_exit >/dev/null

  desktop_dpi 192
  start_installer SHELL=/bin/bash
  choose_home vortilan
  click_accept
  xdotool mousemove 0 0
  sleep 0.5
  import -window "$WIN" "$T/window-2x.png"
  convert "$TOP/docs/window.png" -size 24x1 xc:white "$T/window-2x.png" -background white \
    -gravity south +append "$TOP/docs/window-2x.png"
  echo "wrote docs/window-2x.png"
  wmctrl -i -c "$WIN"
  wait_exit >/dev/null
  desktop_dpi 96

  package_across
  fallocate -l 2G "$WD/_0/large.bin" || fail "no room for a package of 2 GiB on /dev/shm"
  start_installer SHELL=/bin/bash
  choose_home disk/vortilan
  click_accept
  install_and_confirm_early
  copied=$T/disk/vortilan/system/large.bin
  progress_comes "$copied" $((2 << 30))
  let_time_pass 1
  stepping copy_step "$copied" $((2 << 30)) 64
  step_until time_left_shown || fail "the progress dialog shows no time left"
  step_until progress_drawn
  xdotool mousemove 0 0
  import -window "$PROGRESS" "$TOP/docs/progress.png"
  echo "wrote docs/progress.png"
'
