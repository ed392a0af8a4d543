#!/usr/bin/env bash
# The archive for end users: reproducible, refusing a payload directory that lacks a part,
# and, unpacked into a fresh directory, an installation through the window from it whose
# launcher starts the demo program; its SHA256SUMS checks by hand and by the installer, which
# carries the files a desktop adds beside the package's as they are.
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

version=$(cat "$TOP/VERSION")
mkdir "$T/unpacked"
tar -C "$T/unpacked" -xzf "$archive"
[ "$(ls "$T/unpacked/vortilan-$version" | tr '\n' ' ')" = "README SHA256SUMS _0 _1 _2 install " ] ||
  fail "the archive holds: $(ls "$T/unpacked/vortilan-$version")"
[ -x "$T/unpacked/vortilan-$version/install" ] || fail "install is not executable"
(cd "$T/unpacked/vortilan-$version" && sha256sum --quiet --strict -c SHA256SUMS) ||
  fail "sha256sum -c SHA256SUMS fails in the unpacked archive"
listed=$(cut -c67- "$T/unpacked/vortilan-$version/SHA256SUMS")
[ "$listed" = "$(cd "$T/unpacked/vortilan-$version" && find _0 _1 _2 -type f | LC_ALL=C sort)" ] ||
  fail "SHA256SUMS lists: $listed"
pass "SHA256SUMS lists every file of the parts, sorted, and sha256sum -c passes"
use_working_dir "unpacked/vortilan-$version"
# What desktops add beside a package's files is not listed, and carried as it is.
add_desktop_files
INSTALLER=./install
install_through_window home SHELL=/bin/bash
completes "$WD/home"
desktop_files_carried "$WD/home"
layout_built "$WD/home"
launcher_runs "$WD/home"
pass "installed from the unpacked archive; the demo program reports its home"
