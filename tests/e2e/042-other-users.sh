#!/usr/bin/env bash
# A home that other users can change is refused before anything changes: a directory of
# another user's on the way to it, or the home itself when it stays and is another user's.
# In a directory open to all and sticky, as /tmp, new homes install as root and as another
# user, and so does that user's reinstall over its own installation. (A home prepared for
# the user in a root-owned parent and root's installations are in 068 and 062.)
. "$(dirname "$0")/lib.sh"

# pub: as /tmp, root's, sticky and open to all; reached from the working directory by a link.
mkdir -m 1777 "$T/pub"
ln -s "$T/pub" "$WD/pub"
as_user nobody mkdir -m 777 "$T/pub/anyone" # an empty directory, opened to all
as_user nobody mkdir -m 755 "$T/pub/theirs" # where a new home would go
as_user nobody mkdir -m 755 "$T/pub/keep"   # an empty directory of its own
# A VORTILAN installation that daemon made and opened to all.
as_user daemon mkdir -m 777 "$T/pub/shaped" "$T/pub/shaped/system" "$T/pub/shaped/public" \
  "$T/pub/shaped/update"
expected_launcher /bin/bash "$T/pub/shaped" | as_user daemon tee "$T/pub/shaped/v" >/dev/null
as_user daemon chmod 777 "$T/pub/shaped/v"

# refused HOME DIR: HOME is chosen and Install pressed: refused, naming DIR as another
# user's, on the screen and on standard error; the window stays, and neither pub (with its
# owners) nor the package in the working directory changed.
refused() {
  local before package why="$2 may be changed by other users: it belongs to another user."
  before=$(snapshot_with_owners "$T/pub")
  package=$(package_snapshot)
  choose_path "$1"
  click_install
  dialog_says "Please choose another installation HOME!  $why"
  answer Return
  no_dialog
  still_running
  grep -qxF "vortilan-installer: Please choose another installation HOME! $why" "$T/stderr" ||
    fail "standard error does not say why $1 is refused"
  [ "$before" = "$(snapshot_with_owners "$T/pub")" ] || fail "$T/pub changed"
  [ "$package" = "$(package_snapshot)" ] || fail "the package changed"
  payload_in_place
}

start_installer SHELL=/bin/bash
click_accept
refused "$WD/pub/anyone" "$T/pub/anyone"
pass "root, an empty directory of nobody's, open to all: refused, nothing changed"
refused "$WD/pub/keep" "$T/pub/keep"
pass "root, an empty directory of nobody's, mode 755: refused, nothing changed"
refused "$WD/pub/theirs/new" "$T/pub/theirs"
pass "root, a new home in a directory of nobody's: refused, nothing changed"
wmctrl -i -c "$WIN"
[ "$(wait_exit)" = 0 ] || fail "exit status after closing"

start_installer SHELL=/bin/bash
click_accept
choose_path "$WD/pub/rootnew"
install_and_confirm
completes "$WD/pub/rootnew"
layout_built "$WD/pub/rootnew"
pass "root, a new home in a sticky directory open to all: installed"

restage
run_as_nobody
start_installer SHELL=/bin/bash
click_accept
refused "$WD/pub/shaped" "$T/pub/shaped"
pass "nobody, an installation of daemon's open to all in a sticky directory: refused, nothing changed"
choose_path "$WD/pub/mine"
install_and_confirm
completes "$WD/pub/mine"
layout_built "$WD/pub/mine"
[ "$(stat -c %U "$T/pub/mine")" = nobody ] || fail "the home is not nobody's"
pass "nobody, a new home in a sticky directory open to all: installed"

restage
chown -R nobody:nogroup "$WD"
start_installer SHELL=/bin/bash
click_accept
choose_path "$WD/pub/mine"
install_and_confirm
dialog_says "$WD/pub/mine already exists.  The installation will delete it with everything in it.  Delete it and install VORTILAN?"
click_yes
completes "$WD/pub/mine"
layout_built "$WD/pub/mine"
nothing_beside "$T/pub/mine"
launcher_runs "$WD/pub/mine"
pass "nobody, a reinstall over its own installation there: installed, nothing left behind"

# A reinstall by nobody over its installation in a home prepared for it in a directory of
# root's (so its entries are moved aside inside it), where the program was once run as root
# and left a directory of root's: all the rest of the old home goes, and what is left is
# named, with whose it is and what to do, in an alert before the installer ends and on
# standard error: the directory of root's, and the hidden directory inside the new home
# that holds it.
mkdir -m 755 "$T/pub/opt"
mkdir -m 755 "$T/pub/opt/prepared"
chown nobody:nogroup "$T/pub/opt/prepared"
home=$WD/pub/opt/prepared
as_user nobody mkdir "$T/pub/opt/prepared/"{system,public,update,public/many}
for n in $(seq 50); do echo "$n" | as_user nobody tee "$T/pub/opt/prepared/public/many/f$n" >/dev/null; done
expected_launcher /bin/bash "$home" | as_user nobody tee "$T/pub/opt/prepared/v" >/dev/null
mkdir -m 755 "$T/pub/opt/prepared/public/rootdir"
echo "root's" >"$T/pub/opt/prepared/public/rootdir/rootfile"
restage
chown -R nobody:nogroup "$WD"
start_installer SHELL=/bin/bash
click_accept
choose_path "$home"
install_and_confirm
dialog_says "$home already exists.  The installation will delete it with everything in it.  Delete it and install VORTILAN?"
click_yes
dialog_says "VORTILAN installation has completed.  To launch the program: $home/v &"
answer Return
aside=$home/.vortilan-old-$PID
left="$aside/public/rootdir could not be removed: it belongs to root"
rest="hat is left of it is in the hidden directory $aside"
dialog_says "The old VORTILAN installation could not be removed entirely.  $left.  W$rest.  Please remove that directory as root."
answer Return
[ "$(wait_exit)" = 0 ] || fail "exit status after the installation"
grep -qxF "vortilan-installer: the old installation was not all removed: $left; w$rest; please remove that directory as root" "$T/stderr" ||
  fail "standard error does not say what was left: $(cat "$T/stderr")"
[ "$(cd "$T/pub/opt/prepared" && find .vortilan-old-* | sort | tr '\n' ' ')" = \
  "$(basename "$aside") $(basename "$aside")/public $(basename "$aside")/public/rootdir $(basename "$aside")/public/rootdir/rootfile " ] ||
  fail "more is left of the old home than root's directory: $(cd "$T/pub/opt/prepared" && find .vortilan-old-*)"
launcher_runs "$home"
pass "nobody, a reinstall over an old home holding a directory of root's: the rest removed, what is left named in an alert and on standard error"
