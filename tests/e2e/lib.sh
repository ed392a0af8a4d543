# Shared helpers for the end-to-end tests, sourced by each NNN-topic.sh: a working directory
# with the demo package, the installer started in it, clicks on its widgets, the file
# chooser, and what its dialogs say (read from screenshots with OCR).
# The tests need INSTALLER (the binary), TOP (the source tree) and DISPLAY (a running X
# server with a window manager).
set -u
: "${INSTALLER:?}" "${TOP:?}" "${DISPLAY:?}"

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
RUN_AS=()               # a command prefix that runs the installer as another user

# Under the sanitizers their reports go to files of the test's own, checked at the end.
if [ -n "${ASAN_OPTIONS:-}" ]; then
  mkdir -m 1777 "$T/sanitizer"
  export ASAN_OPTIONS="$ASAN_OPTIONS:log_path=$T/sanitizer/asan"
  export UBSAN_OPTIONS="${UBSAN_OPTIONS:-}:log_path=$T/sanitizer/ubsan"
fi

cleanup() {
  local status=$?
  [ -n "$PID" ] && kill "$PID" 2>/dev/null
  wait 2>/dev/null
  if [ -n "$(ls -A "$T/sanitizer" 2>/dev/null)" ]; then
    echo "FAIL: the sanitizers reported:" >&2
    cat "$T"/sanitizer/* >&2
    status=1
  fi
  [ -n "${MOUNTED:-}" ] && umount "$MOUNTED"
  if [ -n "${KEEP:-}" ]; then echo "kept $T"; else rm -rf "$T"; fi
}
trap cleanup EXIT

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

# start_installer [VAR=VALUE...]: starts the installer in $WD (as RUN_AS says) with SHELL
# and shell unset but for the assignments given, and waits for its window.
start_installer() {
  rm -f "$T/status" "$T/pid"
  (
    cd "$WD" || exit
    "${RUN_AS[@]}" env -u SHELL -u shell "$@" "$INSTALLER" >"$T/stdout" 2>"$T/stderr" &
    echo $! >"$T/pid"
    wait $!
    echo $? >"$T/status"
  ) &
  while [ ! -s "$T/pid" ]; do sleep 0.05; done
  PID=$(cat "$T/pid")
  WIN=$(timeout 10 xdotool search --sync --onlyvisible --name '^VORTILAN  Installation$' | head -n 1)
  [ -n "$WIN" ] || fail "the installer window did not appear"
  wait_drawn "$WIN"
}

# wait_drawn ID: waits until window ID has been drawn (more than a few colours on it), since
# a window is mapped before its first redraw, later still under the sanitizers.
wait_drawn() {
  local i
  for i in $(seq 50); do
    [ "$(import -window "$1" png:- 2>/dev/null | convert - -format '%k' info: 2>/dev/null)" -gt 8 ] 2>/dev/null && {
      sleep 0.1
      return 0
    }
    sleep 0.1
  done
  fail "window $1 was not drawn"
}

# window_origin ID: sets OX, OY to the window's absolute upper-left corner.
window_origin() {
  OX=$(xwininfo -id "$1" | awk '/Absolute upper-left X/ {print $4}')
  OY=$(xwininfo -id "$1" | awk '/Absolute upper-left Y/ {print $4}')
}

# click_at ID X Y: a press and release at X, Y inside window ID.
click_at() {
  window_origin "$1"
  xdotool mousemove $((OX + $2)) $((OY + $3))
  sleep 0.1
  xdotool mousedown 1
  sleep 0.05
  xdotool mouseup 1
  sleep 0.2
}

# The installer's widgets, by their place in the window.
click_home() { click_at "$WIN" 50 37; }
click_accept() { click_at "$WIN" 37 84; }
click_install() { click_at "$WIN" 160 122; }

# open_chooser: presses Home and sets CHOOSER to the file chooser's window.
open_chooser() {
  click_home
  CHOOSER=$(timeout 10 xdotool search --sync --onlyvisible --name '^VORTILAN Installation Home$' | head -n 1)
  [ -n "$CHOOSER" ] || fail "the file chooser did not appear"
  sleep 0.3
}

# close_chooser X Y WHAT: presses the chooser's button at X, Y and waits for it to close.
close_chooser() {
  click_at "$CHOOSER" "$1" "$2"
  wait_gone "$CHOOSER" || fail "the file chooser did not close on $3"
}

# choose_home NAME: opens the chooser, appends NAME to the directory it shows and presses OK.
# (Typing a whole path over the field's selection is not reliable: the chooser completes
# names while one types. To reach another place, link it into the working directory.)
choose_home() {
  open_chooser
  xdotool key End
  xdotool type --delay 20 "$1"
  sleep 0.3
  close_chooser 367 357 OK
}

# cancel_chooser: opens the chooser and presses Cancel.
cancel_chooser() {
  open_chooser
  close_chooser 443 357 Cancel
}

# wait_gone ID: waits until window ID is no longer viewable.
wait_gone() {
  local i
  for i in $(seq 50); do
    xwininfo -id "$1" 2>/dev/null | grep -q 'IsViewable' || return 0
    sleep 0.1
  done
  return 1
}

# dialog_window: waits for a message dialog (the active window, untitled) and prints its id.
dialog_window() {
  local i a
  for i in $(seq 50); do
    a=$(xdotool getactivewindow 2>/dev/null)
    if [ -n "$a" ] && [ "$a" != "$WIN" ] && [ -z "$(xdotool getwindowname "$a" 2>/dev/null)" ]; then
      sleep 0.3
      echo "$a"
      return 0
    fi
    sleep 0.1
  done
  return 1
}

# letters: the text on stdin reduced to lower-case letters and digits, with the look-alikes
# that OCR mixes up (0 and o; 1, i and l) made one, so that OCR compares reliably.
letters() { tr -cd '[:alnum:]' | tr '[:upper:]' '[:lower:]' | tr '01i' 'oll'; }

# dialog_says TEXT: a dialog is open and its text holds TEXT; sets DLG to its id.
dialog_says() {
  DLG=$(dialog_window) || fail "no dialog appeared where one should say: $1"
  import -window "$DLG" "$T/dialog.png"
  SEEN=$(convert "$T/dialog.png" -resize 200% png:- | tesseract - - 2>/dev/null)
  dialog_also_says "$1"
}

# dialog_also_says TEXT: the dialog last read holds TEXT too.
dialog_also_says() {
  case "$(printf '%s' "$SEEN" | letters)" in
  *"$(printf '%s' "$1" | letters)"*) ;;
  *) fail "the dialog says \"$SEEN\", expected \"$1\"" ;;
  esac
}

# no_dialog: no dialog is open (checked for a moment).
no_dialog() {
  sleep 0.5
  local a
  a=$(xdotool getactivewindow 2>/dev/null)
  [ "$a" = "$WIN" ] || [ -n "$(xdotool getwindowname "$a" 2>/dev/null)" ] ||
    fail "a dialog is open where none should be"
}

# dialog_icon: the letter in the open dialog's icon box.
dialog_icon() {
  convert "$T/dialog.png" -crop 44x44+13+13 +repage -bordercolor white -border 30 png:- |
    tesseract - - --psm 10 -c tessedit_char_whitelist='ABCDEFGHIJKLMNOPQRSTUVWXYZ!?i' 2>/dev/null |
    tr -d '[:space:]'
}

# answer KEY: presses KEY in the open dialog and waits for it to close.
answer() {
  xdotool key "$1"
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
  local i
  for i in $(seq 100); do
    [ -s "$T/status" ] && { PID=; cat "$T/status"; return 0; }
    sleep 0.1
  done
  fail "the installer did not end"
}

# field_blank: the output field that shows the home is empty (white inside).
field_blank() {
  import -window "$WIN" "$T/window.png"
  [ "$(convert "$T/window.png" -crop 200x15+100+30 +repage -format '%[fx:minima.r]' info:)" = 1 ]
}

# still_running: the installer is running and its window is shown.
still_running() {
  [ ! -s "$T/status" ] || fail "the installer ended (status $(cat "$T/status"))"
  xwininfo -id "$WIN" | grep -q IsViewable || fail "the installer window is gone"
}

# snapshot DIR: a listing of DIR with every entry's type, mode, size and content digest.
snapshot() {
  (cd "$1" && find . -printf '%y %m %s %p -> %l\n' | sort && find . -type f -exec md5sum {} + | sort)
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

# install_and_confirm: presses Install and answers Yes (Return) to the question.
install_and_confirm() {
  click_install
  dialog_says "Start VORTILAN installation?"
  answer Return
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
