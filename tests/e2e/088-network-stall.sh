#!/usr/bin/env bash
# The network under a network disk stalls for twenty seconds (the slow relay holds every
# byte) while the installer waits on that disk: as it looks at a package on a share when
# Install is pressed (look), as the copy to a network home makes its directories (walk) or
# writes small files (copy), and as the package leaves its share once it is installed on a
# local disk (leaving). Throughout the stall the installer window and the progress dialog are
# drawn again within a second of being uncovered, and Cancel greys within a second of being
# pressed. Once the network is back, everything is put back as it was; the leaving comes
# once the installation is complete, with nothing left to cancel: it completes.
# cases: look walk copy leaving
. "$(dirname "$0")/lib.sh"

case=$1
if [ "$case" = walk ] || [ "$case" = copy ]; then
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
copy)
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
answers_through_stall 20 || fail "$UNANSWERED"
pass "through a stall of 20 s ($case), the windows were drawn again within a second each time, Cancel greyed within a second"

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
[ ! -e "$home" ] || fail "the home is left: $(ls -A "$home" | head)"
no_payload_in "$home"
[ "$before" = "$(package_snapshot)" ] || fail "the package is not as it was"
pass "once the network was back everything was put back: no home, the package whole"
