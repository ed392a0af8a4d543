# Shared helpers for the end-to-end tests, sourced by each NNN-topic.sh: a working directory
# with the demo package, the installer started in it, clicks on its widgets, the file
# chooser, and what its dialogs say (read from screenshots with OCR).
# The tests need INSTALLER (the binary), TOP (the source tree) and DISPLAY (a running X
# server with a window manager).
set -u
: "${INSTALLER:?}" "${TOP:?}" "${DISPLAY:?}"
# OCR on one core: the tests run side by side, and tesseract would start a thread for every
# core in each of them.
export OMP_THREAD_LIMIT=1

# Digits only in the test's own directory, since OCR reads them back reliably.
T=/tmp/vortilan-e2e-$$
rm -rf "$T" && mkdir "$T" || exit 1
chmod 755 "$T"
WD=$T/wd                 # the working directory the installer starts in
export HOME=$T/home      # the file chooser keeps its settings here
mkdir -p "$WD" "$HOME"
"$TOP/scripts/stage-demo.sh" "$WD"
PID=
WIN=
COMPOSITOR=             # a nested Wayland compositor of the test's own (on_wayland)
UNMOUNT=()              # mounts of the test's own, undone at its end (the last first)
DETACH=()               # loop devices of the test's own, detached at its end, after UNMOUNT
SSHD_PID=               # an sshd of the test's own (start_sshd)
RUN_AS=()               # a command prefix that runs the installer as another user

# All waiting of the suite is here, on something observable and bounded by WAIT_LIMIT
# seconds: generous, since a loaded 2-core machine running the sanitized build is slow, and
# only a failure ever waits that long.
WAIT_LIMIT=60

# wait_until COMMAND...: runs COMMAND until it succeeds, every tenth of a second for the first
# second, then every fifth, and from the third second on every third of a second: a look may
# start a few processes, and a long wait (a copy, a slow start on a loaded machine) would
# otherwise take much of the CPU from what it waits for. False when COMMAND has not
# succeeded within WAIT_LIMIT seconds.
wait_until() {
  local deadline=$((SECONDS + WAIT_LIMIT)) looks=0
  until "$@"; do
    [ $SECONDS -lt $deadline ] || return 1
    case $((looks++ / 10)) in
    0) sleep 0.1 ;;
    1) sleep 0.2 ;;
    *) sleep 0.3 ;;
    esac
  done
}

# for_a_moment COMMAND...: COMMAND succeeds throughout one second (checked every tenth),
# for the checks that something does not happen.
for_a_moment() {
  local i
  for i in $(seq 10); do
    "$@" || return 1
    sleep 0.1
  done
}

# Under the sanitizers their reports go to files of the test's own, checked at the end. The
# suppressions are read from the test's directory too, which an installer run as another
# user may read wherever the source tree lies.
if [ -n "${ASAN_OPTIONS:-}" ]; then
  mkdir -m 1777 "$T/sanitizer"
  cp "$TOP/tests/lsan.supp" "$T/lsan.supp"
  export ASAN_OPTIONS="$ASAN_OPTIONS:log_path=$T/sanitizer/asan"
  export UBSAN_OPTIONS="${UBSAN_OPTIONS:-}:log_path=$T/sanitizer/ubsan"
  export LSAN_OPTIONS="${LSAN_OPTIONS:-}:suppressions=$T/lsan.supp"
fi

cleanup() {
  local status=$?
  [ -n "${HOLDER:-}" ] && kill "$HOLDER" 2>/dev/null
  if [ -n "$PID" ]; then
    kill -CONT "$PID" 2>/dev/null
    kill "$PID" 2>/dev/null
    WAIT_LIMIT=10 wait_until not kill -0 "$PID" 2>/dev/null || kill -KILL "$PID" 2>/dev/null
  fi
  [ -n "$COMPOSITOR" ] && kill "$COMPOSITOR" 2>/dev/null
  [ -n "$SSHD_PID" ] && kill "$SSHD_PID" 2>/dev/null
  wait 2>/dev/null
  if [ -n "$(ls -A "$T/sanitizer" 2>/dev/null)" ]; then
    echo "FAIL: the sanitizers reported:" >&2
    cat "$T"/sanitizer/* >&2
    status=1
  fi
  [ -n "${MOUNTED:-}" ] && UNMOUNT+=("$MOUNTED")
  local i
  for ((i = ${#UNMOUNT[@]} - 1; i >= 0; i--)); do
    mounted "${UNMOUNT[i]}" && { umount "${UNMOUNT[i]}" 2>/dev/null || umount -l "${UNMOUNT[i]}"; }
  done
  for i in "${DETACH[@]}"; do losetup -d "$i"; done
  [ -n "${EXTRA_AREA:-}" ] && rm -rf "$EXTRA_AREA"
  # Never into a file system mounted below (a root's overlay): what it holds is not ours.
  if [ -n "${KEEP:-}" ]; then echo "kept $T"; else rm -rf --one-file-system "$T"; fi
}
trap cleanup EXIT

# mounted DIR: a file system is mounted on DIR, as the mount table says (a look at DIR itself
# fails when its FUSE daemon has gone).
mounted() { awk -v d="$1" '$5 == d { found = 1 } END { exit !found }' /proc/self/mountinfo; }

fail() {
  echo "FAIL: $*" >&2
  [ -s "$T/stderr" ] && { echo "--- installer stderr:" >&2; cat "$T/stderr" >&2; }
  exit 1
}
pass() { echo "ok: $*"; }

# run_as_nobody: from now on the installer runs as the user nobody, from a copy it may run,
# with HOME and the working directory its own.
run_as_nobody() {
  cp "$INSTALLER" "$T/installer"
  chmod 755 "$T/installer"
  INSTALLER=$T/installer
  RUN_AS=(setpriv --reuid=nobody --regid=nogroup --clear-groups)
  chown -R nobody:nogroup "$HOME" "$WD"
}

# on_wayland mutter|kwin|sway: from now on the test's X server holds a Wayland compositor,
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
  "start_$1"
  wait_until xdpyinfo >/dev/null 2>&1 || fail "$1's XWayland on $DISPLAY does not answer"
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

# start_kwin: KDE's compositor, as root. kwin_wayland carries a file capability
# (cap_sys_resource) that a container's bounding set may lack, which fails its exec; a copy
# carries none. The first program it starts on its XWayland tells the display.
start_kwin() {
  cp /usr/bin/kwin_wayland "$T/kwin_wayland"
  printf '#!/bin/sh\nprintf %%s "$DISPLAY" >"$XDG_RUNTIME_DIR/display"\n' >"$T/tell-display"
  chmod 755 "$T/tell-display"
  dbus-run-session -- "$T/kwin_wayland" --x11-display "$DISPLAY" --xwayland \
    --socket "wayland-vortilan-$$" "$T/tell-display" >"$T/compositor.log" 2>&1 &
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

# as_user NAME COMMAND...: runs COMMAND as the user NAME, with that user's group alone.
as_user() {
  local name=$1
  shift
  setpriv --reuid="$name" --regid="$(id -g "$name")" --clear-groups "$@"
}

# start_installer [VAR=VALUE...]: starts the installer in $WD (as RUN_AS says) with SHELL
# and shell unset but for the assignments given, and waits for its window.
start_installer() {
  rm -f "$T/status" "$T/pid"
  (
    cd "$WD" || exit
    "${RUN_AS[@]}" env -u SHELL -u shell "$@" "$INSTALLER" >"$T/stdout" 2>"$T/stderr" {NAP_FD}>&- &
    echo $! >"$T/pid"
    wait $!
    echo $? >"$T/status"
  ) &
  wait_until test -s "$T/pid" || fail "the installer did not start"
  PID=$(cat "$T/pid")
  WIN=$(find_window '^VORTILAN  Installation$') || fail "the installer window did not appear"
  ready "$WIN" || fail "the installer window was not drawn and focused"
}

# find_window TITLE: waits for a viewable window whose title matches TITLE and prints its id.
find_window() { wait_until viewable_window "$1"; }

# viewable_window TITLE: prints the id of a viewable window whose title matches TITLE; false
# when there is none. A search that ends with an error, as it does when a window it looks at
# goes away meanwhile (the installer's dialogs come and go), finds none this time.
viewable_window() {
  local ids
  ids=$(xdotool search --onlyvisible --name "$1" 2>/dev/null)
  [ -n "$ids" ] && echo "${ids%%$'\n'*}"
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
click_at() {
  window_origin "$1"
  local x=$((OX + $2)) y=$((OY + $3))
  input mousemove $((INPUT_X + x)) $((INPUT_Y + y))
  wait_until pointer_at "$x" "$y" || fail "the pointer did not reach $x, $y"
  if [ ${#CLICK_PACE[@]} = 0 ]; then
    input mousedown 1 mouseup 1
    return
  fi
  input mousedown 1
  sleep "${CLICK_PACE[0]}"
  input mouseup 1
  sleep "${CLICK_PACE[1]}"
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
    convert "$T/window.png" -crop 100x25+110+110 +repage -format %c histogram:info:- | grep -q '#0000FF'
}

# open_chooser: presses Home, waits until the file chooser is drawn, focused and its
# filename field holds the directory it starts in, and sets CHOOSER to its window and
# PRESET to that directory.
open_chooser() {
  click_home
  CHOOSER=$(find_window '^VORTILAN Installation Home$') || fail "the file chooser did not appear"
  ready "$CHOOSER" || fail "the file chooser was not drawn and focused"
  PRESET=$(chooser_field) && [ "${PRESET#/}" != "$PRESET" ] ||
    fail "the file chooser's filename field does not show its directory (it holds \"$PRESET\")"
}

# chooser_field: prints the text of the chooser's filename field, exactly as its bytes are:
# the field's text is selected and copied to the clipboard with its own keys (End,
# Shift+Home, Ctrl+C) and read from there, then the cursor put back at the end. Keys sent
# before the field takes them are lost, so they are sent again until the clipboard changes.
chooser_field() {
  local attempt text
  for attempt in 1 2 3 4 5; do
    printf 'vortilan-e2e-no-copy' | xclip -selection clipboard -i
    keys End shift+Home ctrl+c End
    if wait_briefly clipboard_changed; then
      xclip -o -selection clipboard -t STRING
      return 0
    fi
  done
  return 1
}
clipboard_holds() { [ "$(clipboard)" = "$1" ]; }
clipboard_changed() { [ "$(clipboard)" != vortilan-e2e-no-copy ]; }
# clipboard: what the clipboard holds; nothing when its owner does not answer within a few
# seconds (a compositor that keeps the clipboard of a program that has ended may not).
clipboard() { timeout 5 xclip -o -selection clipboard -t STRING 2>/dev/null; }

# wait_briefly COMMAND...: as wait_until, for three seconds, where a retry follows.
wait_briefly() { WAIT_LIMIT=3 wait_until "$@"; }

# type_in_chooser NAME [DELAY]: appends NAME to the preset of the open chooser's filename
# field and makes sure the field then holds exactly PRESET/NAME (NAME as the toolkit takes
# typed text: Latin-1), correcting it when a keystroke went missing; fails, saying so, when
# it cannot. DELAY is the pause between keys in milliseconds (20).
type_in_chooser() {
  local want have common extra attempt delay=${2:-20}
  want=$PRESET$(printf '%s' "$1" | iconv -f UTF-8 -t ISO-8859-1)
  type_into_field "$1" "$delay"
  for attempt in 1 2 3; do
    have=$(chooser_field) || fail "the harness cannot read the file chooser's field"
    [ "$have" = "$want" ] && return 0
    # Byte by byte: the field's Latin-1 text is no valid text in a UTF-8 locale.
    common=$(export LC_ALL=C; common_prefix "$have" "$want")
    extra=$(export LC_ALL=C; echo $((${#have} - common)))
    [ "$extra" -gt 0 ] && keys --repeat "$extra" BackSpace
    type_into_field "$(export LC_ALL=C; printf '%s' "${want:$common}" | iconv -f ISO-8859-1 -t UTF-8)" "$delay"
  done
  have=$(chooser_field)
  [ "$have" = "$want" ] ||
    fail "the harness could not type \"$1\" into the file chooser: its field holds \"$have\""
}

# type_into_field TEXT DELAY: types TEXT into the chooser's field. The chooser handles the
# keys that follow a key while it still works on that one (reading a directory, updating its
# preview), and then puts its cursor back where it was: keys typed meanwhile land out of
# order. So a short TEXT goes in key by key, each once the chooser has taken the one before;
# a long one (a check of lengths, thousands of letters) is pasted, as a user would paste a
# long path, and checked afterwards.
type_into_field() {
  local i LC_ALL=C.UTF-8
  if [ ${#1} -gt 64 ]; then
    # The clipboard is served twice, once to see that it holds the text, once to the chooser:
    # when xclip has ended, the chooser has the text, before any key sent afterwards.
    local text clip
    text=$(printf '%s' "$1" | iconv -f UTF-8 -t ISO-8859-1)
    printf '%s' "$text" | xclip -quiet -loops 2 -selection clipboard -i >/dev/null 2>&1 &
    clip=$!
    wait_until clipboard_holds "$text" || fail "the harness cannot put the text on the clipboard"
    keys ctrl+v
    wait_until not kill -0 $clip 2>/dev/null || fail "the file chooser did not take the pasted text"
    return
  fi
  keys_for "$1"
  for ((i = 0; i < ${#1}; i++)); do
    LC_ALL=C.UTF-8 input type --delay "$KEY_PACE" "${1:i:1}"
    chooser_idle
  done
}

# keys_for TEXT: gives each letter of TEXT beyond ASCII (Latin-1 ones) a key of its own on
# the keyboard map of the X server. xdotool would otherwise map a spare key to the letter
# just for the moment it types it, and the toolkit, reading the key later, would find it
# gone: the letter would be lost.
keys_for() {
  local i c code
  for ((i = 0; i < ${#1}; i++)); do
    c=${1:i:1}
    [ "$(printf '%s' "$c" | LC_ALL=C wc -c)" -gt 1 ] || continue
    code=0x$(printf '%s' "$c" | iconv -f UTF-8 -t UCS-2BE | od -An -tx1 | tr -d ' \n')
    xmodmap -pk | grep -q "$code (" && continue
    xmodmap -e "keycode $(xmodmap -pke | awk '$NF == "=" { k = $2 } END { print k }') = $code" ||
      fail "the harness cannot give the key $c a place on the keyboard map"
  done
}

# chooser_idle: returns once the chooser has handled every event sent to it so far. It owns
# the clipboard (chooser_field copied to it), and answers a request for it only when its
# event loop reaches that request, after the events before it.
chooser_idle() {
  timeout "$WAIT_LIMIT" xclip -o -selection clipboard -t STRING >/dev/null ||
    fail "the file chooser does not answer"
}

# common_prefix A B: the length in bytes of the longest common start of A and B.
common_prefix() {
  local at
  at=$(cmp <(printf '%s' "$1") <(printf '%s' "$2") 2>&1 | grep -o 'differ: byte [0-9]*' | grep -o '[0-9]*$')
  if [ -n "$at" ]; then echo $((at - 1)); elif [ ${#1} -lt ${#2} ]; then echo ${#1}; else echo ${#2}; fi
}

# chooser_ok: presses the open chooser's OK button.
chooser_ok() { click_at "$CHOOSER" 367 357; }

# close_chooser X Y WHAT: presses the chooser's button at X, Y and waits for it to close.
close_chooser() {
  click_at "$CHOOSER" "$1" "$2"
  wait_gone "$CHOOSER" || fail "the file chooser did not close on $3"
}

# choose_home NAME: opens the chooser, appends NAME to the directory it shows and presses OK;
# an absolute NAME is typed whole in place of that directory, for a place that no link in
# the working directory leads to (a medium that holds no links).
# (Typing a relative name over the field's selection is not reliable: the chooser completes
# names while one types. To reach another place, link it into the working directory.)
choose_home() {
  open_chooser
  case $1 in
  /*)
    keys End shift+Home BackSpace
    PRESET=
    ;;
  esac
  type_in_chooser "$1"
  close_chooser 367 357 OK
}

# choose_path PATH: as choose_home, for a PATH below the directory that the chooser shows
# (after an earlier choice, the directory that held it).
choose_path() {
  open_chooser
  case $1 in
  "$PRESET"?*) ;;
  *) fail "the file chooser shows $PRESET, which does not lead to $1" ;;
  esac
  type_in_chooser "${1#"$PRESET"}"
  close_chooser 367 357 OK
}

# choose_home_by_return NAME: as choose_home, but accepts the name with Return in the field.
choose_home_by_return() {
  open_chooser
  type_in_chooser "$1"
  keys Return
  wait_gone "$CHOOSER" || fail "the file chooser did not close on Return"
}

# pick_in_chooser ROW: clicks the entry in row ROW of the open chooser's list (0 is "../",
# the directory above; then directories and files in name order), then its filename field,
# which can then be read.
pick_in_chooser() {
  click_at "$CHOOSER" 40 $((55 + 19 * $1))
  click_at "$CHOOSER" 460 322
}

# cancel_chooser: opens the chooser and presses Cancel.
cancel_chooser() {
  open_chooser
  close_chooser 443 357 Cancel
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

# dialog_window: waits for a message dialog (the active window, untitled), drawn and
# focused, and prints its id.
dialog_window() {
  wait_briefly dialog_active || wait_until activate_dialog || return 1
  local a
  a=$(xdotool getactivewindow)
  ready "$a" || return 1
  echo "$a"
}
# activate_dialog: a dialog of the installer is active, activated here when it is not. The
# window manager may leave a new dialog unfocused when another window of the installer went
# away just before (a question, the progress dialog): the user would click it. It is an
# untitled window of the installer's own X client: the same resource-id base. Looked for
# afresh each time, as on a loaded machine the dialog may come late.
activate_dialog() {
  dialog_active && return 0
  local w
  for w in $(xdotool search --onlyvisible --name '^$' 2>/dev/null); do
    [ "$w" != "$WIN" ] && [ $((w >> 21)) = $((WIN >> 21)) ] && xdotool windowactivate "$w" 2>/dev/null
  done
  dialog_active
}
# dialog_active: the active window is a message dialog: not the installer window, and
# untitled (as read from the server; a look that fails tells nothing).
dialog_active() {
  local a name
  a=$(xdotool getactivewindow 2>/dev/null) && [ -n "$a" ] && [ "$a" != "$WIN" ] || return 1
  name=$(xdotool getwindowname "$a" 2>/dev/null) && [ -z "$name" ] && ! not_viewable "$a"
}

# letters: the text on stdin reduced to lower-case letters and digits, with the look-alikes
# that OCR mixes up (0 and o; 1, i and l) made one, so that OCR compares reliably.
letters() { tr -cd '[:alnum:]' | tr '[:upper:]' '[:lower:]' | tr '01i' 'oll'; }

# read_text IMAGE OCR-OPTIONS CONVERT-OPTION...: what OCR (tesseract with OCR-OPTIONS, one
# word each) reads in the PNG IMAGE made ready by ImageMagick's CONVERT-OPTIONs (enlarged,
# cropped). The same pixels read the same way are read once, and then taken from what was
# read, as tests ask the same question many times: in OCR_CACHE, a directory that the tests
# of a run share (the tests' build passes it in), or else in the test's own. Tests running
# side by side each write what they read under a name of their own and then rename it, so
# a reader never finds half of it.
read_text() {
  local image=$1 ocr=$2 key cache=${OCR_CACHE:-$T/ocr}
  shift 2
  key=$({ identify -format '%#' "$image" && printf ' %s' "$ocr" "$@"; } 2>/dev/null | md5sum | cut -d' ' -f1)
  if [ ! -f "$cache/$key" ]; then
    mkdir -p "$cache"
    # shellcheck disable=SC2086 # one word an option
    convert "$image" "$@" png:- 2>/dev/null | tesseract - - $ocr 2>/dev/null >"$cache/$key.$$.new" &&
      mv "$cache/$key.$$.new" "$cache/$key"
    rm -f "$cache/$key.$$.new"
  fi
  cat "$cache/$key" 2>/dev/null
}

# dialog_says TEXT: a dialog is open and its text holds TEXT; sets DLG to its id. The
# dialog is read again a few times before a mismatch counts, in case its text was not all
# drawn yet when it was first taken.
dialog_says() {
  DLG=$(dialog_window) || fail "no dialog appeared where one should say: $1"
  local attempt
  for attempt in 1 2 3; do
    capture "$DLG" "$T/dialog.png"
    SEEN=$(read_text "$T/dialog.png" "" -resize 200%)
    seen_holds "$1" && return 0
    sleep 0.3
  done
  dialog_also_says "$1"
}

# dialog_also_says TEXT: the dialog last read holds TEXT too.
dialog_also_says() { seen_holds "$1" || fail "the dialog says \"$SEEN\", expected \"$1\""; }
seen_holds() {
  case "$(printf '%s' "$SEEN" | letters)" in
  *"$(printf '%s' "$1" | letters)"*) return 0 ;;
  *) return 1 ;;
  esac
}

# no_dialog: no dialog is open (checked for a moment).
no_dialog() { for_a_moment not dialog_active || fail "a dialog is open where none should be: $(active_said)"; }
# active_said: which window is active, for a failure's message.
active_said() {
  local a
  a=$(xdotool getactivewindow 2>/dev/null)
  echo "window $a, named \"$(xdotool getwindowname "$a" 2>/dev/null)\", $(xprop -id "$a" WM_CLASS 2>&1)"
}
not() { ! "$@"; }

# answer_or_dismiss KEY: presses KEY in the open dialog; when that does not close it within a
# moment, answers it with Escape.
answer_or_dismiss() {
  keys "$1"
  for_a_moment not not_viewable "$DLG" && answer Escape
  return 0
}

# dialog_icon: the letter in the open dialog's icon box.
dialog_icon() {
  read_text "$T/dialog.png" "--psm 10 -c tessedit_char_whitelist=ABCDEFGHIJKLMNOPQRSTUVWXYZ!?i" \
    -crop 44x44+13+13 +repage -bordercolor white -border 30 | tr -d '[:space:]'
}

# answer KEY: presses KEY in the open dialog and waits for it to close.
answer() {
  keys "$1"
  wait_gone "$DLG" || fail "the dialog did not close on $1"
}

# click_button N: clicks the Nth button of the open dialog, counted from the right. The
# buttons sit in the bottom row; each begins with its light bevel, a pixel of 245 grey
# followed by one of 213. In both questions No is the first and Yes the second.
click_button() {
  local h w y starts
  h=$(identify -format '%h' "$T/dialog.png")
  w=$(identify -format '%w' "$T/dialog.png")
  y=$((h - 20))
  starts=$(convert "$T/dialog.png" -crop "${w}x1+0+$y" +repage -depth 8 txt:- |
    awk -F'[ ,:()]+' 'NR > 1 { if (prev == 245 && $4 == 213) print $1 - 1; prev = $4 }' | sort -rn)
  local x
  x=$(printf '%s\n' $starts | sed -n "${1}p")
  [ -n "$x" ] || fail "the dialog has no button $1 from the right"
  click_at "$DLG" $((x + 12)) "$y"
}
click_no() { click_button 1; }
click_yes() { click_button 2; }

# wait_exit: waits for the installer to end and prints its exit status.
wait_exit() {
  wait_until test -s "$T/status" || fail "the installer did not end"
  PID=
  cat "$T/status"
}

# field_blank: the output field that shows the home is empty (white inside).
field_blank() {
  capture "$WIN" "$T/window.png"
  [ "$(convert "$T/window.png" -crop 200x15+100+30 +repage -format '%[fx:minima.r]' info:)" = 1 ]
}

# still_running: the installer is running and its window is shown.
still_running() {
  [ ! -s "$T/status" ] || fail "the installer ended (status $(cat "$T/status"))"
  xwininfo -id "$WIN" | grep -q IsViewable || fail "the installer window is gone"
}

# snapshot DIR [SKIP]: a listing of DIR with every entry's type, mode, size and content
# digest, but for the contents of the file ./SKIP (a large one, whose digest would take
# seconds).
snapshot() {
  local skip=()
  [ -n "${2:-}" ] && skip=(! -path "./$2")
  (cd "$1" && find . -printf '%y %m %s %p -> %l\n' | sort &&
    find . -type f "${skip[@]}" -exec md5sum {} + | sort)
}

# snapshot_with_owners DIR: the snapshot of DIR, and every entry's owner and group.
snapshot_with_owners() { snapshot "$1" && (cd "$1" && find . -printf '%u:%g %p\n' | sort); }

# package_across: from now on the installer starts in a working directory on /dev/shm, with
# the package there, and $WD/disk links to $T/disk on the disk, so that a home chosen as
# disk/NAME lies on another file system than the package.
package_across() {
  EXTRA_AREA=/dev/shm/vortilan-e2e-$$
  rm -rf "$EXTRA_AREA" && mkdir -p "$EXTRA_AREA" && chmod 755 "$EXTRA_AREA"
  use_working_dir "$EXTRA_AREA/wd"
  mkdir -p "$T/disk"
  ln -s "$T/disk" "$WD/disk"
}

# inodes_left N MOUNT: the tmpfs at MOUNT has room for N more entries, and no more.
inodes_left() {
  local used
  used=$(df --output=iused "$2" | tail -n 1) || fail "cannot count the inodes of $2"
  mount -o remount,nr_inodes=$((used + $1)) "$2" || fail "cannot limit the inodes of $2"
}

# package_snapshot [LARGE]: the package in $WD, every entry with its type, mode, size, link
# and content digest, to compare byte for byte before and after. A large file _0/LARGE is
# not read: its inode, size and times, which any write or move changes, stand for it.
package_snapshot() {
  (cd "$WD" && snapshot _0 "${1:-}" && snapshot _1 && snapshot _2 &&
    if [ -n "${1:-}" ]; then stat -c '%i %s %Y %Z' "_0/$1"; fi)
}

# no_payload_in HOME: HOME holds none of the package (it is gone, or empty).
no_payload_in() {
  [ ! -e "$1" ] || [ -z "$(ls -A "$1")" ] || fail "$1 holds $(ls -A "$1" | tr '\n' ' ')"
  [ -z "$(cd "$WD" && ls -A | grep '^\.vortilan')" ] || fail "left in the working directory: $(ls -A "$WD")"
}

# nothing_beside HOME: no old home is left beside HOME, nor inside it.
nothing_beside() {
  local left
  left=$(ls -A "$(dirname "$1")" "$1" 2>/dev/null | grep vortilan-old)
  [ -z "$left" ] || fail "left beside or in $1: $left"
}

# payload_in_place: _0, _1, _2 are in $WD as staged.
payload_in_place() {
  local part
  for part in _0 _1 _2; do
    diff -r "$TOP/demo/$part" "$WD/$part" >/dev/null || fail "$part in the working directory changed"
  done
}

# use_working_dir NAME: starts the installer from $T/NAME (or from NAME when it is absolute)
# from now on, with the package there.
use_working_dir() {
  case $1 in /*) WD=$1 ;; *) WD=$T/$1 ;; esac
  mkdir -p "$WD"
  restage
}

# add_desktop_files: files a desktop leaves beside the package's own (._x, .DS_Store), which
# no SHA256SUMS lists. desktop_files_carried HOME: they came into HOME as they were; removed
# there, so that the layout then compares with the demo package.
add_desktop_files() { touch "$WD/_0/._x" "$WD/_1/.DS_Store"; }
desktop_files_carried() {
  [ -e "$1/system/._x" ] && [ -e "$1/public/.DS_Store" ] || fail "the files a desktop added were not carried"
  rm "$1/system/._x" "$1/public/.DS_Store"
}

# restage: a fresh demo package in $WD, for one more installation in the same test.
restage() { "$TOP/scripts/stage-demo.sh" "$WD"; }

# install_through_window NAME [VAR=VALUE...]: starts the installer, chooses $WD/NAME as the
# home, accepts, presses Install and answers Yes to the question.
install_through_window() {
  local name=$1
  shift
  start_installer "$@"
  choose_home "$name"
  click_accept
  install_and_confirm
}

# install_and_confirm_early: presses Install and answers Yes with Return, without waiting
# for the question to go (it goes when the installer next draws, which may be during a copy).
install_and_confirm_early() {
  click_install
  dialog_says "Start VORTILAN installation?"
  keys Return
}

# nap: a pause of about half a millisecond, taken by the watches that look without pause
# between their looks, without a process of its own: on a machine of two cores the CPU is
# the installer's meanwhile, and a watch that has slept is woken at once when it is due.
exec {NAP_FD}<> <(:)
nap() { read -rt 0.0005 -u "$NAP_FD" || :; }

# Holding the installer still (SIGSTOP) while the harness looks, and letting it go
# (SIGCONT) only as far as a check needs, so that a copy of a few hundred megabytes lasts
# as long as the checks of it do, on a fast machine as on a slow one.
hold() { kill -STOP "$PID"; }
let_go() { kill -CONT "$PID"; }

# hold_when_exists PATH: holds the installer the moment PATH exists (watched without pause,
# to catch a fast copy at its start); false when PATH does not appear within WAIT_LIMIT.
hold_when_exists() {
  local deadline=$((SECONDS + WAIT_LIMIT))
  until [ -e "$1" ]; do
    [ $SECONDS -lt $deadline ] || return 1
    nap
  done
  hold
}

# hold_when_made PATH COMMAND... and hold_when_gone PATH COMMAND...: run COMMAND (a click or
# a key that sets the installer to work) while PATH is watched without pause, and hold the
# installer the moment PATH exists, or is gone, to catch fast work at a step of its own,
# however fast the machine; false when that does not come within WAIT_LIMIT.
hold_when_made() { hold_at made "$@"; }
hold_when_gone() { hold_at gone "$@"; }
hold_at() {
  local when=$1 path=$2 watcher
  shift 2
  (
    deadline=$((SECONDS + WAIT_LIMIT))
    until if [ "$when" = made ]; then [ -e "$path" ]; else [ ! -e "$path" ]; fi; do
      [ $SECONDS -lt $deadline ] || exit 1
      nap
    done
    hold
  ) &
  watcher=$!
  "$@"
  wait "$watcher"
}

# let_go_until COMMAND...: lets the installer go until COMMAND succeeds (checked every
# hundredth of a second), then holds it again; false, the installer held, when COMMAND has
# not succeeded within WAIT_LIMIT seconds.
let_go_until() {
  local deadline=$((SECONDS + WAIT_LIMIT)) status=0
  let_go
  until "$@" >/dev/null; do
    [ $SECONDS -lt $deadline ] || { status=1; break; }
    sleep 0.01
  done
  hold
  return $status
}

# Steps of the installer's work of the test's choosing, however fast the machine and its disk:
# the installer is let go until its work has come a given way on, watched without pause,
# then held while the harness looks, so that a small package or old home lasts for every
# look. `stepping STEP...` chooses the step that step_until takes:
#   copy_step FILE SIZE MIB: until FILE, a file of SIZE bytes being copied, takes MIB
#     mebibytes more of the disk (or all it will take).
# A step is false, the installer held, when there is none left or it does not come within
# WAIT_LIMIT seconds.
STEP=()
stepping() { STEP=("$@"); }

# step_until COMMAND...: steps the installer on (STEP) until COMMAND, run while it is held,
# succeeds; false when COMMAND has not succeeded within WAIT_LIMIT seconds, or by the time
# there is no step left.
step_until() {
  local deadline=$((SECONDS + WAIT_LIMIT))
  until "$@" >/dev/null; do
    [ $SECONDS -lt $deadline ] && "${STEP[@]}" || return 1
  done
}

copy_step() {
  local want
  want=$(($(disk_bytes "$1") + ($3 << 20)))
  [ "$want" -le "$2" ] || want=$2
  not copied_at_least "$1" "$want" && let_go_watching copied_at_least "$1" "$want"
}
# copied_at_least FILE BYTES: FILE takes at least BYTES of the disk.
copied_at_least() { [ "$(disk_bytes "$1")" -ge "$2" ]; }
disk_bytes() { echo $(($(stat -c %b "$1") * 512)); }

# let_go_watching COMMAND...: lets the installer go until COMMAND succeeds, checked without
# pause, then holds it; false, the installer held, when that does not come within WAIT_LIMIT.
let_go_watching() {
  local deadline=$((SECONDS + WAIT_LIMIT))
  let_go
  until "$@"; do
    [ $SECONDS -lt $deadline ] || { hold; return 1; }
    nap
  done
  hold
}

# let_time_pass SECONDS: lets SECONDS of the clock pass while the installer is held, for what
# the installer does after a time of its own (the progress dialog shows once a copy has
# taken a quarter second); no other wait of the suite is on the clock.
let_time_pass() { sleep "$1"; }

# hold_workers_at DIR [SKIP]: from now on the installer's worker threads wait when they open
# the directory DIR (or the file), all but their first SKIP (0) openings of it, until
# let_workers_go; its
# main thread, which owns the window, goes on. So the removal of an old home that holds DIR
# cannot end while the harness looks, on a fast machine as on a slow one, while the window
# and its dialogs stay alive.
hold_workers_at() {
  : >"$T/held"
  python3 "$TOP/tests/e2e/hold_opens.py" "$1" "$PID" "${2:-0}" "$T/held" &
  HOLDER=$!
  wait_until grep -qx ready "$T/held" || fail "the harness cannot watch $1 (fanotify)"
}
# workers_held: a worker of the installer waits at the directory held.
workers_held() { grep -q '^held' "$T/held"; }
# signal_taken: no signal sent to the installer is still waiting to be handled.
signal_taken() { awk '/^(ShdPnd|SigPnd):/ && $2 !~ /^0+$/ { busy = 1 } END { exit busy }' "/proc/$PID/status"; }
let_workers_go() {
  kill "$HOLDER"
  wait "$HOLDER" 2>/dev/null
  HOLDER=
}

# progress_comes FILE SIZE: holds the installer the moment FILE, a large file of SIZE bytes
# in the package, is being copied, lets the quarter second pass after which the progress
# dialog shows, and lets it go a mebibyte of the copy at a time until the dialog is on the
# screen; then holds it, with PROGRESS set to the dialog.
progress_comes() {
  hold_when_exists "$1" || fail "the copy did not begin"
  let_time_pass 0.3
  stepping copy_step "$1" "$2" 1
  step_until viewable_window '^Installing VORTILAN$' || fail "no progress dialog appeared"
  PROGRESS=$(viewable_window '^Installing VORTILAN$')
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
stale_displays_gone() {
  local lock n
  for lock in /tmp/.X*-lock; do
    [ "$(tr -d ' \n' <"$lock" 2>/dev/null)" = "$1" ] || continue
    n=${lock#/tmp/.X}
    rm -f "$lock" "/tmp/.X11-unix/X${n%-lock}"
  done
}

# click_cancel: presses the progress dialog's Cancel.
click_cancel() { click_at "$PROGRESS" 242 117; }
# cancel_greyed: the progress dialog's Cancel is drawn greyed (its darkest pixel light), as
# it is once pressed, and during the removal after the completion.
cancel_greyed() {
  local grey
  capture "$PROGRESS" "$T/cancel.png" || return 1
  grey=$(convert "$T/cancel.png" -crop 75x19+205+108 +repage -colorspace gray -format '%[fx:minima.r]' info:)
  awk -v g="$grey" 'BEGIN { exit !(g > 0.3) }'
}

# progress_drawn: the progress dialog is drawn: the left of its bar's middle row, clear of
# the percentage, holds only the bar's white and yellow (mapped but not yet drawn, a window
# shows what lies beneath it). A look at pixels, cheap enough to take while a copy runs.
progress_drawn() {
  capture "$PROGRESS" "$T/progress.png" &&
    [ "$(convert "$T/progress.png" -crop 100x1+17+51 +repage -fill white -opaque yellow \
      -fill black +opaque white -format '%[fx:minima.r]' info:)" = 1 ]
}

# line_read Y: the progress dialog's line of text at Y (66: the amount done, 84: the time
# left) as OCR reads it, in LINE.
line_read() {
  capture "$PROGRESS" "$T/line.png" || return 1
  LINE=$(convert "$T/line.png" -crop "270x18+15+$1" +repage -colorspace gray -resize 400% png:- |
    tesseract - - --psm 7 2>/dev/null)
}
# time_left_shown: the progress dialog says how long the rest of its step will take.
time_left_shown() { line_read 84 && [[ $LINE =~ ^About\ [0-9]+\ (second|seconds|minute|minutes)\ left$ ]]; }

# watch_for_window TITLE: from now until the test ends, notes in $T/seen when a window whose
# title matches TITLE is viewable (looked for every fiftieth of a second).
watch_for_window() {
  : >"$T/seen"
  (
    while [ ! -s "$T/status" ]; do
      xdotool search --onlyvisible --name "$1" >>"$T/seen" 2>/dev/null
      sleep 0.02
    done
  ) &
}

# reinstall_asked NAME: starts the installer, chooses the existing home $WD/NAME by Return,
# accepts, presses Install, answers Yes and waits for the explicit question to replace it
# (then DLG).
reinstall_asked() {
  start_installer SHELL=/bin/bash
  choose_home_by_return "$1"
  click_accept
  install_and_confirm
  dialog_says "$WD/$1 already exists.  The installation will delete it with everything in it.  Delete it and install VORTILAN?"
}

# install_and_confirm: presses Install and answers Yes (Return) to the question.
install_and_confirm() {
  click_install
  dialog_says "Start VORTILAN installation?"
  answer Return
}

# main_path_from_chooser NAME: the rest of an installation by the main path, from the open
# file chooser (the installer started with SHELL=/bin/bash): $WD/NAME typed, accepted with
# OK, the terms accepted, Install, Yes; the completion message, status 0, the layout and the
# launcher, which runs.
main_path_from_chooser() {
  local home=$WD/$1
  type_in_chooser "$1"
  close_chooser 367 357 OK
  accept_terms
  install_and_confirm
  completes "$home"
  layout_built "$home"
  expected_launcher /bin/bash "$home" | cmp -s - "$home/v" || fail "the launcher is not as expected"
  launcher_runs "$home"
}

# completes HOME [SHOWN]: the completion message names HOME/v (or SHOWN, where OCR cannot
# read all of HOME), and closing it ends the installer with status 0.
completes() {
  if [ $# -gt 1 ]; then
    dialog_says "VORTILAN installation has completed.  To launch the program:"
    dialog_also_says "$2"
  else
    dialog_says "VORTILAN installation has completed.  To launch the program: $1/v &"
  fi
  answer Return
  [ "$(wait_exit)" = 0 ] || fail "exit status after the installation"
}

# expected_launcher SHELL HOME: the launcher's exact text (HOME without quotes or "!").
expected_launcher() {
  case "$1" in
  *csh)
    printf '#!%s -f\n\nsetenv VORTILAN_HOME '\''%s'\''\n\n' "$1" "$2"
    printf 'if ( -e '\''%s/update/vortilan'\'' ) then\n' "$2"
    printf '   mv '\''%s/update/vortilan'\'' '\''%s'\''\n' "$2" "$2"
    printf '   chmod 755 '\''%s/vortilan'\''\nendif\n\n' "$2"
    printf ''\''%s/vortilan'\''\n\n# END\n' "$2" ;;
  *bash)
    printf '#!%s -f\n\nexport VORTILAN_HOME='\''%s'\''\n\n' "$1" "$2"
    printf 'if [ -e '\''%s/update/vortilan'\'' ]\nthen\n' "$2"
    printf '   mv '\''%s/update/vortilan'\'' '\''%s'\''\n' "$2" "$2"
    printf '   chmod 755 '\''%s/vortilan'\''\nfi\n\n' "$2"
    printf ''\''%s/vortilan'\''\n\n# END\n' "$2" ;;
  *) printf 'echo Please install a csh/tcsh/bash shell!\n' ;;
  esac
}

# layout_built HOME: system, public and update hold the demo package, the working
# directory no longer does, and the launcher is mode 755.
layout_built() {
  diff -r "$TOP/demo/_0" "$1/system" >/dev/null || fail "system does not hold _0"
  diff -r "$TOP/demo/_1" "$1/public" >/dev/null || fail "public does not hold _1"
  diff -r "$TOP/demo/_2" "$1/update" >/dev/null || fail "update does not hold _2"
  [ ! -e "$WD/_0" ] && [ ! -e "$WD/_1" ] && [ ! -e "$WD/_2" ] || fail "payload left behind"
  [ "$(stat -c %a "$1/v")" = 755 ] || fail "the launcher's mode is $(stat -c %a "$1/v")"
  [ "$(ls -A "$1" | sort | tr '\n' ' ')" = "public system update v " ] || fail "extra files in $1"
}

# launcher_runs HOME [SHELL]: the launcher, run from another working directory (by the
# given shell, or through its own interpreter line), starts the demo program with
# VORTILAN_HOME=HOME, moving it out of update on the first run; a second run starts it too.
launcher_runs() {
  local home=$1 run n
  for n in first second; do
    if [ $# -gt 1 ]; then run=$(cd / && "$2" "$home/v" 2>&1); else run=$(cd / && "$home/v" 2>&1); fi
    printf '%s\n' "$run" | grep -qxF "VORTILAN_HOME=$home" ||
      fail "$n run of the launcher said: $run"
    printf '%s\n' "$run" | grep -qxF "system: system.txt" || fail "$n run: $run"
    [ -x "$home/vortilan" ] && [ ! -e "$home/update/vortilan" ] || fail "$n run: program not moved"
  done
}

# Media of the test's own, as people carry packages on them and keep homes on them, each made
# in a sparse image file $T/KIND.img as small as its mkfs allows:
#   exfat, ntfs: a USB stick and a Windows drive, through their FUSE drivers on a loop device;
#   fat: a USB stick through fusefat, straight from the image;
#   xfs, btrfs: other disks, on a loop device.
# make_medium KIND: makes the image with an empty file system of KIND.
make_medium() {
  local img=$T/$1.img
  case $1 in
  exfat) truncate -s 32M "$img" && mkfs.exfat "$img" ;;
  ntfs) truncate -s 32M "$img" && mkfs.ntfs -F -q "$img" ;;
  fat) truncate -s 32M "$img" && mkfs.vfat "$img" ;;
  xfs) truncate -s 300M "$img" && mkfs.xfs -q "$img" ;;
  btrfs) truncate -s 114M "$img" && mkfs.btrfs -q "$img" ;;
  *) fail "no medium $1" ;;
  esac >/dev/null 2>&1 || fail "cannot make a file system of $1"
}

# plug_in KIND DIR: mounts the medium of KIND (make_medium) on DIR, made when missing, and
# pushes DIR onto UNMOUNT; for a FUSE medium sets FUSE_PID to its daemon.
declare -A LOOP=()
plug_in() {
  local kind=$1 dir=$2 img=$T/$1.img mount
  mkdir -p "$dir"
  if [ -z "${LOOP[$kind]:-}" ] && [ "$kind" != fat ]; then
    LOOP[$kind]=$(losetup -f --show "$img") || fail "no loop device for $img"
    DETACH+=("${LOOP[$kind]}")
  fi
  case $kind in
  exfat) mount=(mount.exfat-fuse "${LOOP[$kind]}" "$dir") ;;
  ntfs) mount=(ntfs-3g "${LOOP[$kind]}" "$dir") ;;
  fat) mount=(fusefat -o rw+ "$img" "$dir") ;;
  *) mount=(mount "${LOOP[$kind]}" "$dir") ;;
  esac
  "${mount[@]}" >>"$T/mount.log" 2>&1 || fail "cannot mount the $kind medium on $dir: $(cat "$T/mount.log")"
  UNMOUNT+=("$dir")
  wait_until mounted "$dir" || fail "the $kind medium is not mounted on $dir"
  # The daemon, by the mount point at the end of its command line (some rewrite the rest).
  FUSE_PID=
  [ "${mount[0]}" = mount ] || FUSE_PID=$(pgrep -n -f -- " $dir\$") || fail "no FUSE daemon serves $dir"
}

# pull_out DIR: the medium on DIR is pulled out as a stick is: its FUSE daemon (FUSE_PID)
# killed, so that everything on DIR fails, and then DIR unmounted, as the desktop does.
pull_out() {
  kill -KILL "$FUSE_PID" || fail "cannot kill the FUSE daemon of $1"
  wait_until not stat "$1" >/dev/null 2>&1 || fail "$1 still answers with its daemon gone"
  umount -l "$1" || fail "cannot unmount $1"
}

# squashfs_of DIR MOUNT: a read-only image of DIR (squashfs), as a CD or an ISO image holds a
# package, mounted on MOUNT (made when missing, pushed onto UNMOUNT).
squashfs_of() {
  mksquashfs "$1" "$T/cd.img" -quiet -noappend >/dev/null || fail "cannot make a squashfs image of $1"
  mkdir -p "$2"
  mount -o loop,ro "$T/cd.img" "$2" || fail "cannot mount the squashfs image on $2"
  UNMOUNT+=("$2")
}

# A network home: an sshd of the test's own on 127.0.0.1, with keys of its own, and sshfs
# mounts through it.
# start_sshd: makes the keys and the configuration under $T/ssh, starts sshd on a free port of
# 127.0.0.1 (and no other address) and waits until it listens; sets SSHD_PID and SSH_PORT.
start_sshd() {
  local k=$T/ssh port
  mkdir -p "$k" /run/sshd && chmod 700 "$k"
  ssh-keygen -q -t ed25519 -N '' -f "$k/host" && ssh-keygen -q -t ed25519 -N '' -f "$k/user" ||
    fail "cannot make the ssh keys"
  for port in $(seq $((20000 + $$ % 20000)) 40999) $(seq 20000 $((20000 + $$ % 20000))); do
    ss -Hltn "sport = :$port" | grep -q . && continue
    printf '%s\n' "Port $port" "ListenAddress 127.0.0.1" "HostKey $k/host" \
      "AuthorizedKeysFile $k/user.pub" "PermitRootLogin prohibit-password" \
      "PasswordAuthentication no" "KbdInteractiveAuthentication no" "StrictModes no" \
      "PidFile none" "Subsystem sftp /usr/lib/openssh/sftp-server" >"$k/sshd_config"
    /usr/sbin/sshd -D -e -f "$k/sshd_config" 2>>"$T/sshd.log" &
    SSHD_PID=$!
    if wait_until sshd_listens "$port" && kill -0 "$SSHD_PID" 2>/dev/null; then
      SSH_PORT=$port
      return 0
    fi
    wait "$SSHD_PID" 2>/dev/null # taken meanwhile by another: the next port
    SSHD_PID=
  done
  fail "sshd did not start: $(cat "$T/sshd.log")"
}
# sshd_listens PORT: the test's sshd listens on PORT; true at once when it has ended.
sshd_listens() {
  kill -0 "$SSHD_PID" 2>/dev/null || return 0
  ss -Hltnp "sport = :$1" | grep -q "pid=$SSHD_PID,"
}

# mount_sshfs REMOTE DIR: mounts REMOTE of the test's sshd on DIR, made when missing, waits
# until it is mounted and pushes DIR onto UNMOUNT.
mount_sshfs() {
  mkdir -p "$2"
  sshfs -p "$SSH_PORT" \
    -o "IdentityFile=$T/ssh/user,StrictHostKeyChecking=no,UserKnownHostsFile=/dev/null" \
    "root@127.0.0.1:$1" "$2" 2>>"$T/sshd.log" || fail "cannot mount $1 with sshfs: $(cat "$T/sshd.log")"
  UNMOUNT+=("$2")
  wait_until mountpoint -q "$2" || fail "sshfs is not mounted on $2"
}

# cut_sshfs DIR: the network under the sshfs mount on DIR drops: the sshd sessions that
# serve it (the children of SSHD_PID, not the sshd that listens) are killed; waits until DIR
# is no longer a mount point.
cut_sshfs() {
  local session
  for session in $(pgrep -P "$SSHD_PID"); do kill -KILL "$session"; done
  wait_until not mountpoint -q "$1" || fail "$1 is still mounted with its network cut"
}
