#!/usr/bin/env bash
# Failures the user can meet: a home whose folder does not exist, a working directory removed
# while the window is open, a home from which programs cannot run, and no reachable display.
. "$(dirname "$0")/lib.sh"

start_installer SHELL=/bin/bash
choose_home missing/inst
click_accept
click_install
dialog_says "Please choose another installation HOME!  The folder $WD/missing does not exist."
answer Return
no_dialog
still_running
payload_in_place
[ ! -e "$WD/missing" ] || fail "the missing parent was made"
grep -qxF "vortilan-installer: Please choose another installation HOME! The folder $WD/missing does not exist." "$T/stderr" ||
  fail "standard error does not name the missing folder: $(cat "$T/stderr")"
[ ! -s "$T/stdout" ] || fail "a progress line after a refusal"
pass "a home whose parent does not exist: refused at Install, before the question, naming the folder"
kill "$PID"
wait_exit >/dev/null

# The working directory removed while the window is open (the package's folder deleted, or
# its stick's mount point gone), then a name typed in the chooser, which then starts in no
# directory, and Install: the failure alert says why, the window stays, nothing is made.
WD=$T/doomed
restage
start_installer SHELL=/bin/bash
click_accept
rm -rf "$WD"
before=$(ls -A "$T")
click_home
CHOOSER=$(find_window '^VORTILAN Installation Home$') || fail "the file chooser did not appear"
ready "$CHOOSER" || fail "the file chooser was not drawn and focused"
chooser_field >/dev/null || fail "the harness cannot read the file chooser's field"
# The chooser, in no directory, shows "." and puts its cursor back at the start after each
# key: the name is pasted in place of it, as one event.
keys End shift+Home BackSpace
# shellcheck disable=SC2034 # what type_in_chooser appends the name to
PRESET=
type_in_chooser a-home-named-where-the-working-directory-is-gone-and-so-pasted-whole
close_chooser 367 357 OK
click_install
dialog_says "Installation failed!  The folder of the VORTILAN package is no longer there: it was removed, or its disk was taken out.  Please start the installer again in the package's folder."
answer Return
still_running
[ "$(ls -A "$T")" = "$before" ] || fail "made beside the working directory: $(ls -A "$T")"
grep -qF "vortilan-installer: Installation failed! The folder of the VORTILAN package is no longer there" "$T/stderr" ||
  fail "standard error does not say why: $(cat "$T/stderr")"
pass "the working directory removed while the window is open: the failure alert, the window open, nothing made"
kill "$PID"
wait_exit >/dev/null
WD=$T/wd

# Homes from which the launcher could not run, each on a file system of its own (the
# package is copied across to it), in turn under the one name the window holds: a tmpfs
# mounted noexec, refused before the question with nothing made; and bindfs dropping every
# run bit and ignoring chmod (as a FAT stick mounted showexec), which takes the launcher
# without its mode: the installation fails and is undone.
mkdir "$T/noexec" "$T/showexec" "$T/showexec-disk"
mount -t tmpfs -o noexec,mode=755 tmpfs "$T/noexec" || fail "cannot mount a tmpfs (as root)"
UNMOUNT+=("$T/noexec")
bindfs --perms=a-x --chmod-ignore "$T/showexec-disk" "$T/showexec" || fail "cannot mount bindfs"
UNMOUNT+=("$T/showexec")
ln -s "$T/noexec" "$WD/disk"
package=$(package_snapshot)
home=$WD/disk/inst
start_installer SHELL=/bin/bash
choose_home disk/inst
click_accept
for disk in noexec showexec; do
  ln -sfn "$T/$disk" "$WD/disk"
  click_install
  if [ $disk = noexec ]; then
    said="Please choose another installation HOME! $home lies on a file system where programs may not be run."
    dialog_says "$said"
    answer Return
    no_dialog
    grep -qxF "vortilan-installer: $said" "$T/stderr" || fail "standard error does not give the refusal"
    outcome="refused before the question"
  else
    dialog_says "Start VORTILAN installation?"
    answer Return
    dialog_says "Installation failed!  The disk did not keep the launcher's mode: programs cannot be run from $home."
    answer Return
    said="the disk did not keep the launcher's mode: $home/v shows 644 where 755 was set"
    grep -qxF "vortilan-installer: $said" "$T/stderr" || fail "standard error does not name the failed step"
    grep -qF "put back: removed $home/v; " "$T/stderr" || fail "standard error does not say what was put back"
    outcome="the installation failed and was undone"
  fi
  still_running
  [ -z "$(ls -A "$T/$disk")" ] || fail "$disk: left on the disk: $(ls -A "$T/$disk")"
  [ "$package" = "$(package_snapshot)" ] || fail "$disk: the package is not whole"
  no_payload_in "$home"
  pass "a home on $disk: $outcome, nothing left there, the package whole, the window open"
done
kill "$PID"
wait_exit >/dev/null

# A display number above those that the tests' X servers (scripts/with-x.sh) and the
# compositors' XWayland take, so that none is started on it meanwhile.
n=9000
while [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ]; do n=$((n + 1)); done
(cd "$WD" && DISPLAY=:$n "$INSTALLER" >"$T/stdout" 2>"$T/stderr")
status=$?
[ "$status" = 1 ] || fail "status $status without a display"
[ "$(cat "$T/stderr")" = "Can't open display: :$n" ] || fail "stderr: $(cat "$T/stderr")"
payload_in_place
pass "no display: status 1 and the toolkit's message"
