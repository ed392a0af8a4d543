# Shared helpers for the end-to-end tests, sourced by each NNN-topic.sh: a working directory
# with the demo package, the installer started in it, clicks on its widgets, the file
# chooser, and what its dialogs say (read from screenshots with OCR). They lie in topic files
# in lib/, sourced below; this file makes the test's own directory and state.
# The tests need INSTALLER (the binary), TOP (the source tree) and DISPLAY (a running X
# server with a window manager).
set -u
: "${INSTALLER:?}" "${TOP:?}" "${DISPLAY:?}"
# OCR on one core: the tests run side by side, and tesseract would start a thread for every
# core in each of them.
export OMP_THREAD_LIMIT=1

# own_dir PREFIX: makes a directory PREFIXNNNNNN of the test's own (mode 755) and prints its
# name. Its number is drawn at random, and mkdir, which fails on a name that exists, takes
# it: never a directory of another test, of this suite or of another one running beside it
# (a process ID, as names went before, comes again once the IDs wrap, and may be another
# PID namespace's too). Digits only, since OCR reads them back reliably; from 100000 on, so
# that no name made of a process ID is one of these.
own_dir() {
  local dir _
  for _ in $(seq 100); do
    dir=$1$((100000 + SRANDOM % 900000))
    mkdir -m 755 "$dir" 2>/dev/null && echo "$dir" && return 0
  done
  return 1
}
T=$(own_dir /tmp/vortilan-e2e-) || { echo "FAIL: cannot make a directory of the test's own in /tmp" >&2; exit 1; }
WD=$T/wd                 # the working directory the installer starts in
export HOME=$T/home      # the file chooser keeps its settings here
mkdir -p "$WD" "$HOME"
"$TOP/scripts/stage-demo.sh" "$WD"
PID=
WIN=
OUT=$T                  # where the installer driven now keeps its streams, pid and status
STARTED=()              # every installer the test started
STARTED_OUT=()          # where each keeps its streams, pid and status
WIN_SEEN=()             # and their windows
COMPOSITOR=             # a nested Wayland compositor of the test's own (on_wayland)
UNMOUNT=()              # mounts of the test's own, undone at its end (the last first)
DETACH=()               # loop devices of the test's own, detached at its end, after UNMOUNT
SSHD_PID=               # an sshd of the test's own (start_sshd)
RUN_AS=()               # a command prefix that runs the installer as another user

# All waiting of the suite is in these helpers, on something observable and bounded by
# WAIT_LIMIT seconds: generous, since a loaded 2-core machine running the sanitized build is
# slow, and only a failure ever waits that long.
WAIT_LIMIT=60

. "$TOP/tests/e2e/lib/waits.sh"
. "$TOP/tests/e2e/lib/installer.sh"
. "$TOP/tests/e2e/lib/window.sh"
. "$TOP/tests/e2e/lib/chooser.sh"
. "$TOP/tests/e2e/lib/dialogs.sh"
. "$TOP/tests/e2e/lib/holds.sh"
. "$TOP/tests/e2e/lib/desktops.sh"
. "$TOP/tests/e2e/lib/disks.sh"
. "$TOP/tests/e2e/lib/package.sh"
. "$TOP/tests/e2e/lib/installations.sh"
. "$TOP/tests/e2e/lib/stalls.sh"
