#!/usr/bin/env bash
# A package on another file system arrives as a move leaves it: a program of nine names
# once, with its capability; a sparse image by its data; an extended attribute and an ACL; a
# device node and a fifo; a part that is a link to a directory elsewhere, copied, the link
# left. The home's file system has room for what the copy takes, not for the sizes. A
# package with a file the user may not read is refused at Install, with nothing made.
. "$(dirname "$0")/lib.sh"

# As nobody, with a file of root's that nobody may read.
package_across
run_as_nobody
install -m 000 /dev/null "$WD/_0/secret"
before=$(package_snapshot)
install_pressed disk/inst
refusal="Installation failed! The VORTILAN package cannot be copied: you may not read $WD/_0/secret."
dialog_says "$refusal"
answer Return
no_dialog
still_running
grep -qxF "vortilan-installer: $refusal" "$T/stderr" || fail "standard error does not say why"
[ ! -e "$T/disk/inst" ] || fail "the home was made"
[ "$before" = "$(package_snapshot)" ] || fail "the package changed"
wmctrl -i -c "$WIN"
wait_exit >/dev/null
pass "a file the user may not read: refused at Install, nothing made, the window stays"

# As root: the home on a tmpfs of 24 MiB, which the sizes (36 MiB and 1 GiB) would not fit.
RUN_AS=()
package_across
MOUNTED=$T/disk
mount -t tmpfs -o size=24m,mode=755 tmpfs "$MOUNTED" || fail "cannot mount a tmpfs (the test runs as root)"
mkdir "$WD/_1/bin" "$WD/_1/lib"
head -c 4M /dev/urandom >"$WD/_1/bin/prog"
for n in 2 3 4 5 6 7 8; do ln "$WD/_1/bin/prog" "$WD/_1/bin/prog$n"; done
ln "$WD/_1/bin/prog" "$WD/_1/lib/prog"
setcap cap_net_raw+ep "$WD/_1/bin/prog" || fail "cannot set a capability"
truncate -s 1G "$WD/_1/disk.img"
printf abc | dd of="$WD/_1/disk.img" conv=notrunc status=none
echo notes >"$WD/_1/notes.txt"
setfattr -n user.note -v hello "$WD/_1/notes.txt" || fail "cannot set an attribute on /dev/shm"
setfacl -m u:nobody:r "$WD/_1/notes.txt" || fail "cannot set an ACL on /dev/shm"
mknod "$WD/_1/null" c 1 3
mkfifo "$WD/_1/pipe"
mv "$WD/_2" "$EXTRA_AREA/update-src"
ln -s "$EXTRA_AREA/update-src" "$WD/_2"
elsewhere=$(snapshot "$EXTRA_AREA/update-src")
install_through_window disk/inst SHELL=/bin/bash
completes "$WD/disk/inst"
H=$T/disk/inst
[ "$(stat -c %h "$H/public/bin/prog")" = 9 ] || fail "prog has $(stat -c %h "$H/public/bin/prog") names, not 9"
[ "$(stat -c %i "$H/public/lib/prog")" = "$(stat -c %i "$H/public/bin/prog")" ] ||
  fail "lib/prog is not linked to bin/prog"
getcap "$H/public/bin/prog" | grep -q 'cap_net_raw=ep' || fail "the capability is lost: $(getcap "$H/public/bin/prog")"
[ "$(stat -c %s "$H/public/disk.img")" = $((1 << 30)) ] || fail "the image's size changed"
[ $(($(stat -c '%b * %B' "$H/public/disk.img"))) -le $((1 << 20)) ] || fail "the image's holes were written"
[ "$(head -c 3 "$H/public/disk.img")" = abc ] || fail "the image's data is lost"
[ "$(getfattr --only-values -n user.note "$H/public/notes.txt" 2>/dev/null)" = hello ] || fail "the attribute is lost"
getfacl -p "$H/public/notes.txt" 2>/dev/null | grep -qx 'user:nobody:r--' || fail "the ACL is lost"
[ -c "$H/public/null" ] && [ "$(stat -c %t,%T "$H/public/null")" = 1,3 ] || fail "the device node is not carried"
[ -p "$H/public/pipe" ] || fail "the fifo is not carried"
[ -d "$H/update" ] && [ ! -L "$H/update" ] || fail "update is not a directory of its own"
[ -L "$WD/_2" ] && [ "$elsewhere" = "$(snapshot "$EXTRA_AREA/update-src")" ] ||
  fail "the linked part or what it leads to changed"
[ ! -e "$WD/_0" ] && [ ! -e "$WD/_1" ] || fail "the parts copied across were left"
launcher_runs "$WD/disk/inst"
pass "across file systems: hard links, capability, holes, attribute, ACL, device, fifo kept; a linked part copied"
