#!/usr/bin/env bash
# Runs a command with its own X server (Xvfb) and window manager (openbox) on a free
# display, and stops both afterwards whatever the command's outcome.
#   scripts/with-x.sh COMMAND [ARG...]
set -u

# Xvfb picks a free display itself and tells its number (-displayfd), so that runs started
# at the same moment never share one.
numbers=$(mktemp)
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$numbers" >/dev/null 2>&1 &
xvfb=$!
wm=
cleanup() {
  [ -n "$wm" ] && kill "$wm" 2>/dev/null
  kill "$xvfb" 2>/dev/null
  wait 2>/dev/null
  rm -f "$numbers"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# Limits of a minute: a loaded machine starts them slowly.
for _ in $(seq 600); do
  [ -s "$numbers" ] && break
  sleep 0.1
done
[ -s "$numbers" ] || { echo "with-x: Xvfb did not start" >&2; exit 1; }
export DISPLAY=":$(head -n 1 "$numbers")"
for _ in $(seq 600); do
  xdpyinfo >/dev/null 2>&1 && break
  sleep 0.1
done
xdpyinfo >/dev/null 2>&1 || { echo "with-x: Xvfb did not start on $DISPLAY" >&2; exit 1; }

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
