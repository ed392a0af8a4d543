# The installer's window and the X server, sourced by lib.sh: windows found, drawn and
# focused, screenshots, keys and clicks as a person's, the window's widgets.

# find_window TITLE [SEEN...]: waits for a viewable window whose title matches TITLE, but
# for the windows SEEN, and prints its id.
find_window() { wait_until viewable_window "$@"; }

# viewable_window TITLE [SEEN...]: prints the id of a viewable window whose title matches
# TITLE, but for the windows SEEN; false when there is none. A search that ends with an
# error, as it does when a window it looks at goes away meanwhile (the installer's dialogs
# come and go), finds none this time.
viewable_window() {
  local ids id seen
  ids=$(xdotool search --onlyvisible --name "$1" 2>/dev/null)
  shift
  for id in $ids; do
    for seen in "$@"; do [ "$id" = "$seen" ] && continue 2; done
    echo "$id"
    return 0
  done
  return 1
}

# capture ID FILE: a screenshot of window ID into FILE; false, not stuck, when the window
# goes away meanwhile (import then waits for it for ever).
capture() { timeout 10 import -window "$@"; }

# drawn ID: window ID shows more than a few colours, so it has been drawn (a window is
# mapped before its first redraw, later still under the sanitizers).
drawn() { [ "$(capture "$1" -format '%k' info: 2>/dev/null)" -gt 8 ] 2>/dev/null; }

# focused ID: window ID is the active window and has the keyboard focus.
focused() {
  [ "$(xdotool getactivewindow 2>/dev/null)" = "$1" ] && [ "$(xdotool getwindowfocus 2>/dev/null)" = "$1" ]
}

# ready ID: waits until window ID is drawn and has the keyboard focus.
ready() { wait_until drawn "$1" && wait_until focused "$1"; }

# window_origin ID: sets OX, OY to the window's absolute upper-left corner.
window_origin() {
  OX=$(xwininfo -id "$1" | awk '/Absolute upper-left X/ {print $4}')
  OY=$(xwininfo -id "$1" | awk '/Absolute upper-left Y/ {print $4}')
}

# The installer draws its windows at the scale the desktop asks for: SCALE per cent (set by
# a test that sets the display's Xft.dpi). The helpers take places in a window, and the
# parts of a screenshot they look at, as laid out at a scale of 1, and find them at SCALE.
SCALE=100
# at_scale N: the length or place N (at a scale of 1) at SCALE, to the nearest pixel.
at_scale() { echo $((($1 * SCALE * 2 + 100) / 200)); }
# desktop_dpi DPI: from now on the display says DPI dots per inch (its Xft.dpi resource), as a
# desktop scaled to DPI / 96 says it, and SCALE follows (DPI a multiple of 24).
desktop_dpi() {
  echo "Xft.dpi: $1" | xrdb -merge || fail "the harness cannot set Xft.dpi on $DISPLAY"
  SCALE=$(($1 * 100 / 96))
}
# size_near ID W H WHAT: window ID is W x H (at a scale of 1) at SCALE, within 4 pixels.
size_near() {
  local info w h
  info=$(xwininfo -id "$1")
  w=$(awk '/Width:/ {print $2}' <<<"$info") h=$(awk '/Height:/ {print $2}' <<<"$info")
  [ $((w - $(at_scale "$2"))) -le 4 ] && [ $(($(at_scale "$2") - w)) -le 4 ] &&
    [ $((h - $(at_scale "$3"))) -le 4 ] && [ $(($(at_scale "$3") - h)) -le 4 ] ||
    fail "$4 is $w x $h, not $(at_scale "$2") x $(at_scale "$3")"
}
# part W H X Y: the part W x H at X, Y of a window (at a scale of 1) at SCALE, as ImageMagick's
# -crop takes it.
part() {
  local x y
  x=$(at_scale "$3") y=$(at_scale "$4")
  echo "$(($(at_scale $(($3 + $1))) - x))x$(($(at_scale $(($4 + $2))) - y))+$x+$y"
}

# Keys, typed text and the mouse go in through INPUT_DISPLAY, the test's own X server, at
# INPUT_X, INPUT_Y from where windows are on DISPLAY: that is where a person's keyboard and
# mouse are. Without a nested compositor both are the same server. A nested compositor takes
# its input as a person's, paced (on_wayland sets the pauses): there keys sent back to back
# were partly lost, and a click went through once its press and release were apart.
INPUT_DISPLAY=$DISPLAY
INPUT_X=0
INPUT_Y=0
KEY_PACE=12   # milliseconds between a key's press and its release, and after it
CLICK_PACE=() # seconds while the button is held, and after its release

# input XDOTOOL-COMMAND...: an input command of xdotool (key, type, mousemove, ...).
input() { DISPLAY=$INPUT_DISPLAY xdotool "$@"; }

# keys [--repeat N] KEY...: presses and releases each KEY in turn (N times).
keys() { input key --delay "$KEY_PACE" "$@"; }

# click_at ID X Y: a press and release at X, Y inside window ID, once the pointer is there
# (a press sent sooner may reach the window before the pointer does). The X server hands
# the window its events in order, so what a click sets off is seen by the next event; the
# caller waits for what the click does. Under a nested compositor the pointer is looked for
# where the installer is, and the press and the release are paced.
# X and Y are places in the window as laid out at a scale of 1 (see SCALE).
click_at() { click_at_pixel "$1" "$(at_scale "$2")" "$(at_scale "$3")"; }
# click_at_pixel ID X Y: as click_at, X and Y in the window's pixels as it is drawn.
click_at_pixel() {
  POINTER_MOVED=
  wait_until pointer_placed "$@" || fail "the pointer did not reach $((OX + $2)), $((OY + $3))"
  if [ ${#CLICK_PACE[@]} = 0 ]; then
    input mousedown 1 mouseup 1
    return
  fi
  input mousedown 1
  sleep "${CLICK_PACE[0]}"
  input mouseup 1
  sleep "${CLICK_PACE[1]}"
}
# pointer_placed ID X Y: the pointer is at X, Y inside window ID, where the window lies now;
# when it is not, it is moved there through INPUT_DISPLAY, and when a move was made already
# (POINTER_MOVED), from the corner of that screen, outside the windows of the installer and
# of a nested compositor, so that it enters them afresh. Under a nested compositor on a
# loaded machine a move can be lost: the XWayland's pointer stays where it was, whatever
# moves follow inside the compositor's window, until the pointer leaves that window and
# comes back. So it is moved again at each look until it is seen there.
pointer_placed() {
  window_origin "$1"
  local x=$((OX + $2)) y=$((OY + $3)) from=()
  pointer_at "$x" "$y" && return
  [ -n "${POINTER_MOVED:-}" ] && from=(mousemove 0 0)
  POINTER_MOVED=yes
  input "${from[@]}" mousemove $((INPUT_X + x)) $((INPUT_Y + y))
  pointer_at "$x" "$y"
}
# pointer_at X Y: the pointer is at X, Y on the screen, or within POINTER_SLACK pixels of it
# (sway puts it a pixel off at times, rounding where it maps its window onto its output).
POINTER_SLACK=0
pointer_at() {
  local X Y SCREEN WINDOW
  eval "$(xdotool getmouselocation --shell 2>/dev/null)"
  [ -n "${X:-}" ] && [ $(((X - $1) * (X - $1))) -le $((POINTER_SLACK * POINTER_SLACK)) ] &&
    [ $(((Y - $2) * (Y - $2))) -le $((POINTER_SLACK * POINTER_SLACK)) ]
}

# The installer's widgets, by their place in the window.
click_home() { click_at "$WIN" 50 37; }
click_accept() { click_at "$WIN" 37 84; }
click_install() { click_at "$WIN" 160 122; }

# accept_terms: ticks the check button and waits until Install is active: its label drawn in
# pure blue.
accept_terms() {
  click_accept
  wait_until install_active || fail "Install did not become active when the terms were accepted"
}
install_active() {
  capture "$WIN" "$T/window.png" &&
    convert "$T/window.png" -crop "$(part 100 25 110 110)" +repage -format %c histogram:info:- | grep -q '#0000FF'
}

# window_type ID: the window type that window ID carries (_NET_WM_WINDOW_TYPE), empty for none.
window_type() { xprop -id "$1" _NET_WM_WINDOW_TYPE | sed -n 's/^.* = //p'; }

# wait_gone ID: waits until window ID is no longer viewable.
wait_gone() { wait_until not_viewable "$1"; }
# A window is not viewable when the server says so, or that there is no such window; when
# the look itself fails (a loaded server), nothing is known, and it counts as viewable.
not_viewable() {
  local info
  info=$(xwininfo -id "$1" 2>&1)
  case $info in
  *IsViewable*) return 1 ;;
  *"Map State:"* | *"Bad Drawable"* | *"Bad Window"* | *BadWindow*) return 0 ;;
  *) return 1 ;;
  esac
}

# field_blank: the output field that shows the home is empty (white inside).
field_blank() {
  capture "$WIN" "$T/window.png"
  [ "$(convert "$T/window.png" -crop "$(part 200 15 100 30)" +repage -format '%[fx:minima.r]' info:)" = 1 ]
}

# watch_for_window TITLE: from now until the test ends, notes in $T/seen when a window whose
# title matches TITLE is viewable (looked for every fiftieth of a second).
watch_for_window() {
  : >"$T/seen"
  (
    while [ ! -s "$OUT/status" ]; do
      xdotool search --onlyvisible --name "$1" >>"$T/seen" 2>/dev/null
      sleep 0.02
    done
  ) &
}
