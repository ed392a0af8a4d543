#!/usr/bin/env bash
# A home on a slow network disk (sshfs to an SFTP server whose connection takes 3 MB a
# second): as the disk takes the package, the progress dialog's amount grows from one read
# to the next, for large files and small ones alike, and the time left is an estimate in
# seconds or minutes, never in hours. The disk sets the pace, so that the reads come at the
# same points of the copy on a fast machine as on a slow one.
. "$(dirname "$0")/lib.sh"

package_across
for i in 1 2 3 4; do head -c 5000000 /dev/urandom >"$WD/_1/large$i.bin"; done
for i in $(seq 10); do head -c 1000000 /dev/urandom >"$WD/_1/small$i.bin"; done
sums=$(cd "$WD/_1" && sha256sum large*.bin small*.bin)
size=$(du -sb --apparent-size "$WD/_0" "$WD/_1" "$WD/_2" | awk '{ n += $1 } END { print n }')
step=3000000
RELAY_STEP=$step mount_slow_sshfs "$T/remote" "$T/slow" 3000000
ln -s "$T/slow" "$WD/slow"

install_pressed slow/inst xdotool key Return
PROGRESS=$(find_window '^Installing VORTILAN$') || fail "no progress dialog appeared"

# The dialog is captured each time the relay has passed another step to the disk and holds,
# until four fifths of the package have passed, and let go at once: the captures come at the
# same points of the copy on any machine, and the holds are short, as a disk's pauses are.
passed=0 held=()
while [ "$passed" -lt $((size * 4 / 5)) ]; do
  wait_until relay_held_past "$passed" || fail "the slow disk took nothing more"
  passed=$(relay_passed)
  capture "$PROGRESS" "$T/read-${#held[@]}.png" || fail "the progress dialog cannot be captured"
  held+=("$passed")
  relay_next_step
done
relay_go_on

# Each capture read: the amount done, in bytes (to a tenth of its unit), is what the disk had
# taken: at least what the relay had passed a step before (a dialog drawn a moment late), at
# most what it had passed and what sshfs and the connection hold on their way (some 2 MB
# here); it never shrinks. The time left is an estimate in seconds or minutes.
ahead=6000000 last=0 estimates=0
for k in "${!held[@]}"; do
  line_read 66 "$T/read-$k.png"
  [[ $LINE =~ ^([0-9.]+)\ (bytes|kB|MB)\ of\  ]] || fail "the dialog does not say how much is copied: \"$LINE\""
  amount=$(awk -v n="${BASH_REMATCH[1]}" -v u="${BASH_REMATCH[2]}" \
    'BEGIN { printf "%.0f", n * (u == "MB" ? 1e6 : u == "kB" ? 1e3 : 1) }')
  [ "$amount" -ge $((held[k] - step)) ] && [ "$amount" -le $((held[k] + ahead)) ] ||
    fail "the dialog reads \"$LINE\" where the disk had taken ${held[k]} bytes"
  [ "$amount" -ge "$last" ] || fail "the amount copied shrank: $said, then \"$LINE\""
  last=$amount said="\"$LINE\""
  line_read 84 "$T/read-$k.png"
  [[ ! $LINE =~ hour ]] || fail "the time left of a copy of some seconds: \"$LINE\""
  [[ $LINE =~ ^(Estimating\ the\ time\ left\ \.\.\.|About\ [0-9]+\ (second|seconds|minute|minutes)\ left)$ ]] ||
    fail "the dialog's time left reads \"$LINE\""
  [[ $LINE =~ ^About ]] && estimates=$((estimates + 1))
done
[ "${#held[@]}" -ge 3 ] && [ "$estimates" -ge 1 ] ||
  fail "${#held[@]} reads of the dialog, $estimates of them with an estimate"
pass "the amount followed the disk over ${#held[@]} reads of the dialog, the last $said; $estimates estimates, none in hours"

completes "$WD/slow/inst"
(cd "$T/remote/inst/public" && sha256sum --quiet -c <<<"$sums") || fail "the files did not arrive whole"
pass "the installation into the slow home completes"
