# The installer's dialogs, sourced by lib.sh: found, read with OCR, answered by key or
# button; the progress dialog's bar, lines and Cancel.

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
# untitled (as read from the server; a look that fails tells nothing), of the installer's own
# X client (the window manager may focus an untitled window of its own for a moment as a
# dialog closes).
dialog_active() {
  local a name
  a=$(xdotool getactivewindow 2>/dev/null) && [ -n "$a" ] && [ "$a" != "$WIN" ] &&
    [ $((a >> 21)) = $((WIN >> 21)) ] || return 1
  name=$(xdotool getwindowname "$a" 2>/dev/null) && [ -z "$name" ] && ! not_viewable "$a"
}

# letters: the text on stdin reduced to lower-case letters and digits, with the look-alikes
# that OCR mixes up (0 and o; 1, i, l and |) made one, so that OCR compares reliably.
letters() { tr '|' 'l' | tr -cd '[:alnum:]' | tr '[:upper:]' '[:lower:]' | tr '01i' 'oll'; }

# read_text IMAGE OCR-OPTIONS CONVERT-OPTION...: what OCR (tesseract with OCR-OPTIONS, one
# word each) reads in the PNG IMAGE made ready by ImageMagick's CONVERT-OPTIONs (enlarged,
# cropped). The same pixels read the same way are read once, and then taken from what was
# read, as tests ask the same question many times: in OCR_CACHE, a directory that the tests
# of a run share (the tests' build passes it in), or else in the test's own. Tests running
# side by side each write what they read under a name of their own and then rename it, so
# a reader never finds half of it.
read_text() {
  local image=$1 ocr=$2 key cache=${OCR_CACHE:-$T/ocr} new
  shift 2
  key=$({ identify -format '%#' "$image" && printf ' %s' "$ocr" "$@"; } 2>/dev/null | md5sum | cut -d' ' -f1)
  if [ ! -f "$cache/$key" ]; then
    mkdir -p "$cache"
    new=$(mktemp "$cache/$key.XXXXXX.new")
    # shellcheck disable=SC2086 # one word an option
    convert "$image" "$@" png:- 2>/dev/null | tesseract - - $ocr 2>/dev/null >"$new" &&
      chmod 644 "$new" && mv "$new" "$cache/$key"
    rm -f "$new"
  fi
  cat "$cache/$key" 2>/dev/null
}

# dialog_says TEXT: a dialog is open and its text holds TEXT; sets DLG to its id. The text
# is read beside the icon (the icon's letter, read with the first line, may take OCR's lines
# out of their order). The dialog is read again a few times before a mismatch counts, in
# case its text was not all drawn yet when it was first taken, each time enlarged otherwise:
# OCR may misread a letter at one size (a slash between short names as an i) that it reads
# at another.
dialog_says() {
  DLG=$(dialog_window) || fail "no dialog appeared where one should say: $1"
  local enlarged
  for enlarged in 200 350 400; do
    capture "$DLG" "$T/dialog.png"
    SEEN=$(read_text "$T/dialog.png" "" -chop "$(at_scale 62)x0" -resize "$enlarged%")
    seen_holds "$1" && return 0
    sleep 0.3
  done
  dialog_also_says "$1"
}

# dialog_also_says TEXT: the dialog last read holds TEXT too.
dialog_also_says() { seen_holds "$1" || fail "the dialog says \"$SEEN\", expected \"$1\""; }
# A slash of TEXT may read as nothing or as one of the look-alikes of l: OCR of the Helvetica
# faces takes the slash in "h/v" for an i at some sizes and for nothing at others, as the
# digits around it fall.
seen_holds() {
  local want
  want=$(printf '%s' "$1" | tr '/' '\001' | tr '|' 'l' | tr -cd '[:alnum:]\001' |
    tr '[:upper:]' '[:lower:]' | tr '01i' 'oll' | sed 's/\x01/l\\?/g')
  printf '%s' "$SEEN" | letters | grep -q -- "$want"
}

# no_dialog: no dialog is open (checked for a moment).
no_dialog() { for_a_moment not dialog_active || fail "a dialog is open where none should be: $(active_said)"; }
# active_said: which window is active, for a failure's message.
active_said() {
  local a
  a=$(xdotool getactivewindow 2>/dev/null)
  echo "window $a, named \"$(xdotool getwindowname "$a" 2>/dev/null)\", $(xprop -id "$a" WM_CLASS 2>&1)"
}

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
    -crop "$(part 44 44 13 13)" +repage -bordercolor white -border 30 | tr -d '[:space:]'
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
  y=$((h - $(at_scale 20)))
  starts=$(convert "$T/dialog.png" -crop "${w}x1+0+$y" +repage -depth 8 txt:- |
    awk -F'[ ,:()]+' 'NR > 1 { if (prev == 245 && $4 == 213) print $1 - 1; prev = $4 }' | sort -rn)
  local x
  x=$(printf '%s\n' $starts | sed -n "${1}p")
  [ -n "$x" ] || fail "the dialog has no button $1 from the right"
  click_at_pixel "$DLG" $((x + $(at_scale 12))) "$y"
}
click_no() { click_button 1; }
click_yes() { click_button 2; }

# click_cancel: presses the progress dialog's Cancel.
click_cancel() { click_at "$PROGRESS" 242 117; }
# cancel_greyed: the progress dialog's Cancel is drawn greyed (its darkest pixel light), as
# it is once pressed, and during the removal after the completion.
cancel_greyed() {
  local grey
  capture "$PROGRESS" "$T/cancel.png" || return 1
  grey=$(convert "$T/cancel.png" -crop "$(part 75 19 205 108)" +repage -colorspace gray -format '%[fx:minima.r]' info:)
  awk -v g="$grey" 'BEGIN { exit !(g > 0.3) }'
}

# progress_drawn: the progress dialog is drawn: the left of its bar's middle row, clear of
# the percentage, holds only the bar's white and yellow (mapped but not yet drawn, a window
# shows what lies beneath it). A look at pixels, cheap enough to take while a copy runs.
progress_drawn() {
  capture "$PROGRESS" "$T/progress.png" &&
    [ "$(convert "$T/progress.png" -crop "$(part 100 1 17 51)" +repage -fill white -opaque yellow \
      -fill black +opaque white -format '%[fx:minima.r]' info:)" = 1 ]
}

# line_read Y [PICTURE]: the progress dialog's line of text at Y (66: the amount done, 84:
# the time left) as OCR reads it, in LINE; with PICTURE, from the dialog as a capture of it
# there saw it.
line_read() {
  local picture=${2:-$T/line.png}
  [ -n "${2:-}" ] || capture "$PROGRESS" "$picture" || return 1
  LINE=$(convert "$picture" -crop "$(part 270 18 15 "$1")" +repage -colorspace gray -resize 400% png:- |
    tesseract - - --psm 7 2>/dev/null)
}
# time_left_shown: the progress dialog says how long the rest of its step will take.
time_left_shown() { line_read 84 && [[ $LINE =~ ^About\ [0-9]+\ (second|seconds|minute|minutes)\ left$ ]]; }
# line_reads Y TEXT: the progress dialog's line at Y (13: the step) reads TEXT, as letters
# compares what OCR reads.
line_reads() { line_read "$1" && [ "$(printf '%s' "$LINE" | letters)" = "$(printf '%s' "$2" | letters)" ]; }
# step_shown STEP: a progress dialog says that it is at STEP; sets PROGRESS to it (each
# step has a dialog of its own).
step_shown() { PROGRESS=$(viewable_window '^Installing VORTILAN$') && line_reads 13 "$1"; }

# times_left_read FILE: reads the progress dialog's amount and time left again and again
# until its step is done (the dialog reads "Writing to the disk ..." or is gone), at most
# WAIT_LIMIT seconds; each read goes into FILE as a line of the moment its picture was taken
# (seconds since the epoch), the amount and the time left, separated by tabs, and the step's
# end as the moment the look that found it began, and "end".
times_left_read() {
  local deadline=$((SECONDS + WAIT_LIMIT)) at began amount
  : >"$1"
  while [ $SECONDS -lt $deadline ]; do
    began=$(date +%s.%N)
    capture "$PROGRESS" "$T/line.png" || break
    at=$(date +%s.%N)
    line_read 66 "$T/line.png"
    amount=$LINE
    line_read 84 "$T/line.png"
    [ "$LINE" = "Writing to the disk ..." ] && break
    printf '%s\t%s\t%s\n' "$at" "$amount" "$LINE" >>"$1"
  done
  printf '%s\t\tend\n' "$began" >>"$1"
  [ $SECONDS -lt $deadline ]
}
