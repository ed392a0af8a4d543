#!/usr/bin/env bash
# Builds the installer as shipped: inside a Debian 11 (bullseye) root, the oldest Debian
# its mirror serves, with that root's g++ 10 and FLTK 1.1.10, so that the binary needs no C
# library newer than glibc 2.17 (with pow and log bound to their first versions, see
# src/old_glibc.cxx) and runs on the Linux desktops people have: RHEL/CentOS 7, Ubuntu
# 14.04, Debian 8 and everything later. A binary built on the host would need glibc 2.36.
# The root is made once with debootstrap and kept in BUILD/debian11-build.
#   scripts/ship-build.sh BUILD      (writes BUILD/shipped/vortilan-installer)
set -eu
build=$(mkdir -p "$1" && cd "$1" && pwd)
top=$(cd "$(dirname "$0")/.." && pwd)
root=$build/debian11-build
mirror=http://deb.debian.org/debian
say() { echo "ship-build: $*" >&2; }

if [ ! -e "$root/.complete" ]; then
  if [ "$(id -u)" -ne 0 ]; then
    say "the shipped installer is built in a Debian 11 root made with debootstrap and"
    say "entered with chroot, which need root. Run 'make dist' as root (or with sudo)."
    exit 1
  fi
  if ! timeout 20 bash -c "exec 3<>/dev/tcp/deb.debian.org/80" 2>/dev/null; then
    say "cannot reach $mirror to make the Debian 11 root that the shipped installer is"
    say "built in. Without it the installer would need glibc 2.36 and fail to start on most"
    say "desktops, so nothing is shipped. Connect to the network and run 'make dist' again."
    exit 1
  fi
  say "making the Debian 11 build root in $root (once; a few minutes)"
  rm -rf "$root"
  debootstrap --variant=minbase \
    --include=g++,make,cmake,pkg-config,libfltk1.1-dev,libxft-dev,libxinerama-dev,libfontconfig-dev \
    bullseye "$root" "$mirror" >"$build/debian11-build.log" 2>&1 || {
    tail -n 20 "$build/debian11-build.log" >&2
    say "debootstrap of Debian 11 failed (its log: $build/debian11-build.log); nothing is shipped."
    exit 1
  }
  chroot "$root" apt-get clean
  touch "$root/.complete"
fi

# The sources go in read-only at /src; the build is made afresh in /build each time, at the
# same paths, so that the same sources give the same bytes.
mkdir -p "$root/src"
mount --bind "$top" "$root/src"
trap 'umount "$root/src"' EXIT
mount -o remount,bind,ro "$root/src"
rm -rf "$root/build"
chroot "$root" /usr/bin/env -i PATH=/usr/bin:/bin HOME=/tmp LC_ALL=C sh -c \
  'cmake -S /src -B /build -DCMAKE_BUILD_TYPE=Release -DSHIPPED=ON >/dev/null &&
   cmake --build /build --target vortilan-installer -j "$(nproc)" >/dev/null' || {
  say "the build in the Debian 11 root failed"
  exit 1
}
mkdir -p "$build/shipped"
cp "$root/build/vortilan-installer" "$build/shipped/vortilan-installer"
echo "$build/shipped/vortilan-installer"
