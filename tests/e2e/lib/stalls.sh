# Stalls of the network under a network disk, sourced by lib.sh: the slow relay
# (tests/e2e/slow_relay.py, mount_slow_sshfs) made to hold every byte, and whether the
# installer's windows answer meanwhile.

# stall_network: from now on the slow relay lets no byte pass, either way.
stall_network() { : >"$T/relay.hold"; }
# resume_network: the stall ends; what was held goes on.
resume_network() { rm -f "$T/relay.hold"; }
# network_held: the relay holds back bytes of a request or an answer, so that whoever sent
# the request waits for the network.
network_held() { grep -q '^held [1-9]' "$T/relay" 2>/dev/null; }

# stall_holds: waits until the stall holds back a request of the installer, and notes then
# in STALLED_AT (an $EPOCHREALTIME).
stall_holds() {
  wait_until network_held || return 1
  STALLED_AT=$EPOCHREALTIME
}

# stall_when COMMAND...: stalls the network the moment COMMAND succeeds (looked at every
# twentieth of a second); false, nothing stalled, when that does not come within WAIT_LIMIT.
stall_when() {
  local deadline=$((SECONDS + WAIT_LIMIT))
  until "$@"; do
    [ $SECONDS -lt $deadline ] || return 1
    read -rt 0.05 -u "$NAP_FD" || :
  done
  stall_network
}

# stall_when_gone PATH COMMAND...: runs COMMAND (the key that sets the installer to work)
# while PATH is watched without pause, and stalls the network the moment PATH is gone, to
# catch a step of the installer's own however fast it goes; false, nothing stalled, when
# PATH is not gone within WAIT_LIMIT.
stall_when_gone() {
  local path=$1 watcher
  shift
  (
    deadline=$((SECONDS + WAIT_LIMIT))
    while [ -e "$path" ]; do
      [ $SECONDS -lt $deadline ] || exit 1
      nap
    done
    stall_network
  ) &
  watcher=$!
  "$@"
  wait "$watcher"
}

# ms_since TIME: the milliseconds since TIME, an $EPOCHREALTIME.
ms_since() {
  local now=$EPOCHREALTIME
  echo $(((${now/./} - ${1/./}) / 1000))
}

# drawn_when_uncovered ID COMMAND...: window ID, unmapped and mapped again (as it is when a
# window over it goes away), is drawn again within a second: COMMAND, a look at its pixels,
# begun within a second of the map sees it drawn (a window the toolkit does not draw again
# shows a single colour). SLOWEST is the most milliseconds from a map or a press to the end
# of the look that saw it answered.
SLOWEST=0
drawn_when_uncovered() {
  local id=$1
  shift
  xdotool windowunmap --sync "$id" && xdotool windowmap --sync "$id" || return 1
  answered_within_a_second "$@"
}
# answered_within_a_second COMMAND...: COMMAND succeeds at a look begun within a second.
answered_within_a_second() {
  local since=$EPOCHREALTIME took
  until "$@"; do
    [ "$(ms_since "$since")" -lt 1000 ] || return 1
  done
  took=$(ms_since "$since")
  [ "$took" -le "$SLOWEST" ] || SLOWEST=$took
}

# cancel_greys_at_once: the progress dialog's Cancel, pressed, is drawn greyed within a second.
cancel_greys_at_once() {
  click_cancel
  answered_within_a_second cancel_greyed
}

# answers_through_stall SECONDS [uncancelled]: until SECONDS have passed since the stall held
# the installer (stall_holds), look after look, the installer window (WIN) and the progress
# dialog (PROGRESS) are drawn again within a second of being uncovered; at the first look
# Cancel is pressed (unless uncancelled) and greys within a second. False, with UNANSWERED
# saying what did not answer and when, when one does not.
answers_through_stall() {
  local pressed=${2:-} looks=0
  while [ "$(ms_since "$STALLED_AT")" -lt $(($1 * 1000)) ]; do
    drawn_when_uncovered "$WIN" drawn "$WIN" ||
      { UNANSWERED="the installer window was not drawn again within a second of being uncovered"; break; }
    drawn_when_uncovered "$PROGRESS" progress_drawn ||
      { UNANSWERED="the progress dialog was not drawn again within a second of being uncovered"; break; }
    if [ -z "$pressed" ]; then
      cancel_greys_at_once || { UNANSWERED="Cancel did not grey within a second of being pressed"; break; }
      pressed=yes
    fi
    looks=$((looks + 1))
  done
  [ -z "${UNANSWERED:-}" ] && network_held && return 0
  UNANSWERED="${UNANSWERED:-the stall no longer held the installer}, $(ms_since "$STALLED_AT") ms into the stall, after $looks looks"
  return 1
}
