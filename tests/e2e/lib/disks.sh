# Disks and media of the test's own, sourced by lib.sh: the package on another file
# system, a tmpfs short of inodes, sticks, drives and images through their drivers, a
# network home through an sshd of the test's own.

# mounted DIR: a file system is mounted on DIR, as the mount table says (a look at DIR itself
# fails when its FUSE daemon has gone).
mounted() { awk -v d="$1" '$5 == d { found = 1 } END { exit !found }' /proc/self/mountinfo; }

# package_across: from now on the installer starts in a working directory on /dev/shm, with
# the package there, and $WD/disk links to $T/disk on the disk, so that a home chosen as
# disk/NAME lies on another file system than the package.
package_across() {
  # That of an earlier call, the test's own, goes: a working directory anew.
  [ -n "${EXTRA_AREA:-}" ] && rm -rf --one-file-system "$EXTRA_AREA"
  EXTRA_AREA=$(own_dir /dev/shm/vortilan-e2e-) || fail "cannot make a directory of the test's own in /dev/shm"
  use_working_dir "$EXTRA_AREA/wd"
  mkdir -p "$T/disk"
  ln -s "$T/disk" "$WD/disk"
}

# inodes_left N MOUNT: the tmpfs at MOUNT has room for N more entries, and no more.
inodes_left() {
  local used
  used=$(df --output=iused "$2" | tail -n 1) || fail "cannot count the inodes of $2"
  mount -o remount,nr_inodes=$((used + $1)) "$2" || fail "cannot limit the inodes of $2"
}

# Media of the test's own, as people carry packages on them and keep homes on them, each made
# in a sparse image file $T/KIND.img as small as its mkfs allows:
#   exfat, ntfs: a USB stick and a Windows drive, through their FUSE drivers on a loop device;
#   fat: a USB stick through fusefat, straight from the image;
#   xfs, btrfs: other disks, on a loop device.
# make_medium KIND: makes the image with an empty file system of KIND.
make_medium() {
  local img=$T/$1.img
  case $1 in
  exfat) truncate -s 32M "$img" && mkfs.exfat "$img" ;;
  ntfs) truncate -s 32M "$img" && mkfs.ntfs -F -q "$img" ;;
  fat) truncate -s 32M "$img" && mkfs.vfat "$img" ;;
  xfs) truncate -s 300M "$img" && mkfs.xfs -q "$img" ;;
  btrfs) truncate -s 114M "$img" && mkfs.btrfs -q "$img" ;;
  ext4) truncate -s 32M "$img" && mkfs.ext4 -q -F "$img" ;;
  *) fail "no medium $1" ;;
  esac >/dev/null 2>&1 || fail "cannot make a file system of $1"
}

# plug_in KIND DIR: mounts the medium of KIND (make_medium) on DIR, made when missing, and
# pushes DIR onto UNMOUNT; for a FUSE medium sets FUSE_PID to its daemon.
declare -A LOOP=()
plug_in() {
  local kind=$1 dir=$2 img=$T/$1.img mount
  mkdir -p "$dir"
  if [ -z "${LOOP[$kind]:-}" ] && [ "$kind" != fat ]; then
    LOOP[$kind]=$(losetup -f --show "$img") || fail "no loop device for $img"
    DETACH+=("${LOOP[$kind]}")
  fi
  case $kind in
  exfat) mount=(mount.exfat-fuse "${LOOP[$kind]}" "$dir") ;;
  ntfs) mount=(ntfs-3g "${LOOP[$kind]}" "$dir") ;;
  fat) mount=(fusefat -o rw+ "$img" "$dir") ;;
  *) mount=(mount "${LOOP[$kind]}" "$dir") ;;
  esac
  "${mount[@]}" >>"$T/mount.log" 2>&1 || fail "cannot mount the $kind medium on $dir: $(cat "$T/mount.log")"
  UNMOUNT+=("$dir")
  wait_until mounted "$dir" || fail "the $kind medium is not mounted on $dir"
  # The daemon, by the mount point at the end of its command line (some rewrite the rest),
  # looked for until found: a look through the processes on a loaded machine, whose
  # process IDs wrap, may pass the daemon by while it forks away from the mount command.
  FUSE_PID=
  [ "${mount[0]}" = mount ] || FUSE_PID=$(wait_until pgrep -n -f -- " $dir\$") ||
    fail "no FUSE daemon serves $dir: $(cat "$T/mount.log")"
}

# pull_out DIR: the medium on DIR is pulled out as a stick is: its FUSE daemon (FUSE_PID)
# killed, so that everything on DIR fails, and then DIR unmounted, as the desktop does.
pull_out() {
  kill -KILL "$FUSE_PID" || fail "cannot kill the FUSE daemon of $1"
  wait_until not stat "$1" >/dev/null 2>&1 || fail "$1 still answers with its daemon gone"
  umount -l "$1" || fail "cannot unmount $1"
}

# squashfs_of DIR MOUNT: a read-only image of DIR (squashfs), as a CD or an ISO image holds a
# package, mounted on MOUNT (made when missing, pushed onto UNMOUNT).
squashfs_of() {
  mksquashfs "$1" "$T/cd.img" -quiet -noappend >/dev/null || fail "cannot make a squashfs image of $1"
  mkdir -p "$2"
  mount -o loop,ro "$T/cd.img" "$2" || fail "cannot mount the squashfs image on $2"
  UNMOUNT+=("$2")
}

# A network home: an sshd of the test's own on 127.0.0.1, with keys of its own, and sshfs
# mounts through it.
# start_sshd: makes the keys and the configuration under $T/ssh, starts sshd on a free port of
# 127.0.0.1 (and no other address) and waits until it listens; sets SSHD_PID and SSH_PORT.
start_sshd() {
  local k=$T/ssh port
  mkdir -p "$k" /run/sshd && chmod 700 "$k"
  ssh-keygen -q -t ed25519 -N '' -f "$k/host" && ssh-keygen -q -t ed25519 -N '' -f "$k/user" ||
    fail "cannot make the ssh keys"
  for port in $(seq $((20000 + $$ % 20000)) 40999) $(seq 20000 $((20000 + $$ % 20000))); do
    ss -Hltn "sport = :$port" | grep -q . && continue
    printf '%s\n' "Port $port" "ListenAddress 127.0.0.1" "HostKey $k/host" \
      "AuthorizedKeysFile $k/user.pub" "PermitRootLogin prohibit-password" \
      "PasswordAuthentication no" "KbdInteractiveAuthentication no" "StrictModes no" \
      "PidFile none" "Subsystem sftp /usr/lib/openssh/sftp-server" >"$k/sshd_config"
    /usr/sbin/sshd -D -e -f "$k/sshd_config" 2>>"$T/sshd.log" &
    SSHD_PID=$!
    if wait_until sshd_listens "$port" && kill -0 "$SSHD_PID" 2>/dev/null; then
      SSH_PORT=$port
      return 0
    fi
    wait "$SSHD_PID" 2>/dev/null # taken meanwhile by another: the next port
    SSHD_PID=
  done
  fail "sshd did not start: $(cat "$T/sshd.log")"
}
# sshd_listens PORT: the test's sshd listens on PORT; true at once when it has ended.
sshd_listens() {
  kill -0 "$SSHD_PID" 2>/dev/null || return 0
  ss -Hltnp "sport = :$1" | grep -q "pid=$SSHD_PID,"
}

# mount_sshfs REMOTE DIR: mounts REMOTE of the test's sshd on DIR, made when missing, waits
# until it is mounted and pushes DIR onto UNMOUNT.
mount_sshfs() {
  mkdir -p "$2"
  sshfs -p "$SSH_PORT" \
    -o "IdentityFile=$T/ssh/user,StrictHostKeyChecking=no,UserKnownHostsFile=/dev/null" \
    "root@127.0.0.1:$1" "$2" 2>>"$T/sshd.log" || fail "cannot mount $1 with sshfs: $(cat "$T/sshd.log")"
  UNMOUNT+=("$2")
  wait_until mountpoint -q "$2" || fail "sshfs is not mounted on $2"
}

# A slow network home: an SFTP server behind a relay of the test's own on 127.0.0.1 that
# takes what sshfs sends at a set rate (tests/e2e/slow_relay.py), mounted without ssh.
# mount_slow_sshfs REMOTE DIR RATE [OPTION...]: mounts REMOTE on DIR through a relay taking RATE
# bytes a second (sshfs given the OPTIONs too), and pushes DIR onto UNMOUNT; sets RELAY_PID.
# With RELAY_STEP set, the relay holds each time it has passed another RELAY_STEP bytes, until
# relay_next_step (or relay_go_on).
mount_slow_sshfs() {
  mkdir -p "$1" "$2"
  python3 "$TOP/tests/e2e/slow_relay.py" "$T/relay" "$3" ${RELAY_STEP:+"$RELAY_STEP"} &
  RELAY_PID=$!
  wait_until grep -q '^port' "$T/relay" 2>/dev/null || fail "the slow relay did not start"
  sshfs -o "directport=$(sed -n 's/^port //p' "$T/relay")" "${@:4}" "127.0.0.1:$1" "$2" ||
    fail "cannot mount $1 with sshfs through the slow relay"
  UNMOUNT+=("$2")
  wait_until mountpoint -q "$2" || fail "sshfs is not mounted on $2"
}
# relay_taken: the bytes that the slow relay's server has taken so far.
relay_taken() { sed -n 's/^taken //p' "$T/relay" | grep . || echo 0; }
# relay_took BYTES: the slow relay's server has taken at least BYTES.
relay_took() { [ "$(relay_taken)" -ge "$1" ]; }
# relay_passed: the bytes that the slow relay has passed on to its server so far, by its own
# count.
relay_passed() { sed -n 's/^passed //p' "$T/relay" | grep . || echo 0; }
# relay_held_past BYTES: the slow relay is held at the end of a step, having passed more
# than BYTES (its state read once, as it stood).
relay_held_past() {
  local state
  state=$(cat "$T/relay") && [[ $state == *$'\nstep held'* && $state =~ passed\ ([0-9]+) ]] &&
    [ "${BASH_REMATCH[1]}" -gt "$1" ]
}
# relay_next_step: the held relay passes one step more; relay_go_on: all the rest, unheld.
relay_next_step() { kill -USR2 "$RELAY_PID"; }
relay_go_on() { kill -USR1 "$RELAY_PID"; }

# cut_sshfs DIR: the network under the sshfs mount on DIR drops: the sshd sessions that
# serve it (the children of SSHD_PID, not the sshd that listens) are killed; waits until DIR
# is no longer a mount point.
cut_sshfs() {
  local session
  for session in $(pgrep -P "$SSHD_PID"); do kill -KILL "$session"; done
  wait_until not mountpoint -q "$1" || fail "$1 is still mounted with its network cut"
}

# A disk of the user's mounted inside a home or the package, kept by what the mount table
# says of it: unmounted at the test's end wherever its mount point is then (one moved with
# the directory that holds it is still found). A mount's ID alone is not enough: the kernel
# gives it anew once the mount is gone (the test's own umount, or the installer's), maybe to
# a mount of another test beside this one. So with it go the directory mounted (within its
# file system: a directory of the test's own for a bind mount) and the source, for a tmpfs a
# name of the test's own.
KEPT_MOUNTS=()
# mount_kept DIR tmpfs | mount_kept DIR bind FROM: a tmpfs, or the directory FROM, mounted on
# DIR (made when missing).
mount_kept() {
  mkdir -p "$1"
  case $2 in
  tmpfs) mount -t tmpfs -o size=4m,mode=755 "vortilan-kept-${T##*-}" "$1" ;;
  bind) mount --bind "$3" "$1" ;;
  esac || fail "cannot mount on $1 (as root)"
  KEPT_MOUNTS+=("$(awk -v d="$1" '$5 == d { key = kept_key() } END { print key }
    function kept_key(i) { for (i = 7; $i != "-"; i++); return $1 " " $4 " " $(i + 2) }' /proc/self/mountinfo)")
  mounted "$1" || fail "nothing is mounted on $1"
}
# unmount_kept: every mount of mount_kept still there, the last first.
unmount_kept() {
  local i point
  for ((i = ${#KEPT_MOUNTS[@]} - 1; i >= 0; i--)); do
    point=$(awk -v key="${KEPT_MOUNTS[i]}" 'kept_key() == key { print $5 }
      function kept_key(i) { for (i = 7; $i != "-"; i++); return $1 " " $4 " " $(i + 2) }' /proc/self/mountinfo)
    [ -n "$point" ] && { umount "$point" 2>/dev/null || umount -l "$point"; }
  done
  KEPT_MOUNTS=()
}
