# Shared helpers for the end-to-end tests, sourced by each NNN-topic.sh: a working directory
# with the demo package, the installer started in it, clicks on its widgets, the file
# chooser, and what its dialogs say (read from screenshots with OCR).
# The tests need INSTALLER (the binary), TOP (the source tree) and DISPLAY (a running X
# server with a window manager).
set -u
: "${INSTALLER:?}" "${TOP:?}" "${DISPLAY:?}"

T=$(mktemp -d /tmp/vortilan-e2e.XXXXXX)
chmod 755 "$T"
WD=$T/wd                 # the working directory the installer starts in
export HOME=$T/home      # the file chooser keeps its settings here
mkdir -p "$WD" "$HOME"
"$TOP/scripts/stage-demo.sh" "$WD"
PID=
WIN=

cleanup() {
  [ -n "$PID" ] && kill "$PID" 2>/dev/null
  wait 2>/dev/null
  if [ -n "${KEEP:-}" ]; then echo "kept $T"; else rm -rf "$T"; fi
}
trap cleanup EXIT

fail() {
  echo "FAIL: $*" >&2
  [ -s "$T/stderr" ] && { echo "--- installer stderr:" >&2; cat "$T/stderr" >&2; }
  exit 1
}
pass() { echo "ok: $*"; }

# start_installer [VAR=VALUE...]: starts the installer in $WD with SHELL and shell unset
# but for the assignments given, and waits for its window.
start_installer() {
  rm -f "$T/status" "$T/pid"
  (
    cd "$WD" || exit
    env -u SHELL -u shell "$@" "$INSTALLER" >"$T/stdout" 2>"$T/stderr" &
    echo $! >"$T/pid"
    wait $!
    echo $? >"$T/status"
  ) &
  while [ ! -s "$T/pid" ]; do sleep 0.05; done
  PID=$(cat "$T/pid")
  WIN=$(timeout 10 xdotool search --sync --onlyvisible --name '^VORTILAN  Installation$' | head -n 1)
  [ -n "$WIN" ] || fail "the installer window did not appear"
  sleep 0.3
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

chooser_window() {
  timeout 10 xdotool search --sync --onlyvisible --name '^VORTILAN Installation Home$' | head -n 1
}

# choose_home NAME: opens the chooser, appends NAME to the directory it shows and presses OK.
choose_home() {
  click_home
  local c
  c=$(chooser_window)
  [ -n "$c" ] || fail "the file chooser did not appear"
  sleep 0.3
  xdotool key End
  xdotool type --delay 20 "$1"
  sleep 0.3
  click_at "$c" 367 357
  wait_gone "$c" || fail "the file chooser did not close on OK"
}

# cancel_chooser: opens the chooser and presses Cancel.
cancel_chooser() {
  click_home
  local c
  c=$(chooser_window)
  [ -n "$c" ] || fail "the file chooser did not appear"
  sleep 0.3
  click_at "$c" 443 357
  wait_gone "$c" || fail "the file chooser did not close on Cancel"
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

# letters TEXT: TEXT reduced to lower-case letters and digits, as OCR compares reliably.
letters() { tr -cd '[:alnum:]' | tr '[:upper:]' '[:lower:]'; }

# dialog_says TEXT: a dialog is open and its text holds TEXT; sets DLG to its id.
dialog_says() {
  DLG=$(dialog_window) || fail "no dialog appeared where one should say: $1"
  import -window "$DLG" "$T/dialog.png"
  local seen
  seen=$(convert "$T/dialog.png" -resize 200% png:- | tesseract - - 2>/dev/null)
  case "$(printf '%s' "$seen" | letters)" in
  *"$(printf '%s' "$1" | letters)"*) ;;
  *) fail "the dialog says \"$seen\", expected \"$1\"" ;;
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

# click_word WORD: clicks the word WORD where OCR finds it in the open dialog.
click_word() {
  local box
  box=$(tesseract "$T/dialog.png" - tsv 2>/dev/null | awk -F'\t' -v w="$1" '$12 == w {print $7, $8, $9, $10; exit}')
  [ -n "$box" ] || fail "no \"$1\" in the dialog"
  set -- $box
  click_at "$DLG" $(($1 + $3 / 2)) $(($2 + $4 / 2))
}

# wait_exit: waits for the installer to end and prints its exit status.
wait_exit() {
  local i
  for i in $(seq 100); do
    [ -s "$T/status" ] && { PID=; cat "$T/status"; return 0; }
    sleep 0.1
  done
  fail "the installer did not end"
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
