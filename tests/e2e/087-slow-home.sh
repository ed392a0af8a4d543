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

# A stall of the slow disk in the middle of a copy to it (the relay lets no byte pass, as a
# network that stands still): once nothing has been done for a few seconds the dialog says
# that it waits for the disk, not a time grown stale; once the disk answers again it says no
# time before it has seen the new rate for a few seconds, and then none that is not within
# half to twice what the copy still takes (two seconds more for the reads' own pace) while
# more than three seconds of it are left.
restage
for i in 1 2 3 4 5 6; do head -c 5000000 /dev/urandom >"$WD/_1/large$i.bin"; done
size=$(du -sb --apparent-size "$WD/_0" "$WD/_1" "$WD/_2" | awk '{ n += $1 } END { print n }')
taken=$(relay_taken)
install_pressed slow/stalled xdotool key Return
PROGRESS=$(find_window '^Installing VORTILAN$') || fail "no progress dialog appeared"
wait_until relay_took $((taken + size / 3)) || fail "the slow disk took nothing more"
stall_network
wait_until line_reads 84 "Waiting for the disk ..." ||
  fail "during a stall of the disk the dialog reads \"$LINE\""
pass "during a stall of the disk the dialog reads \"$LINE\""
resume_network
let_go_at=$(date +%s.%N)
times_left_read "$T/times" || fail "the copy did not end after the stall: $(tail -1 "$T/times")"
awk -F '\t' -v go="$let_go_at" '
  { at[NR] = $1; said[NR] = $3 }
  END {
    end = at[NR]
    for (i = 1; i < NR; i++) {
      text = said[i]
      if (text ~ /^(Waiting for the disk|Estimating the time left) \.\.\.$/)
        continue
      if (text !~ /^About [0-9]+ (second|seconds|minute|minutes) left$/) {
        printf "the dialog read \"%s\" after the stall\n", text
        exit 1
      }
      split(text, w, " ")
      shown = w[2] * (w[3] ~ /^minute/ ? 60 : 1)
      truth = end - at[i]
      if (at[i] - go < 2.5) {
        printf "%.1f s after the stall ended the dialog read \"%s\", before it could know the rate\n", at[i] - go, text
        exit 1
      }
      # In the last three seconds of the copy, less than the window of its rate, a change of
      # pace (the relay and sshfs starved of the processor, then let run) cannot be seen
      # before the end: those reads are not held to the bound.
      if (truth < 3)
        continue
      if (shown > 2 * truth + 2 || shown < truth / 2 - 2) {
        printf "%.1f s after the stall the dialog read \"%s\", with %.1f s left\n", at[i] - go, text, truth
        exit 1
      }
      times++
    }
    printf "%d reads after the stall, %d of them times within half to twice the truth, the copy ending %.1f s after it\n", NR - 1, times, end - go
  }' "$T/times" >"$T/times.said" || fail "$(cat "$T/times.said"); the reads: $(cat "$T/times")"
pass "$(cat "$T/times.said")"
completes "$WD/slow/stalled"

# The package on the slow disk, the home on the local one: once the new installation is
# complete, the package leaves the slow disk under a dialog of its own, its step and the
# entries removed of all; held there by a stall, it says it waits for the disk, and the
# installation completes once the disk answers again.
WD=$T/slow/package
"$TOP/scripts/stage-demo.sh" "$T/remote/package"
mkdir "$T/remote/package/_1/many"
for i in $(seq 5000); do : >"$T/remote/package/_1/many/f$i"; done
entries=$(cd "$T/remote/package" && find _0 _1 _2 | wc -l)
mkdir -p "$T/disk"
install_pressed "$T/disk/left" stall_when_gone "$T/remote/package/_1" xdotool key Return ||
  fail "the package did not leave the slow disk"
wait_until step_shown "Removing the package from its disk ..." ||
  fail "no dialog says that the package leaves its disk (\"$LINE\")"
line_read 66
[[ $LINE =~ ^([0-9,]+)\ of\ ([0-9,]+)\ entries$ ]] && [ "${BASH_REMATCH[2]//,/}" = "$entries" ] &&
  [ "${BASH_REMATCH[1]//,/}" -lt "$entries" ] ||
  fail "the dialog does not say how many of the package's $entries entries are gone: \"$LINE\""
amount=$LINE
wait_until line_reads 84 "Waiting for the disk ..." ||
  fail "during a stall of the package's disk the dialog reads \"$LINE\""
pass "the package leaving its disk has a dialog of its own: \"$amount\", then \"$LINE\""
resume_network
completes "$T/disk/left"
[ ! -e "$T/remote/package/_0" ] && [ ! -e "$T/remote/package/_1" ] && [ ! -e "$T/remote/package/_2" ] &&
  [ -z "$(ls -A "$T/remote/package")" ] || fail "the package did not all leave its disk: $(ls -A "$T/remote/package")"
pass "the installation from the slow disk completes, the package gone from it"
