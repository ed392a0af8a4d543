#!/usr/bin/env bash
# Takes the README's picture of the installer window from a real run: a private X server,
# the demo package, a home chosen in the file chooser and the terms accepted.
#   scripts/screenshot.sh [BUILD]   (writes docs/window.png)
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
'
