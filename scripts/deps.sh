#!/usr/bin/env bash
# Installs the Debian packages that the build and the tests need, when any is missing.
# Runs apt-get update once, then apt-get install -y of what is missing. As a user that is
# not root it uses sudo, or prints the exact command and stops.
set -eu

packages=(
  # build
  cmake make g++ pkg-config libfltk1.1-dev libxft-dev libxinerama-dev libfontconfig-dev
  libgtest-dev libbenchmark-dev libssl-dev
  # tests: X server, window manager, drivers, screenshots, OCR, the shells; a face of
  # Helvetica's metrics, which the window is drawn for
  fonts-urw-base35 xvfb openbox xdotool wmctrl xclip x11-utils x11-xserver-utils imagemagick tesseract-ocr tesseract-ocr-eng
  bash csh tcsh shellcheck util-linux procps binutils debootstrap
  # Wayland desktops (GNOME, sway, KDE), nested in the test's X server, with their XWayland;
  # sway's tree read with jq
  mutter dbus sway xwayland kwin-wayland jq
  # power cuts: ext4 images
  e2fsprogs
  # what a copy keeps: capabilities, extended attributes, ACLs
  libcap2-bin attr acl
  # a FUSE file system that cannot keep run bits, as a FAT stick mounted showexec
  bindfs
  # the media packages come on and homes lie on: FUSE sticks and drives, a read-only image,
  # other disks' file systems, a network home over ssh
  exfat-fuse exfatprogs ntfs-3g fusefat dosfstools squashfs-tools xfsprogs btrfs-progs
  sshfs openssh-server
)
[ $# -gt 0 ] && packages+=("$@")

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -eq 0 ]; then
  run=()
elif command -v sudo >/dev/null 2>&1; then
  run=(sudo)
else
  echo "These packages are missing: ${missing[*]}" >&2
  echo "Install them as root with:" >&2
  echo "  apt-get update && apt-get install -y ${missing[*]}" >&2
  exit 1
fi
echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
"${run[@]}" apt-get update -q
"${run[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
