#!/usr/bin/env bash
# The Debian roots that the shipped build and its tests use, made with debootstrap and kept
# in one cache outside any work tree, so that every clone and every run on the machine
# shares them: the Debian 11 root the shipped installer is built in, and the minimal
# Debian 12 and 11 roots it is tried on. Each root is keyed by what it holds (release,
# variant, package list and this script); one that is missing, of another key or damaged
# is made again; roots of other keys are left to the clones that use them. A root is never
# changed once made: its users work in an overlay of it.
#   scripts/roots.sh prepare          make every root the tests need (quiet when cached)
#   scripts/roots.sh remove           remove the cache
#   . scripts/roots.sh                for debian_root and overlay_root
set -u

ROOTS_CACHE=/var/cache/vortilan-roots
DEBIAN_MIRROR=http://deb.debian.org/debian

# The roots by name: release, then the packages added to the minimal base.
root_recipe() {
  case $1 in
  build11) echo bullseye g++,make,cmake,pkg-config,libfltk1.1-dev,libxft-dev,libxinerama-dev,libfontconfig-dev,libssl-dev ;;
  min12) echo bookworm libx11-6,libxft2,libfontconfig1,libxinerama1 ;;
  min11) echo bullseye libx11-6,libxft2,libfontconfig1,libxinerama1 ;;
  *) return 1 ;;
  esac
}
ROOT_NAMES="build11 min12 min11"

roots_say() { echo "roots: $*" >&2; }

# mirror_reachable: whether Debian's mirror answers, so that a root can be made.
mirror_reachable() { timeout 20 bash -c "exec 3<>/dev/tcp/deb.debian.org/80" 2>/dev/null; }

# root_key NAME: a digest of what root NAME holds and of the script that makes it.
root_key() {
  { root_recipe "$1" && cat "${BASH_SOURCE[0]}"; } | sha256sum | cut -c1-16
}

# root_sound DIR KEY: DIR is a complete root of KEY whose packages' files are all as dpkg
# installed them (a file changed, truncated or removed since fails the check).
root_sound() {
  [ "$(cat "$1/.vortilan-root" 2>/dev/null)" = "$2" ] &&
    [ -z "$(chroot "$1" /usr/bin/dpkg --verify 2>/dev/null | grep -v '^..5...... c ' | head -n 1)" ]
}

# debian_root NAME: prints the path of cached root NAME, made first when it is missing, of
# another key or damaged. Runs that need the same root at once wait for each other: one
# makes it, the others use it. Fails, saying why, without root or without the mirror.
debian_root() {
  local recipe suite packages key dir log
  recipe=$(root_recipe "$1") || { roots_say "no root named $1"; return 1; }
  read -r suite packages <<<"$recipe"
  key=$(root_key "$1")
  dir=$ROOTS_CACHE/$1-$key
  [ "$(id -u)" -eq 0 ] || { roots_say "making and entering Debian roots needs root"; return 1; }
  mkdir -p "$ROOTS_CACHE"
  (
    flock 9
    root_sound "$dir" "$key" && exit 0
    mirror_reachable || { roots_say "cannot reach $DEBIAN_MIRROR to make the Debian root $1"; exit 1; }
    roots_say "making the Debian $suite root $1 in $dir (once; a few minutes)"
    # Only this key's root is made again: a root of another key may be in use right now by
    # another clone on the machine, at another commit (make clean-roots removes them all).
    rm -rf "$dir" "$dir.new"
    log=$ROOTS_CACHE/$1.log
    if ! debootstrap --variant=minbase --include="$packages" "$suite" "$dir.new" "$DEBIAN_MIRROR" >"$log" 2>&1 ||
      ! chroot "$dir.new" apt-get clean >>"$log" 2>&1; then
      tail -n 20 "$log" >&2
      roots_say "debootstrap of $1 failed (its log: $log)"
      rm -rf "$dir.new"
      exit 1
    fi
    echo "$key" >"$dir.new/.vortilan-root"
    mv "$dir.new" "$dir"
  ) 9>"$ROOTS_CACHE/.$1.lock" || return 1
  echo "$dir"
}

# overlay_root ROOT DIR: mounts at DIR/root a view of ROOT that can be changed freely (the
# changes go to DIR/upper, ROOT stays as it is) and prints DIR/root. Unmount it after use.
overlay_root() {
  mkdir -p "$2/upper" "$2/work" "$2/root" &&
    mount -t overlay overlay -o "lowerdir=$1,upperdir=$2/upper,workdir=$2/work" "$2/root" &&
    echo "$2/root"
}

if [ "${BASH_SOURCE[0]}" = "$0" ]; then
  case ${1:-} in
  prepare)
    status=0
    for name in $ROOT_NAMES; do debian_root "$name" >/dev/null & done
    for _ in $ROOT_NAMES; do wait -n || status=1; done
    exit $status ;;
  remove) rm -rf "$ROOTS_CACHE" ;;
  *) echo "usage: $0 prepare|remove" >&2; exit 2 ;;
  esac
fi
