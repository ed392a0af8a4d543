#!/usr/bin/env bash
# A home that is a link (here to an empty directory on a tmpfs) is the directory it leads
# to: the installation goes there, the dialogs name that directory, and the link stays a
# link to it; chosen again, the installation there is the one replaced. The second time the
# name is typed in the chooser as linked/., which stays that (the chooser's completion, as
# its list begins with "../", made it linked/.., the directory above).
. "$(dirname "$0")/lib.sh"

EXTRA_AREA=$(own_dir /dev/shm/vortilan-e2e-) || fail "cannot make a directory of the test's own in /dev/shm"
mkdir -m 755 "$EXTRA_AREA/target" || fail "cannot make $EXTRA_AREA/target"
target=$EXTRA_AREA/target
ln -s "$target" "$WD/linked"

# still_linked: $WD/linked is the same link as before, and the home a directory.
still_linked() {
  [ -L "$WD/linked" ] && [ "$(readlink "$WD/linked")" = "$target" ] || fail "the link was not kept"
  [ -d "$target" ] && [ ! -L "$target" ] || fail "$target is not a directory"
}

start_installer SHELL=/bin/bash
choose_home_by_return linked
click_accept
install_and_confirm
completes "$target"
still_linked
layout_built "$target"
expected_launcher /bin/bash "$target" | cmp -s - "$target/v" || fail "the launcher is not for $target"
pass "a home that is a link: installed into the directory it leads to, the link kept"

restage
start_installer SHELL=/bin/bash
open_chooser
type_into_field linked/.
[ "$(chooser_field)" = "$WD/linked/." ] || fail "linked/. typed became \"$(chooser_field)\""
close_chooser 367 357 OK
click_accept
install_and_confirm
dialog_says "$target already exists.  The installation will delete it with everything in it.  Delete it and install VORTILAN?"
click_yes
completes "$target"
still_linked
layout_built "$target"
nothing_beside "$target"
pass "the link chosen again: the installation it leads to replaced, the link kept"
