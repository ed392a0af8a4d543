#!/usr/bin/env bash
# The unpacked installer runs on minimal Debians without FLTK and without libstdc++, Debian
# 12 (glibc 2.36) and Debian 11 (glibc 2.31): roots made with debootstrap --variant=minbase
# (cached outside the work tree, see scripts/roots.sh), with only the X client libraries
# added and libstdc++ removed, run it against this test's X server; it shows the window and
# installs through it.
. "$TOP/tests/e2e/lib.sh"

. "$TOP/scripts/roots.sh"
version=$(cat "$TOP/VERSION")
archive=$("$TOP/scripts/dist.sh" "$INSTALLER" "$TOP/demo" "$T/dist") || fail "dist failed"

for name in min12 min11; do
  read -r suite _ <<<"$(root_recipe $name)"
  if ! base=$(debian_root $name 2>"$T/roots.log"); then
    mirror_reachable || { echo "SKIPPED: deb.debian.org cannot be reached, so no minimal Debian root can be made"; exit 0; }
    cat "$T/roots.log" >&2
    fail "the minimal Debian $suite root could not be made"
  fi
  # The cached root stays as it is; this run changes an overlay of it.
  root=$(overlay_root "$base" "$T/$name") || fail "cannot mount an overlay of $base"
  UNMOUNT+=("$root")
  # apt itself needs libstdc++; the installer must not, so it goes.
  rm -f "$root"/usr/lib/x86_64-linux-gnu/libstdc++.so.6*
  [ -z "$(find "$root" \( -type f -o -type l \) \( -name 'libfltk*.so*' -o -name 'libstdc++.so*' \) ! -name '*.py' | head -n 1)" ] ||
    fail "the root holds FLTK or libstdc++"

  mkdir -p "$root/opt/vortilan" "$root/tmp/.X11-unix"
  tar -C "$root/opt/vortilan" -xzf "$archive"
  mount --bind /tmp/.X11-unix "$root/tmp/.X11-unix" || fail "cannot bind the X socket into the root"
  UNMOUNT+=("$root/tmp/.X11-unix")

  glibc=$(chroot "$root" /usr/bin/ldd --version | head -n 1 | grep -o '[0-9.]*$')
  WD=$root/opt/vortilan/vortilan-$version
  rm -f "$T/status"
  (
    cd / && chroot "$root" /usr/bin/env -i DISPLAY="$DISPLAY" HOME=/tmp SHELL=/bin/bash \
      sh -c "cd /opt/vortilan/vortilan-$version && exec ./install" >"$T/stdout" 2>"$T/stderr"
    echo $? >"$T/status"
  ) &
  PID=$!
  WIN=$(find_window '^VORTILAN  Installation$') ||
    fail "the window did not appear on Debian $suite; the installer said: $(cat "$T/stderr")"
  ready "$WIN" || fail "the window was not drawn"
  capture "$WIN" "$T/window.png"
  [ "$(convert "$T/window.png" -crop 178x25+71+152 +repage -colorspace gray -unique-colors txt:- | grep -c gray)" -ge 10 ] ||
    fail "the window shows no banner"
  choose_home inst
  click_accept
  install_and_confirm
  completes "/opt/vortilan/vortilan-$version/inst"
  [ -x "$WD/inst/v" ] && diff -r "$TOP/demo/_0" "$WD/inst/system" >/dev/null || fail "not installed on Debian $suite"
  pass "the installer runs and installs on a minimal Debian $suite (glibc $glibc) without FLTK and libstdc++"
done
