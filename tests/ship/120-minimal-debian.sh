#!/usr/bin/env bash
# The unpacked installer runs on a minimal Debian without FLTK and without libstdc++: a
# root made with debootstrap --variant=minbase (cached in the build tree), with only the X
# client libraries added and libstdc++ removed, runs it against this test's X server and
# shows the window.
. "$TOP/tests/e2e/lib.sh"

root=$ROOTFS_CACHE
mirror=http://deb.debian.org/debian
if [ ! -e "$root/.complete" ]; then
  if ! timeout 20 bash -c "exec 3<>/dev/tcp/deb.debian.org/80" 2>/dev/null; then
    echo "SKIPPED: deb.debian.org cannot be reached, so no minimal Debian root can be made"
    exit 0
  fi
  rm -rf "$root"
  debootstrap --variant=minbase bookworm "$root" "$mirror" >"$T/debootstrap.log" 2>&1 ||
    { tail -n 20 "$T/debootstrap.log" >&2; fail "debootstrap failed"; }
  chroot "$root" apt-get install -y -q --no-install-recommends \
    libx11-6 libxft2 libfontconfig1 libxinerama1 >"$T/apt.log" 2>&1 ||
    { tail -n 20 "$T/apt.log" >&2; fail "installing the X client libraries failed"; }
  chroot "$root" apt-get clean
  touch "$root/.complete"
fi
# apt itself needs libstdc++; the installer must not, so it goes.
rm -f "$root"/usr/lib/x86_64-linux-gnu/libstdc++.so.6*
[ -z "$(find "$root" \( -type f -o -type l \) \( -name 'libfltk*.so*' -o -name 'libstdc++.so*' \) ! -name '*.py' | head -n 1)" ] ||
  fail "the root holds FLTK or libstdc++"

version=$(cat "$TOP/VERSION")
archive=$("$TOP/scripts/dist.sh" "$INSTALLER" "$TOP/demo" "$T/dist") || fail "dist failed"
rm -rf "$root/opt/vortilan"
mkdir -p "$root/opt/vortilan" "$root/tmp/.X11-unix"
tar -C "$root/opt/vortilan" -xzf "$archive"
mount --bind /tmp/.X11-unix "$root/tmp/.X11-unix" || fail "cannot bind the X socket into the root"
MOUNTED=$root/tmp/.X11-unix

(cd / && exec chroot "$root" /usr/bin/env -i DISPLAY="$DISPLAY" HOME=/tmp SHELL=/bin/bash \
  sh -c "cd /opt/vortilan/vortilan-$version && exec ./install" >"$T/stdout" 2>"$T/stderr") &
PID=$!
WIN=$(find_window '^VORTILAN  Installation$') ||
  fail "the window did not appear; the installer said: $(cat "$T/stderr")"
wait_until drawn "$WIN" || fail "the window was not drawn"
import -window "$WIN" "$T/window.png"
[ "$(convert "$T/window.png" -crop 178x25+71+152 +repage -colorspace gray -unique-colors txt:- | grep -c gray)" -ge 10 ] ||
  fail "the window shows no banner"
pass "the installer runs on a minimal Debian without FLTK and libstdc++"
wmctrl -i -c "$WIN"
wait "$PID" || fail "exit status $? in the minimal root"
PID=
