#!/usr/bin/env bash
# A home on a slow block device (an ext4 image on a loop device whose file lies on a network
# disk that takes 4 MB a second): a copy of many small files, which the copier takes to the
# disk a batch at a time, shows the amount grow at least every three seconds, and never
# says that it waits for the disk while the disk works. The disk sets the pace, so that the
# reads come at the same points of the copy on a fast machine as on a slow one.
. "$(dirname "$0")/lib.sh"

package_across
mkdir "$WD/_1/small"
for i in $(seq 2500); do head -c 12000 /dev/urandom >"$WD/_1/small/f$i"; done
mount_slow_sshfs "$T/remote" "$T/slow" 4000000
truncate -s 200M "$T/slow/home.img"
loop=$(losetup -f --show "$T/slow/home.img") || fail "no loop device for the image on the slow disk"
DETACH+=("$loop")
mkfs.ext4 -q -E lazy_itable_init=1,lazy_journal_init=1 "$loop" || fail "cannot make the slow disk's file system"
mkdir -p "$T/block"
mount "$loop" "$T/block" || fail "cannot mount the slow block device"
UNMOUNT+=("$T/block")
ln -s "$T/block" "$WD/block"

install_pressed block/inst xdotool key Return
PROGRESS=$(find_window '^Installing VORTILAN$') || fail "no progress dialog appeared"
times_left_read "$T/reads" || fail "the copy did not end: $(tail -1 "$T/reads")"
awk -F '\t' '
  function bytes(text, w) {
    split(text, w, " ")
    return w[1] * (w[2] == "MB" ? 1e6 : w[2] == "kB" ? 1e3 : 1)
  }
  {
    if ($3 == "end")
      end = $1
    else if ($3 == "Waiting for the disk ...") {
      printf "the dialog said \"%s\" at %s while the disk worked\n", $3, $2
      exit 1
    } else if (NR == 1 || bytes($2) > done) {
      if (NR > 1 && $1 - since > longest)
        longest = $1 - since
      done = bytes($2)
      since = $1
      grew++
    }
  }
  END {
    if (end - since > longest)
      longest = end - since
    if (longest > 3.5) {
      printf "the amount did not grow for %.1f s\n", longest
      exit 1
    }
    printf "%d reads, the amount grew at %d of them, at most %.1f s apart\n", NR - 1, grew, longest
  }' "$T/reads" >"$T/reads.said" || fail "$(cat "$T/reads.said"); the reads: $(cat "$T/reads")"
pass "$(cat "$T/reads.said")"
completes "$WD/block/inst"
