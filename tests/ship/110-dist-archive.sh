#!/usr/bin/env bash
# The archive for end users: reproducible, refusing a payload directory that lacks a part
# or whose part is a link to no directory; of a payload whose _0 is a link to a build folder
# and whose files have hard links (within a part and across two), the archive holds _0 as
# that directory and the hard links as hard links, and unpacked into a fresh directory, the
# build folder gone, an installation through the window from it keeps them and its launcher
# starts the demo program; its SHA256SUMS checks by hand and by the installer, which carries
# the files a desktop adds beside the package's as they are.
. "$TOP/tests/e2e/lib.sh"

dist() { "$TOP/scripts/dist.sh" "$INSTALLER" "$@"; }
archive=$(dist "$TOP/demo" "$T/one") || fail "dist failed"
[ "$(basename "$archive")" = "vortilan-$(cat "$TOP/VERSION")-linux-x86_64.tar.gz" ] || fail "name $archive"
cp -R "$TOP/demo" "$T/payload"
touch -d '2001-02-03 04:05' "$T/payload"/_*/*
second=$(dist "$T/payload" "$T/two") || fail "dist failed"
cmp -s "$archive" "$second" || fail "the same inputs gave different archives"
pass "reproducible: $(sha256sum <"$archive" | cut -c1-16)…"

rm -r "$T/payload/_1"
dist "$T/payload" "$T/three" 2>"$T/dist.err" && fail "a payload without _1 was packed"
grep -qF "holds no payload directory _1" "$T/dist.err" || fail "dist said: $(cat "$T/dist.err")"
pass "a payload without _1 is refused"

ln -s "$T/nowhere" "$T/payload/_1"
dist "$T/payload" "$T/three" 2>"$T/dist.err" && fail "a payload whose _1 leads nowhere was packed"
grep -qF "$T/payload/_1 is a link to $T/nowhere, which is not a directory" "$T/dist.err" ||
  fail "dist said: $(cat "$T/dist.err")"
pass "a payload whose _1 is a link to no directory is refused, naming it"

# A maker's payload: _0 a link to a build folder, a file of _0 with two names, one of _1
# with a second name in _2.
mkdir -p "$T/build" "$T/maker"
cp -R "$TOP/demo/_0" "$T/build/out0"
ln "$T/build/out0/system.txt" "$T/build/out0/system-again.txt"
cp -R "$TOP/demo/_1" "$TOP/demo/_2" "$T/maker/"
ln "$T/maker/_1/public.txt" "$T/maker/_2/public-too.txt"
ln -s "$T/build/out0" "$T/maker/_0"
archive=$(dist "$T/maker" "$T/four") || fail "dist of a linked part failed"
rm -r "$T/build"
version=$(cat "$TOP/VERSION")
tar -tvzf "$archive" >"$T/listing"
grep -q "^d.* vortilan-$version/_0/$" "$T/listing" || fail "the archive's _0: $(grep /_0 "$T/listing")"
[ "$(grep -c '^h' "$T/listing")" = 2 ] && [ "$(grep -c '^-' "$T/listing")" = 6 ] ||
  fail "the archive holds: $(cat "$T/listing")"
pass "a linked part is packed as the directory it leads to, hard links as hard links"

mkdir "$T/unpacked"
tar -C "$T/unpacked" -xzf "$archive"
[ "$(ls "$T/unpacked/vortilan-$version" | tr '\n' ' ')" = "README SHA256SUMS _0 _1 _2 install " ] ||
  fail "the archive holds: $(ls "$T/unpacked/vortilan-$version")"
[ -x "$T/unpacked/vortilan-$version/install" ] || fail "install is not executable"
(cd "$T/unpacked/vortilan-$version" && sha256sum --quiet --strict -c SHA256SUMS) ||
  fail "sha256sum -c SHA256SUMS fails in the unpacked archive"
listed=$(cut -c67- "$T/unpacked/vortilan-$version/SHA256SUMS")
[ "$listed" = "$(cd "$T/unpacked/vortilan-$version" && find README _0 _1 _2 install -type f | LC_ALL=C sort)" ] ||
  fail "SHA256SUMS lists: $listed"
pass "SHA256SUMS lists every file the archive holds, sorted, and sha256sum -c passes"
# The unpacked folder as it is (use_working_dir would stage the demo package over it).
WD=$T/unpacked/vortilan-$version
# What desktops add beside a package's files is not listed, and carried as it is.
add_desktop_files
INSTALLER=./install
install_through_window home SHELL=/bin/bash
completes "$WD/home"
desktop_files_carried "$WD/home"
# The names of one file arrive as one file, then go, so that the layout compares with the
# demo package.
[ "$(stat -c %i "$WD/home/system/system.txt")" = "$(stat -c %i "$WD/home/system/system-again.txt")" ] &&
  [ "$(stat -c %i "$WD/home/public/public.txt")" = "$(stat -c %i "$WD/home/update/public-too.txt")" ] ||
  fail "the hard links were not kept: $(ls -li "$WD/home"/*)"
rm "$WD/home/system/system-again.txt" "$WD/home/update/public-too.txt"
layout_built "$WD/home"
launcher_runs "$WD/home"
pass "installed from the unpacked archive; the demo program reports its home"
