#!/usr/bin/env bash
# Under the limits that shared machines, login managers and containers give a process
# (ulimit -v, ulimit -n, set in the shell that starts the installer), a package of 20,000
# small files on the disk is copied to a home on a tmpfs: within 150 MB of address space
# and 32 descriptors the installation completes, and so does a reinstall over an old home of
# as many files; at limits too low (an address space too small for a package of long names,
# descriptors too few for what an installation holds at once, or for the walk of the copy on
# its way down a package 20 directories deep) the alert names the limit, the home is gone
# and the package whole, never an abort; in an address space too small for its window, the
# installer says so and ends before it opens one.
# cases: memory memory-reinstall descriptors memory-short descriptors-short descriptors-deep memory-window
. "$(dirname "$0")/lib.sh"

# An address space in which the window starts (it needs some 14 MB) and a package of 20,000
# names of 200 letters does not fit; descriptors too few for what an installation holds
# open at once; descriptors enough to begin, but not for the walk of the copy, which holds
# two for each directory on its way down.
if [ "$1" = memory-window ]; then
  (cd "$WD" && bash -c 'ulimit -v 16000 && exec "$0"' "$INSTALLER") >"$T/stdout" 2>"$T/stderr"
  status=$?
  [ $status = 1 ] || fail "the installer ended with status $status"
  grep -qxF "vortilan-installer: the memory it may use is limited by ulimit -v 16000, too little for its window: it needs ulimit -v 16384 at least" "$T/stderr" ||
    fail "standard error does not name the limit: $(cat "$T/stderr")"
  [ -z "$(cd "$WD" && ls -A | grep -v '^_[012]$')" ] || fail "the working directory changed"
  pass "-v 16000: too little for the window, said on standard error"
  exit 0
fi

case $1 in
memory | memory-reinstall) limit=(-v 150000) ;;
descriptors) limit=(-n 32) ;;
memory-short) limit=(-v 20000) ;;
descriptors-short) limit=(-n 12) ;;
descriptors-deep) limit=(-n 32) ;;
*) fail "no case $1" ;;
esac

# 20,000 files of a few bytes in 100 directories, two levels below _1 (many_files puts
# them there).
[ "$1" = memory-short ] && long=$(printf 'x%.0s' $(seq 200)) || long=
for d in $(seq 100); do
  mkdir -p "$T/many/d$d"
  for f in $(seq 200); do printf '%s\n' "$d.$f" >"$T/many/d$d/f$f$long"; done
done
many_files() { cp -R "$T/many" "$WD/_1/many"; }
many_files
if [ "$1" = descriptors-deep ]; then
  mkdir -p "$WD/_0/$(printf 'deep/%.0s' $(seq 20))"
  echo "at the bottom" >"$WD/_0/$(printf 'deep/%.0s' $(seq 20))/file"
fi
MOUNTED=$T/fs
mkdir "$MOUNTED"
mount -t tmpfs -o mode=755 tmpfs "$MOUNTED" || fail "cannot mount a tmpfs (the test runs as root)"
ln -s "$MOUNTED" "$WD/fs"
home=$WD/fs/inst

if [ "$1" = memory-reinstall ]; then
  install_through_window fs/inst SHELL=/bin/bash
  completes "$home"
  restage
  many_files
fi
before=$(package_snapshot)

# The installer started in a shell that sets the limit, as a user's login does.
RUN_AS=(bash -c 'ulimit "$0" "$1" && exec "${@:2}"' "${limit[@]}")
start_installer SHELL=/bin/bash
[ "$1" = memory-reinstall ] && choose_home_by_return fs/inst || choose_home fs/inst
click_accept
if [ "$1" = memory-short ]; then
  # The look at Install may be what runs out, or the installation after the question.
  click_install
  DLG=$(dialog_window) || fail "no dialog after Install"
  capture "$DLG" "$T/dialog.png"
  SEEN=$(read_text "$T/dialog.png" "" -resize 200%)
  seen_holds "Start VORTILAN installation?" && answer Return
else
  install_and_confirm
fi
if [ "$1" = memory-reinstall ]; then
  dialog_says "$home already exists.  The installation will delete it with everything in it.  Delete it and install VORTILAN?"
  click_yes
fi

case $1 in
memory | memory-reinstall | descriptors)
  completes "$home"
  diff -r "$T/many" "$home/public/many" >/dev/null || fail "not every file was copied whole"
  rm -r "$home/public/many"
  layout_built "$home"
  launcher_runs "$home"
  [ -z "$(ls -A "$MOUNTED" | grep -v '^inst$')" ] || fail "left beside the home: $(ls -A "$MOUNTED")"
  pass "${limit[*]}: the 20,000 files copied across, the installation complete"
  ;;
*)
  if [ "${limit[0]}" = -v ]; then
    dialog_says "Installation failed!  The installer ran out of memory: the memory it may use is limited to 20 MiB (ulimit -v 20000).  Please raise that limit, or start the installer where it is higher."
  else
    dialog_says "Installation failed!  Too many open files: the installer may have only ${limit[1]} open (ulimit -n ${limit[1]}).  Please raise that limit, or start the installer where it is higher."
  fi
  answer Return
  still_running
  [ "$before" = "$(package_snapshot)" ] || fail "the package is not back whole"
  [ ! -e "$MOUNTED/inst" ] && [ -z "$(ls -A "$MOUNTED")" ] || fail "left on the home's disk: $(ls -A "$MOUNTED")"
  no_payload_in "$home"
  if [ "$1" = descriptors-short ]; then
    grep -qF "cannot install: Too many open files (nothing was done)" "$T/stderr" ||
      fail "standard error does not say that nothing was done"
  elif [ "$1" = memory-short ]; then
    grep -qF "The installer ran out of memory: the memory it may use is limited to 20 MiB (ulimit -v 20000)." "$T/stderr" ||
      fail "standard error does not name the limit"
  else
    grep "put back: " "$T/stderr" | grep -q "removed $home\$" ||
      fail "standard error does not say what was put back"
  fi
  pass "${limit[*]}: the alert names the limit, the home gone, the package whole"
  ;;
esac
