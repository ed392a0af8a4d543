#!/usr/bin/env bash
# Stages a fresh demo package in BUILD/demo (the installer beside _0, _1, _2) and starts
# the installer there.   scripts/run-demo.sh BUILD
set -eu
build=${1:-build}
if [ -z "${DISPLAY:-}" ]; then
  echo "make run needs an X display, and DISPLAY is not set." >&2
  echo "Run it inside an X session, or start one first, e.g.:" >&2
  echo "  Xvfb :9 & openbox --display :9 &  DISPLAY=:9 make run" >&2
  exit 1
fi
"$(dirname "$0")/stage-demo.sh" "$build/demo"
cp "$build/vortilan-installer" "$build/demo/vortilan-installer"
cd "$build/demo"
exec ./vortilan-installer
