#!/usr/bin/env bash
# Runs a command with its own X server (Xvfb) and window manager (openbox) on a free
# display, and stops both afterwards whatever the command's outcome.
# XVFB_SCREEN, when set, is the screen the X server has (WIDTHxHEIGHTxDEPTH; 1024x768x24).
#   scripts/with-x.sh COMMAND [ARG...]
set -u

wm=
xvfb=
cleanup() {
  [ -n "$wm" ] && kill "$wm" 2>/dev/null
  [ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null
  wait 2>/dev/null
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# A display of our own: the first free number, from a start that differs from run to run,
# whose lock file the Xvfb started for it holds, so that runs started at the same moment
# (the tests run side by side) never share one: the loser of a race for a number finds the
# lock taken, ends, and the next number is tried. Limits of a minute: a loaded machine
# starts it slowly.
ours() { [ "$(tr -d ' \n' 2>/dev/null <"/tmp/.X$1-lock")" = "$xvfb" ] && xdpyinfo -display ":$1" >/dev/null 2>&1; }
first=$((50 + $$ % 400))
for n in $(seq "$first" 499) $(seq 50 $((first - 1))); do
  [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ] && continue
  Xvfb ":$n" -screen 0 "${XVFB_SCREEN:-1024x768x24}" -nolisten tcp >/dev/null 2>&1 &
  xvfb=$!
  for _ in $(seq 600); do
    ours "$n" && break
    kill -0 "$xvfb" 2>/dev/null || break
    sleep 0.1
  done
  ours "$n" && break
  kill "$xvfb" 2>/dev/null
  xvfb=
done
[ -n "$xvfb" ] || { echo "with-x: no X server could be started" >&2; exit 1; }
export DISPLAY=":$n"

# The window manager is up when it has announced itself on the root window. Should it end
# before that, it is started again.
wm_log=$(mktemp)
wm_up() { xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'; }
for _ in $(seq 600); do
  if [ -z "$wm" ] || ! kill -0 "$wm" 2>/dev/null; then
    openbox --config-file /dev/null >>"$wm_log" 2>&1 &
    wm=$!
  fi
  wm_up && break
  sleep 0.1
done
wm_up || {
  echo "with-x: openbox did not start on $DISPLAY:" >&2
  cat "$wm_log" >&2
  exit 1
}
rm -f "$wm_log"
"$@"
