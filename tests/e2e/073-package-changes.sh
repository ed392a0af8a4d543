#!/usr/bin/env bash
# A package that changes under its copy fails the copy: three directories of the package,
# with SHA256SUMS beside it, are removed while the installer is held in the middle of its
# copy; let go, it fails naming the first one gone, puts everything back (nothing of the
# home is left) and keeps its window, instead of saying "completed" with files missing.
. "$(dirname "$0")/lib.sh"

package_across
fallocate -l 64M "$WD/_0/large.bin" || fail "no room for a package on /dev/shm"
for d in a b c; do
  mkdir -p "$WD/_1/$d/deep"
  for n in 1 2 3; do echo "$d $n" >"$WD/_1/$d/deep/f$n"; done
done
(cd "$WD" && find _0 _1 _2 -type f -print0 | LC_ALL=C sort -z | xargs -0 sha256sum -- >SHA256SUMS)
home=$WD/disk/inst
start_installer SHELL=/bin/bash
choose_home disk/inst
click_accept
click_install
dialog_says "Start VORTILAN installation?"
hold_when_made "$home/system/large.bin" answer Return || fail "the copy did not begin"
rm -r "$WD/_1/a" "$WD/_1/b" "$WD/_1/c"
package=$(package_snapshot large.bin)
let_go
dialog_says "Installation failed!  The VORTILAN package changed while it was copied: _1/a is gone."
answer Return
still_running
[ ! -e "$home" ] || fail "the home was left: $(ls -A "$home")"
[ "$package" = "$(package_snapshot large.bin)" ] || fail "the package is not as it was left"
grep -qF "cannot copy _1 to $home/public: _1/a is gone since Install was pressed" "$OUT/stderr" ||
  fail "standard error does not name what changed"
pass "three directories of the package removed during its copy: the installation fails, undone, naming the first"
