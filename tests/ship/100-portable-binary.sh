#!/usr/bin/env bash
# The shipped installer needs at run time only the C library (with libpthread, and libdl
# allowed, which glibc before 2.34 keeps apart and later ones keep as empty stubs), libm and
# the X client libraries that FLTK uses: FLTK, libstdc++ and libgcc are linked in, and the
# package's SHA-256 is its own, so no libcrypto; and no C library symbol newer than
# GLIBC_2.17 (it reports the newest it requires).
set -u
: "${INSTALLER:?}"
fail() { echo "FAIL: $*" >&2; exit 1; }

allowed="ld-linux-x86-64.so.2 libc.so.6 libpthread.so.0 libdl.so.2 libm.so.6 libX11.so.6 libXft.so.2 libfontconfig.so.1 libXinerama.so.1"
needed=$(readelf -d "$INSTALLER" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
[ -n "$needed" ] || fail "readelf lists no needed libraries"
for lib in $needed; do
  case " $allowed " in *" $lib "*) ;; *) fail "the installer needs $lib" ;; esac
done
echo "ok: needed directly: $(echo $needed)"

# What those pull in must be X and font libraries, never the toolkit or the C++ runtime.
ldd "$INSTALLER" | grep -E 'libfltk|libcrypto|libstdc\+\+|libgcc_s' && fail "ldd lists FLTK, libcrypto or the C++ runtime"
ldd "$INSTALLER" | grep -q 'not found' && fail "a library is not found"
echo "ok: ldd lists no libfltk, libcrypto, libstdc++ or libgcc_s"

# It starts on glibc 2.17 and newer (RHEL/CentOS 7, Ubuntu 14.04, Debian 8 and later).
newest=$(objdump -T "$INSTALLER" | grep -o 'GLIBC_[0-9.]*' | sort -uV | tail -n 1)
[ -n "$newest" ] || fail "no GLIBC symbol versions found"
[ "$(printf '%s\n' "$newest" GLIBC_2.17 | sort -V | tail -n 1)" = GLIBC_2.17 ] ||
  fail "the installer requires $newest, newer than GLIBC_2.17: $(objdump -T "$INSTALLER" | grep "$newest" | awk '{print $NF}' | tr '\n' ' ')"
echo "ok: the newest GLIBC symbol version required is $newest (at most GLIBC_2.17)"
