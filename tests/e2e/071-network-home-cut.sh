#!/usr/bin/env bash
# A home on a network disk (sshfs to an sshd on 127.0.0.1) whose connection is cut during the
# copy: the mount goes, and the home's path leads into a directory of the user's own beneath
# the mount point. The undo leaves that directory and its files alone, the alert says the
# installation failed, and standard error names what is left on the network disk, which
# keeps its building mark. Mounted again, the next installation into that home completes
# after its Yes, and nothing with the installer's names is left.
. "$(dirname "$0")/lib.sh"

start_sshd
server=$T/server # what the network disk holds, as the server sees it
net=$WD/net
home=$net/inst
mkdir -p "$server" "$home/docs"
echo "the user's own" >"$home/notes"
echo "kept locally" >"$home/docs/letter"
mine=$(snapshot "$home")
mount_sshfs "$server" "$net"
# A file of the package that is copied for a while, to be held at.
head -c 8M /dev/urandom >"$WD/_0/large.bin"
package=$(package_snapshot)
mkdir "$T/package" && cp -a "$WD/_0" "$WD/_1" "$WD/_2" "$T/package" || fail "cannot keep a copy of the package"

start_installer SHELL=/bin/bash
choose_home net/inst
click_accept
click_install
dialog_says "Start VORTILAN installation?"
hold_when_made "$home/system/large.bin" answer Return || fail "the copy did not begin"
cut_sshfs "$net"
let_go
dialog_says $'Installation failed!\n\nPlease contact the Z.E.K. technical support.'
answer Return
still_running
[ "$(snapshot "$home")" = "$mine" ] || fail "the user's own directory under the mount point changed"
[ "$(ls -A "$net")" = inst ] || fail "made beside the user's directory: $(ls -A "$net")"
[ "$(package_snapshot)" = "$package" ] || fail "the package is not whole in the working directory"
[ -e "$server/inst/.vortilan-installing" ] || fail "what is left on the network disk lost its mark"
left="could not put back: $home/system no longer leads to the directory this installation made (was its disk unmounted?); left as it is: the copy $home/system, $home with its building mark"
grep -qF "$left" "$T/stderr" || fail "standard error does not say what is left: $(cat "$T/stderr")"
grep -q 'put back: removed' "$T/stderr" && fail "standard error says something was removed"
pass "the connection cut during the copy: the user's files untouched, what is left named"

mount_sshfs "$server" "$net"
click_install
dialog_says "Start VORTILAN installation?"
answer Return
dialog_says "$home already exists.  The installation will delete it with everything in it.  Delete it and install VORTILAN?"
click_yes
completes "$home"
diff -r "$T/package/_0" "$home/system" && diff -r "$T/package/_1" "$home/public" &&
  diff -r "$T/package/_2" "$home/update" || fail "the home does not hold the package"
[ "$(ls -A "$home" | sort | tr '\n' ' ')" = "public system update v " ] || fail "extra files in $home: $(ls -A "$home")"
[ "$(ls -A "$server")" = inst ] || fail "left beside the home: $(ls -A "$server")"
[ -z "$(ls -A "$WD" | grep vortilan)" ] || fail "left in the working directory: $(ls -A "$WD")"
umount "$net" || fail "cannot unmount $net"
[ "$(snapshot "$home")" = "$mine" ] || fail "the user's own directory under the mount point changed"
pass "mounted again: the next installation completes after its Yes and leaves nothing of its own"
