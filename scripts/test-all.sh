#!/usr/bin/env bash
# make test: builds the installer twice and runs every test, the slow parts first and side
# by side. The Debian 11 root and the shipped build start at once in the background (the
# root is cached, see scripts/roots.sh), and the end-to-end and shipping tests of BUILD,
# which drive the shipped installer, begin as soon as it is there; meanwhile the sanitized
# build is made, and then its tests run: the unit tests, the power cuts and the end-to-end
# tests that reach the window's code. Each end-to-end test has an X server of its own, so
# CTest runs them side by side. At the end: how long each phase took. (BUILD itself is only
# configured here, for the tests of the shipped installer; `make build` builds it.)
#   scripts/test-all.sh BUILD
set -u
top=$(cd "$(dirname "$0")/.." && pwd)
build=$(mkdir -p "$1" && cd "$1" && pwd)
sanitized=$build/sanitized
cores=$(nproc)
# The end-to-end tests spend most of their time waiting on the X server and on the
# installer, so each suite runs at least four of them at once, even on two cores.
test_jobs=$((cores < 4 ? 4 : cores))
logs=$build/test-logs
rm -rf "$logs" && mkdir -p "$logs"
# What OCR reads in the end-to-end tests, shared by both suites, read afresh in each run.
ocr_cache=$build/ocr-cache
rm -rf "$ocr_cache"
: >"$logs/times"
start=$SECONDS

# timed NAME COMMAND...: runs COMMAND and notes how long it took under NAME.
timed() {
  local name=$1 t=$SECONDS status
  shift
  "$@"
  status=$?
  printf '%s\t%d s%s\n' "$name" $((SECONDS - t)) "$([ $status = 0 ] || echo '  (failed)')" >>"$logs/times"
  return $status
}

# suite NAME DIR CTEST-ARGS...: runs the tests of DIR into the log NAME.
suite() {
  local name=$1 dir=$2
  shift 2
  timed "tests: $name" ctest --test-dir "$dir" --output-on-failure -j "$test_jobs" "$@" >"$logs/$name" 2>&1
}
# show NAME: the log of suite NAME, whole.
show() { echo "=== tests: $1"; cat "$logs/$1"; }

configure() {
  cmake -S "$top" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DSHIPPED_INSTALLER="$build/shipped/vortilan-installer" >"$logs/configure" 2>&1 &&
    cmake -S "$top" -B "$sanitized" -DSANITIZE=ON -DCMAKE_BUILD_TYPE=Debug \
      -DE2E_OCR_CACHE="$ocr_cache" >>"$logs/configure" 2>&1 ||
    { cat "$logs/configure"; return 1; }
}
build_tree() { timed "$2 build" cmake --build "$1" -j "$cores" >"$logs/build-$2" 2>&1 || { cat "$logs/build-$2"; return 1; }; }
if ! configure; then
  echo "make test: the build could not be configured" >&2
  exit 1
fi

# The slowest part first: the root (made once, then cached) and the build in it. The
# end-to-end and shipping tests of BUILD drive the shipped installer alone, so they begin as
# soon as it is built, while the sanitized build is still being made: much of their time is
# spent waiting on the X server and the installer.
shipped_tests() {
  if ! timed "Debian 11 root and shipped build" "$top/scripts/ship-build.sh" "$build" >"$logs/ship-build" 2>&1; then
    echo "make test: the shipped installer could not be built, so its tests did not run" >>"$logs/ship-build"
    return 1
  fi
  suite shipped "$build" -L '^(e2e|ship)$'
}
shipped_tests &
ship_tests=$!
# The minimal roots of the shipping test, made meanwhile; the test says what went wrong.
"$top/scripts/roots.sh" prepare >"$logs/roots" 2>&1 &

status=0
if build_tree "$sanitized" sanitized; then
  suite sanitized "$sanitized" || status=1
else
  echo "make test: the sanitized build failed" >&2
  status=1
fi
wait $ship_tests || status=1
cat "$logs/ship-build"
[ -e "$logs/shipped" ] && show shipped
[ -e "$logs/sanitized" ] && show sanitized
wait

echo "=== how long it took"
cat "$logs/times"
printf 'all\t%d s\n' $((SECONDS - start))
# One closing line for the two runs of CTest.
awk '/tests passed, .* tests failed out of/ { f += $4; n += $NF } END { print n - f " passed, " f " failed" }' \
  "$logs/shipped" "$logs/sanitized" 2>/dev/null
exit $status
