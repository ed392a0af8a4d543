#!/usr/bin/env bash
# A home that an administrator made for the user (empty, owned by the user, inside a
# directory the user may not write, as /opt/vortilan in /opt): run as the user nobody, the
# installation goes into it without the second question, keeping its owner and mode; a
# reinstall over it, which cannot rename it within its parent, completes too, leaves nothing
# behind and takes away the write bit its group was given meanwhile.
. "$(dirname "$0")/lib.sh"

run_as_nobody
mkdir -m 755 "$T/opt"
mkdir -m 750 "$T/opt/vortilan"
chown nobody:nogroup "$T/opt/vortilan"
ln -s "$T/opt" "$WD/opt"
setpriv --reuid=nobody --regid=nogroup --clear-groups touch "$T/opt/probe" 2>/dev/null &&
  fail "the user nobody may write $T/opt"

# owner_and_mode_kept: the home is still nobody's, mode 750.
owner_and_mode_kept() {
  [ "$(stat -c '%U %a' "$T/opt/vortilan")" = "nobody 750" ] ||
    fail "the home is now $(stat -c '%U %a' "$T/opt/vortilan") $1"
}

start_installer SHELL=/bin/bash
choose_home_by_return opt/vortilan
click_accept
install_and_confirm
completes "$WD/opt/vortilan"
layout_built "$WD/opt/vortilan"
owner_and_mode_kept "after the installation"
launcher_runs "$WD/opt/vortilan"
pass "an empty home prepared by an administrator: installed into without the second question"

restage
chown -R nobody:nogroup "$WD"
chmod 770 "$T/opt/vortilan"
start_installer SHELL=/bin/bash
choose_home_by_return opt/vortilan
click_accept
install_and_confirm
dialog_says "$WD/opt/vortilan already exists.  The installation will delete it with everything in it.  Delete it and install VORTILAN?"
click_yes
completes "$WD/opt/vortilan"
layout_built "$WD/opt/vortilan"
owner_and_mode_kept "after the reinstall (770 before it)"
[ "$(ls -A "$T/opt")" = vortilan ] || fail "left beside the home: $(ls -A "$T/opt")"
launcher_runs "$WD/opt/vortilan"
pass "a reinstall over it, its parent not writable: completes, nothing left behind, its group's write gone"
