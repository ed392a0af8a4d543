#!/usr/bin/env bash
# Builds the installer as shipped: inside a Debian 11 (bullseye) root, the oldest Debian
# its mirror serves, with that root's g++ 10 and FLTK 1.1.10, so that the binary needs no C
# library newer than glibc 2.17 (with pow and log bound to their first versions, see
# src/old_glibc.cxx) and runs on the Linux desktops people have: RHEL/CentOS 7, Ubuntu
# 14.04, Debian 8 and everything later. A binary built on the host would need glibc 2.36.
# The root is made once and cached (scripts/roots.sh); the build works in an overlay of it.
#   scripts/ship-build.sh BUILD      (writes BUILD/shipped/vortilan-installer)
set -eu
build=$(mkdir -p "$1" && cd "$1" && pwd)
top=$(cd "$(dirname "$0")/.." && pwd)
say() { echo "ship-build: $*" >&2; }
. "$top/scripts/roots.sh"

if [ "$(id -u)" -ne 0 ]; then
  say "the shipped installer is built in a Debian 11 root made with debootstrap and"
  say "entered with chroot, which need root. Run 'make dist' as root (or with sudo)."
  exit 1
fi
base=$(debian_root build11) || {
  say "without the Debian 11 root the installer would need glibc 2.36 and fail to start on"
  say "most desktops, so nothing is shipped. Connect to the network and run 'make dist' again."
  exit 1
}

# The sources go in read-only at /src; the build is made afresh in /build each time, at the
# same paths, so that the same sources give the same bytes.
area=$build/shipped-root
# clear_area: removes the overlay's area, never while anything is still mounted in it (the
# sources are bound into it).
clear_area() {
  umount "$area/root/src" 2>/dev/null || true
  umount "$area/root" 2>/dev/null || true
  if mountpoint -q "$area/root/src" || mountpoint -q "$area/root"; then
    say "$area is still in use; nothing removed"
    return 1
  fi
  rm -rf "$area"
}
trap clear_area EXIT
clear_area
root=$(overlay_root "$base" "$area") || { say "cannot mount an overlay of $base"; exit 1; }
mkdir -p "$root/src"
mount --bind "$top" "$root/src"
mount -o remount,bind,ro "$root/src"
chroot "$root" /usr/bin/env -i PATH=/usr/bin:/bin HOME=/tmp LC_ALL=C sh -c \
  'cmake -S /src -B /build -DCMAKE_BUILD_TYPE=Release -DSHIPPED=ON >/dev/null &&
   cmake --build /build --target vortilan-installer -j "$(nproc)" >/dev/null' || {
  say "the build in the Debian 11 root failed"
  exit 1
}
mkdir -p "$build/shipped"
cp "$root/build/vortilan-installer" "$build/shipped/vortilan-installer"
echo "$build/shipped/vortilan-installer"
