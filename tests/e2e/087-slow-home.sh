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
mount_slow_sshfs "$T/remote" "$T/slow" 3000000
ln -s "$T/slow" "$WD/slow"

install_pressed slow/inst xdotool key Return
PROGRESS=$(find_window '^Installing VORTILAN$') || fail "no progress dialog appeared"

# amount_shown: the amount done that the dialog reads, in bytes (to a tenth of its unit).
amount_shown() {
  line_read 66
  [[ $LINE =~ ^([0-9.]+)\ (bytes|kB|MB)\ of\  ]] || return 1
  AMOUNT=$(awk -v n="${BASH_REMATCH[1]}" -v u="${BASH_REMATCH[2]}" \
    'BEGIN { printf "%d", n * (u == "MB" ? 1e6 : u == "kB" ? 1e3 : 1) }')
}
# A read each time the disk has taken another 1.5 MB, until it has taken four fifths.
last=-1 reads=0 estimates=0 said=
while ! relay_took $((size * 4 / 5)); do
  wait_until relay_took $(($(relay_taken) + 1500000)) || fail "the slow disk took nothing more"
  amount_shown || fail "the dialog does not say how much is copied: \"$LINE\""
  [ "$AMOUNT" -gt "$last" ] || fail "the amount copied did not grow: $said, then \"$LINE\""
  last=$AMOUNT said="\"$LINE\"" reads=$((reads + 1))
  line_read 84
  [[ ! $LINE =~ hour ]] || fail "the time left of a copy of some seconds: \"$LINE\""
  [[ $LINE =~ ^(Estimating\ the\ time\ left\ \.\.\.|About\ [0-9]+\ (second|seconds|minute|minutes)\ left)$ ]] ||
    fail "the dialog's time left reads \"$LINE\""
  [[ $LINE =~ ^About ]] && estimates=$((estimates + 1))
done
[ "$reads" -ge 3 ] && [ "$estimates" -ge 1 ] ||
  fail "$reads reads of the dialog, $estimates of them with an estimate"
pass "the amount grew over $reads reads of the dialog, the last $said; $estimates estimates, none in hours"

completes "$WD/slow/inst"
(cd "$T/remote/inst/public" && sha256sum --quiet -c <<<"$sums") || fail "the files did not arrive whole"
pass "the installation into the slow home completes"
