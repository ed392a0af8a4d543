#!/usr/bin/env bash
# On a screen of high resolution, as a desktop scaled to 150 % or 200 % says it (the display's
# Xft.dpi), every window of the installer is drawn at the scale: the window, the file
# chooser, the alert, the question, the progress dialog and the completion message as large
# as at 96 dpi times the scale, every text whole and inside its window; a whole installation
# through the mouse, with the progress dialog, and one through the keyboard complete. Also
# where no face of Helvetica's metrics is installed (only DejaVu Sans, which is wider): the
# check button's label, the longest, is drawn smaller so that it reads whole.
# cases: 96 144 192 96-dejavu 192-dejavu
# screen: 2560x1600x24
. "$(dirname "$0")/lib.sh"

dpi=${1%%-*}
env=(SHELL=/bin/bash)
if [ "$1" != "$dpi" ]; then
  mkdir "$T/fonts" "$T/font-cache"
  ln -s /usr/share/fonts/truetype/dejavu/DejaVuSans*.ttf "$T/fonts/"
  cat >"$T/fonts.conf" <<CONF
<?xml version="1.0"?>
<!DOCTYPE fontconfig SYSTEM "fonts.dtd">
<fontconfig><dir>$T/fonts</dir><cachedir>$T/font-cache</cachedir></fontconfig>
CONF
  [ "$(FONTCONFIG_FILE=$T/fonts.conf fc-match -f '%{family}' Helvetica)" = "DejaVu Sans" ] ||
    fail "fontconfig finds another face than DejaVu Sans for Helvetica"
  env+=(FONTCONFIG_FILE="$T/fonts.conf")
fi
desktop_dpi "$dpi"

# reads PART FILE OCR-OPTIONS TEXT...: OCR (with OCR-OPTIONS) of the part (as part gives it)
# of the screenshot FILE, enlarged to four times its size at a scale of 1, reads each TEXT.
reads() {
  local crop=$1 file=$2 ocr=$3
  shift 3
  SEEN=$(read_text "$file" "$ocr" -crop "$crop" +repage -resize "$((40000 / SCALE))%")
  local text
  for text in "$@"; do seen_holds "$text" || fail "OCR reads \"$SEEN\" where \"$text\" should be"; done
}

package_across
fallocate -l 64M "$WD/_0/large.bin" || fail "no room for a package on /dev/shm"
start_installer "${env[@]}"
size_near "$WIN" 320 180 "the installer window"
capture "$WIN" "$T/window.png"
reads "$(part 268 24 50 72)" "$T/window.png" "--psm 7" "I accept this freeware for academic use only."
# The label's dark grey ends inside the window: none in the last pixels before its edge.
convert "$T/window.png" -crop "$(part 8 25 310 72)" +repage -format %c histogram:info:- | grep -q '#313131' &&
  fail "the check button's label runs to the window's edge"
# The banner, centred in its box at the bottom: grey levels only, and at a whole scale each of
# its pixels a square of one grey (copied by picking pixels, not blurred).
w=$(at_scale 178) h=$(at_scale 25)
banner=${w}x$h+$((($(at_scale 320) - w) / 2))+$(($(at_scale 150) + ($(at_scale 30) - h) / 2))
convert "$T/window.png" -crop "$banner" +repage "$T/banner.png"
[ "$(convert "$T/banner.png" -format '%[fx:maxima.r==maxima.g && minima.r==minima.b]' info:)" = 1 ] ||
  fail "the banner is not grey"
if [ $((SCALE % 100)) = 0 ]; then
  n=$((SCALE / 100))
  [ "$(convert "$T/banner.png" -sample "$((100 / n))%" -sample "$SCALE%" "$T/banner.png" \
    -metric AE -compare -format '%[distortion]' info: 2>&1)" = 0 ] ||
    fail "the banner's pixels are not squares of $n x $n"
fi
pass "the window at $dpi dpi: $(at_scale 320) x $(at_scale 180), its texts whole, the banner sharp"

open_chooser
size_near "$CHOOSER" 490 380 "the file chooser"
capture "$CHOOSER" "$T/chooser.png"
for place in "62 20 2 11 Show" "120 20 292 11 Favorites" "55 20 26 274 Preview" \
  "112 20 2 311 Filename" "60 20 412 346 Cancel"; do
  set -- $place
  reads "$(part "$1" "$2" "$3" "$4")" "$T/chooser.png" "--psm 7" "$5"
done
close_chooser 443 357 Cancel
pass "the file chooser at $dpi dpi"

accept_terms
# Home, its button no longer focused, and Install, now active.
capture "$WIN" "$T/window.png"
reads "$(part 64 25 18 25)" "$T/window.png" "--psm 7" Home
reads "$(part 100 25 110 110)" "$T/window.png" "--psm 7" Install
click_install
dialog_says "Please set the installation HOME!"
size_near "$DLG" 420 85 "the alert"
[ "$(dialog_icon)" = V ] || fail "the alert's icon shows \"$(dialog_icon)\", not V"
answer Return
pass "the alert at $dpi dpi"

# Through the mouse: the home chosen with OK, Install clicked, Yes clicked; the progress
# dialog of the copy; the completion message.
choose_home disk/mouse
click_install
dialog_says "Start VORTILAN installation?"
size_near "$DLG" 420 85 "the question"
click_yes
progress_comes "$T/disk/mouse/system/large.bin" $((64 << 20))
stepping copy_step "$T/disk/mouse/system/large.bin" $((64 << 20)) 1
step_until progress_drawn || fail "the progress dialog was not drawn"
size_near "$PROGRESS" 300 140 "the progress dialog"
capture "$PROGRESS" "$T/progress.png"
reads "$(part 270 25 15 10)" "$T/progress.png" "--psm 7" "Copying the VORTILAN package ..."
reads "$(part 75 19 205 108)" "$T/progress.png" "--psm 7" Cancel
let_go
completes "$WD/disk/mouse" "$WD/disk/mouse/v &"
[ "$(stat -c %s "$WD/disk/mouse/system/large.bin")" = $((64 << 20)) ] || fail "the package was not copied whole"
[ -x "$WD/disk/mouse/v" ] || fail "no launcher in the home"
pass "installed through the mouse at $dpi dpi, the progress dialog at the scale"

# Through the keyboard: Space on Home, the name typed and Return, Tab to the check button,
# Space, Tab to Install, Space, Return.
restage
start_installer "${env[@]}"
keys space
chooser_opened
type_in_chooser keys
keys Return
wait_gone "$CHOOSER" || fail "the file chooser did not close on Return"
wait_until focused "$WIN" || fail "the installer window did not take the focus back"
# The first Tab takes the home's field, its text selected; the second there ends the
# selection, the third goes on to the check button.
keys Tab Tab Tab space
wait_until install_active || fail "Space on the check button did not make Install active"
keys Tab space
dialog_says "Start VORTILAN installation?"
answer Return
completes "$WD/keys" "$WD/keys/v &"
layout_built "$WD/keys"
pass "installed through the keyboard at $dpi dpi"
