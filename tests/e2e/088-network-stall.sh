#!/usr/bin/env bash
# The network under a network disk stalls for twenty seconds (the slow relay holds every
# byte) while the installer waits on that disk: as it looks at a package on a share when
# Install is pressed (look), as the copy to a network home makes its directories (walk) or
# writes small files (copy), and as the package leaves its share once it is installed on a
# local disk (leaving). Throughout the stall the installer window and the progress dialog are
# drawn again within a second of being uncovered, and Cancel greys within a second of being
# pressed. Once the network is back, everything is put back as it was; the leaving comes
# once the installation is complete, with nothing left to cancel: it completes. A signal
# that comes during a stall of the copy (signal) is taken at once, the windows answering on,
# and once the network is back everything is put back and the installer ends by it; a
# display lost then (display) ends the installer only once everything is put back.
# cases: look walk copy leaving signal display
. "$(dirname "$0")/lib.sh"

case=$1
if [ "$case" != look ] && [ "$case" != leaving ]; then
  # The package on /dev/shm, the home on the share.
  package_across
  mount_slow_sshfs "$T/remote" "$T/slow" 2000000
  ln -s "$T/slow" "$WD/slow"
  name=slow/inst home=$T/remote/inst
  if [ "$case" = walk ]; then
    mkdir -p "$WD/_0/tree/"d{0001..2000}
  else
    mkdir "$WD/_0/small"
    for i in $(seq 2000); do head -c 4096 /dev/urandom >"$WD/_0/small/f$i"; done
  fi
else
  # The package on the share, the home on the local disk; the share asked afresh each time.
  mount_slow_sshfs "$T/remote" "$T/slow" 20000000 -o cache=no
  use_working_dir "$T/slow/wd"
  mkdir "$T/disk"
  name=$T/disk/inst home=$T/disk/inst
fi
before=$(package_snapshot)
# put_back: nothing is left of the home, and the package is as it was.
put_back() {
  [ ! -e "$home" ] || fail "the home is left: $(ls -A "$home" | head)"
  [ "$before" = "$(package_snapshot)" ] || fail "the package is not as it was"
}

start_installer SHELL=/bin/bash
choose_home "$name"
click_accept
case $case in
look)
  stall_network
  click_install
  ;;
walk)
  click_install
  dialog_says "Start VORTILAN installation?"
  # The walk has made the copy's top directory: its next directory waits for the network.
  hold_when_made "$home/system" answer Return || fail "the copy did not begin"
  stall_network
  let_go
  ;;
copy | signal | display)
  click_install
  dialog_says "Start VORTILAN installation?"
  answer Return
  stall_when relay_took 3000000 || fail "the copy did not reach the network home"
  ;;
leaving)
  click_install
  dialog_says "Start VORTILAN installation?"
  # The launcher written, the installation is complete but for its flush: the package is
  # to leave the share next.
  hold_when_made "$home/v" answer Return || fail "the installation did not reach its launcher"
  stall_network
  let_go
  ;;
esac
stall_holds || fail "the installer did not wait on the network"
PROGRESS=$(find_window '^Installing VORTILAN$') || fail "no progress dialog while the network stalls"
if [ "$case" = display ]; then
  lose_display
  for_a_moment kill -0 "$PID" 2>/dev/null || fail "the installer ended with the copy waiting on the network"
  resume_network
  [ "$(wait_exit)" = 1 ] || fail "exit status $(cat "$OUT/status") once the display was lost"
  put_back
  grep -qF "put back: removed the copy $WD/slow/inst/system" "$T/stderr" ||
    fail "standard error does not say what was put back"
  pass "the display lost during a stall: once the network was back everything was put back, then the installer ended, status 1"
  exit 0
fi
if [ "$case" = signal ]; then
  kill -TERM "$PID"
  wait_until signal_taken || fail "the installer did not take the signal"
  answers_through_stall 20 uncancelled || fail "$UNANSWERED"
  pass "through a stall of 20 s with a signal taken, the windows were drawn again within a second each time (the slowest in $SLOWEST ms)"
  resume_network
  [ "$(wait_exit)" = 143 ] || fail "the installer did not end by the signal"
  put_back
  grep -qF "stopped by a signal: Terminated" "$T/stderr" && grep -qF "put back: removed the copy" "$T/stderr" ||
    fail "standard error does not say that the signal stopped the installation and what was put back"
  pass "once the network was back everything was put back, and the installer ended by the signal"
  exit 0
fi
answers_through_stall 20 || fail "$UNANSWERED"
pass "through a stall of 20 s ($case), the windows were drawn again within a second each time, Cancel greyed within a second (the slowest answer seen in $SLOWEST ms)"
# The dialog says that it waits for the disk (or, once the package's entries are gone, that
# their removal goes to the disk), not a time grown stale.
if [ "$case" = copy ] || [ "$case" = leaving ]; then
  line_reads 84 "Waiting for the disk ..." ||
    { [ "$case" = leaving ] && line_reads 84 "Writing to the disk ..."; } ||
    fail "20 s into the stall the dialog reads \"$LINE\""
  pass "20 s into the stall the dialog reads \"$LINE\""
fi

resume_network
wait_gone "$PROGRESS" || fail "the progress dialog did not go once the network was back"
if [ "$case" = leaving ]; then
  completes "$home"
  layout_built "$home"
  [ -z "$(ls -A "$WD")" ] || fail "left in the working directory: $(ls -A "$WD")"
  pass "once the network was back the package left the share, and the installation completed"
  exit 0
fi
no_dialog
still_running
put_back
no_payload_in "$home"
pass "once the network was back everything was put back: no home, the package whole"
