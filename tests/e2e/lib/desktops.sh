# The desktops, sourced by lib.sh: a nested Wayland compositor (mutter, kwin, sway) with
# the installer on its XWayland, and the display lost as at a logout or a crash.

# on_wayland mutter|kwin|sway [SCALE]: from now on the test's X server holds a Wayland compositor,
# nested in it (drawing its output into one window there and taking its keyboard and
# mouse), and the installer runs on that compositor's XWayland: windows and the clipboard
# are looked at there (DISPLAY), input goes in through the test's X server as a person's
# would, paced. Each compositor has a runtime directory of the test's own and takes the
# lowest free display numbers for its XWayland.
OUTER_DISPLAY=$DISPLAY # the test's own X server
on_wayland() {
  local outer=$DISPLAY window
  mkdir -m 700 "$T/run"
  export XDG_RUNTIME_DIR=$T/run
  "start_$1" "${@:2}"
  # Its start is over once its XWayland answers as its own and it manages windows there: a
  # start that is slow under load is waited for, and a display lost later is a loss.
  wait_until compositor_up || fail "$1's XWayland on $DISPLAY does not answer as its own, with its window manager"
  # No key repeats: on a loaded machine a key's release may come late, and a key held longer
  # than the repeat delay would be typed again. XWayland repeats on its own (sway's is off
  # in its configuration), and so does the test's X server, for the compositor's window.
  xset r off && DISPLAY=$outer xset r off || fail "key repeat cannot be turned off"
  # Where its output lies on the test's X server, whose window manager frames it.
  window=$(DISPLAY=$outer wait_until named_window "$COMPOSITOR_WINDOW") ||
    fail "$1's window did not appear"
  DISPLAY=$outer window_origin "$window"
  INPUT_DISPLAY=$outer INPUT_X=$OX INPUT_Y=$OY
  KEY_PACE=100
  CLICK_PACE=(0.15 0.5)
  POINTER_SLACK=1
}

# compositor_up: the display answers, its lock file names the compositor (the display is
# not one of another test's beside it, whose numbers come from the same pool), and the
# compositor has announced itself as the window manager on its root window.
compositor_up() {
  [ "$(tr -d ' \n\0' 2>/dev/null <"/tmp/.X${DISPLAY#:}-lock")" = "$COMPOSITOR" ] &&
    xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'
}
# compositor_said: for a failure on a compositor, whether it still runs and still holds its
# display, and the end of its log, which tell a lost display from a failure of the test.
compositor_said() {
  if ! kill -0 "$COMPOSITOR" 2>/dev/null; then
    echo "--- the compositor has ended; the end of its log:"
  elif ! compositor_up; then
    echo "--- the compositor runs, but its display $DISPLAY no longer answers as its own; the end of its log:"
  else
    echo "--- the compositor runs, with its display $DISPLAY; the end of its log:"
  fi
  tail -n 15 "$T/compositor.log"
}

# start_mutter: GNOME's compositor, as root; its XWayland wants the authority file it writes.
start_mutter() {
  dbus-run-session -- mutter --nested --wayland >"$T/compositor.log" 2>&1 &
  COMPOSITOR=$!
  wait_until grep -q 'Using public X11 display' "$T/compositor.log" ||
    fail "mutter did not start: $(cat "$T/compositor.log")"
  # Its process, below the session bus's, is the one to end: the session then ends too.
  COMPOSITOR=$(pgrep -P "$COMPOSITOR" -x mutter) || fail "mutter is not running"
  DISPLAY=$(sed -n 's/.*Using public X11 display \(:[0-9]*\).*/\1/p' "$T/compositor.log")
  wait_until ls "$T/run"/.mutter-Xwaylandauth.* >/dev/null 2>&1 || fail "mutter wrote no authority file"
  export XAUTHORITY
  XAUTHORITY=$(ls "$T/run"/.mutter-Xwaylandauth.*)
  COMPOSITOR_WINDOW=mutter
}

# start_kwin [SCALE]: KDE's compositor, as root. kwin_wayland carries a file capability
# (cap_sys_resource) that a container's bounding set may lack, which fails its exec; a copy
# carries none. The first program it starts on its XWayland tells the display. With SCALE,
# its output is scaled by SCALE, and X11 programs are left to scale themselves, as Plasma
# leaves them by default (its setting in kwinrc): the X11 display has the output's pixels.
start_kwin() {
  local scale=${1:-1}
  cp /usr/bin/kwin_wayland "$T/kwin_wayland"
  printf '#!/bin/sh\nprintf %%s "$DISPLAY" >"$XDG_RUNTIME_DIR/display"\n' >"$T/tell-display"
  chmod 755 "$T/tell-display"
  mkdir -p "$T/config"
  printf '[Xwayland]\nScale=%s\n' "$scale" >"$T/config/kwinrc"
  XDG_CONFIG_HOME=$T/config dbus-run-session -- "$T/kwin_wayland" --x11-display "$DISPLAY" \
    --xwayland --scale "$scale" --socket "wayland-vortilan-$$" "$T/tell-display" >"$T/compositor.log" 2>&1 &
  COMPOSITOR=$!
  wait_until test -s "$T/run/display" || fail "kwin_wayland did not start: $(cat "$T/compositor.log")"
  COMPOSITOR=$(pgrep -P "$COMPOSITOR" -x kwin_wayland) || fail "kwin_wayland is not running"
  DISPLAY=$(cat "$T/run/display")
  COMPOSITOR_WINDOW="KDE Wayland Compositor (wayland-vortilan-$$) - Press right control key to grab input"
}

# start_sway: sway, as the user nobody (it refuses root), and so the installer too; its
# XWayland is told to let the harness in.
start_sway() {
  run_as_nobody
  chown nobody:nogroup "$T/run"
  echo 'input type:keyboard repeat_rate 0' >"$T/sway.config"
  WLR_BACKENDS=x11 "${RUN_AS[@]}" sway -c "$T/sway.config" >"$T/compositor.log" 2>&1 &
  COMPOSITOR=$!
  export SWAYSOCK=
  wait_until sway_answers || fail "sway did not start: $(cat "$T/compositor.log")"
  # sway starts its XWayland when the first X client comes, on the display it tells them.
  swaymsg -q exec 'printf %s "$DISPLAY" >"$XDG_RUNTIME_DIR/display"' &&
    wait_until test -s "$T/run/display" || fail "sway does not tell its X display"
  DISPLAY=$(cat "$T/run/display")
  wait_until "${RUN_AS[@]}" xhost +si:localuser:root >/dev/null 2>&1 ||
    fail "sway's XWayland does not let the harness in"
  COMPOSITOR_WINDOW='wlroots - X11-1'
}
sway_answers() {
  SWAYSOCK=$(ls "$T/run"/sway-ipc.*.sock 2>/dev/null | head -n 1)
  [ -n "$SWAYSOCK" ] && swaymsg -t get_version >/dev/null 2>&1
}

# named_window NAME: prints the id of the viewable window named NAME, as the window tree
# shows it (the compositors name their window in _NET_WM_NAME alone, which xdotool's search
# did not find).
named_window() {
  local id
  id=$(xwininfo -root -tree | awk -v n=" \"$1\": " 'index($0, n) { print $1; exit }')
  [ -n "$id" ] && ! not_viewable "$id" && echo "$id"
}

# lose_display: the display the installer is on goes away, as at a logout or a crash of the
# desktop: the test's own X server ends (from then on the test looks at the disk alone), or,
# on a nested compositor (mutter, kwin), the compositor is killed as a crash would end it,
# and its XWayland ends with it (the test then goes on on its own X server). Waits until the
# display no longer answers.
lose_display() {
  local server
  server=$(tr -d ' \n' <"/tmp/.X${DISPLAY#:}-lock") || fail "no lock file names the X server of $DISPLAY"
  if [ -n "$COMPOSITOR" ]; then
    kill -KILL "$COMPOSITOR"
    COMPOSITOR=
    wait_until not kill -0 "$server" 2>/dev/null || fail "XWayland outlived its compositor"
    stale_displays_gone "$server"
  else
    kill "$server" || fail "the test's X server cannot be ended"
  fi
  wait_until not xdpyinfo >/dev/null 2>&1 || fail "the display $DISPLAY still answers"
  [ "$DISPLAY" = "$OUTER_DISPLAY" ] && return
  # The compositor gone, the test goes on on its own X server, as before on_wayland.
  DISPLAY=$OUTER_DISPLAY INPUT_DISPLAY=$OUTER_DISPLAY INPUT_X=0 INPUT_Y=0
  KEY_PACE=12 CLICK_PACE=() POINTER_SLACK=0
  unset XAUTHORITY
}
# stale_displays_gone PID: the lock files and sockets of the displays that the ended X
# server PID held (an XWayland that a crash of its compositor left no time to remove them).
# Only a display that no longer answers: a suite beside this one, in a PID namespace of its
# own, may have an X server of the same number running.
stale_displays_gone() {
  local lock n
  for lock in /tmp/.X*-lock; do
    [ "$(tr -d ' \n\0' <"$lock" 2>/dev/null)" = "$1" ] || continue
    n=${lock#/tmp/.X}
    n=${n%-lock}
    xdpyinfo -display ":$n" >/dev/null 2>&1 && continue
    rm -f "$lock" "/tmp/.X11-unix/X$n"
  done
}
