# The file chooser, sourced by lib.sh: opened, its filename field read through the
# clipboard and typed into, a home chosen, OK and Cancel.

# open_chooser: presses Home, waits until the file chooser is drawn, focused and its
# filename field holds the directory it starts in, and sets CHOOSER to its window and
# PRESET to that directory.
open_chooser() {
  click_home
  chooser_opened
}
# chooser_opened: as open_chooser, once Home is pressed.
chooser_opened() {
  CHOOSER=$(find_window '^VORTILAN Installation Home$') || fail "the file chooser did not appear"
  ready "$CHOOSER" || fail "the file chooser was not drawn and focused"
  PRESET=$(chooser_field) && [ "${PRESET#/}" != "$PRESET" ] ||
    fail "the file chooser's filename field does not show its directory (it holds \"$PRESET\")"
}

# chooser_field: prints the text of the chooser's filename field, exactly as its bytes are:
# the field's text is selected and copied to the clipboard with its own keys (End,
# Shift+Home, Ctrl+C) and read from there, then the cursor put back at the end. The
# clipboard is first seen to hold a mark of the harness's (xclip takes it in a process of
# its own, which a loaded machine may run after the keys, and would then take the field's
# text away). Keys sent before the field takes them are lost, so they are sent again until
# the clipboard changes, for WAIT_LIMIT seconds: a loaded machine may keep the chooser
# busy a long while.
chooser_field() {
  local deadline=$((SECONDS + WAIT_LIMIT))
  while [ $SECONDS -lt $deadline ]; do
    printf 'vortilan-e2e-no-copy' | xclip -selection clipboard -i
    wait_briefly clipboard_holds vortilan-e2e-no-copy || continue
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
