#!/usr/bin/env bash
# Packs the installer and a payload into a reproducible archive for end users:
#   OUT/vortilan-VERSION-linux-x86_64.tar.gz holding vortilan-VERSION/ with the installer
#   as `install`, the payload directories _0, _1, _2, a README for the end user and the
#   SHA256SUMS of them all.
#   scripts/dist.sh INSTALLER PAYLOAD_DIR OUT_DIR
# The same inputs give the same bytes: names sorted, owner root, fixed times and modes. A
# part that is a link is packed as the directory it leads to; hard links stay hard links.
set -eu
installer=$1 payload=$2 out=$3
top=$(cd "$(dirname "$0")/.." && pwd)
version=$(cat "$top/VERSION")
name=vortilan-$version

for part in _0 _1 _2; do
  if [ -L "$payload/$part" ] && [ ! -d "$payload/$part" ]; then
    echo "dist: $payload/$part is a link to $(readlink "$payload/$part"), which is not a directory" >&2
    exit 1
  fi
  [ -d "$payload/$part" ] || {
    echo "dist: $payload holds no payload directory $part (it needs _0, _1 and _2)" >&2
    exit 1
  }
done

stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
mkdir "$stage/$name"
cp "$installer" "$stage/$name/install"
# What the installer will find: a part that is a link (to a build folder, say) is packed as
# the directory it leads to (-H), the links inside the parts as links, and files linked to
# each other (within a part or across them) as one file under each of its names.
cp -R -H --preserve=links "$payload/_0" "$payload/_1" "$payload/_2" "$stage/$name/"
cp "$top/dist/README" "$stage/$name/README"
# The sums of every file the archive holds (the installer, the README and the three parts),
# as sha256sum writes them, names sorted: the installer checks the package against them,
# and a user can with `sha256sum -c SHA256SUMS`.
(cd "$stage/$name" && find README _0 _1 _2 install -type f -print0 | LC_ALL=C sort -z |
  xargs -0 -r sha256sum -- >SHA256SUMS)
chmod -R u+rwX,go+rX,go-w "$stage/$name"
chmod 755 "$stage/$name/install"

mkdir -p "$out"
archive=$out/$name-linux-x86_64.tar.gz
# A fixed time for every entry: 2026-01-01 00:00 UTC.
tar -C "$stage" --sort=name --owner=0 --group=0 --numeric-owner --mtime=@1767225600 \
  --format=gnu -cf - "$name" | gzip -9 -n >"$archive"
echo "$archive"
