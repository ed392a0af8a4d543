#!/usr/bin/env bash
# make test: builds the installer three ways and runs every test, the slow parts first and
# side by side. The Debian 11 root and the shipped build start at once in the background
# (the root is cached, see scripts/roots.sh); meanwhile the host and sanitized builds are
# made and the tests that do not need the shipped installer run: the unit tests of BUILD
# and every test of BUILD/sanitized. The end-to-end and shipping tests of BUILD, which drive
# the shipped installer, follow as soon as it is there. Each end-to-end test has an X server
# of its own, so CTest runs them side by side. At the end: how long each phase took.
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

# The slowest part first: the root (made once, then cached) and the build in it.
timed "Debian 11 root and shipped build" "$top/scripts/ship-build.sh" "$build" >"$logs/ship-build" 2>&1 &
shipped=$!
# The minimal roots of the shipping test, made meanwhile; the test says what went wrong.
"$top/scripts/roots.sh" prepare >"$logs/roots" 2>&1 &

build_tree() { cmake --build "$1" -j "$cores" >"$logs/build-$2" 2>&1 || { cat "$logs/build-$2"; return 1; }; }
builds() {
  cmake -S "$top" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DSHIPPED_INSTALLER="$build/shipped/vortilan-installer" >"$logs/configure" 2>&1 &&
    cmake -S "$top" -B "$sanitized" -DSANITIZE=ON -DCMAKE_BUILD_TYPE=Debug >>"$logs/configure" 2>&1 ||
    { cat "$logs/configure"; return 1; }
  build_tree "$build" host &
  local host=$!
  build_tree "$sanitized" sanitized || { wait $host; return 1; }
  wait $host
}
if ! timed "host and sanitized builds" builds; then
  echo "make test: the build failed" >&2
  kill $shipped 2>/dev/null
  wait
  exit 1
fi

status=0
suite sanitized "$sanitized" &
san=$!
suite unit "$build" -L unit || status=1
show unit
if wait $shipped; then
  cat "$logs/ship-build"
  suite shipped "$build" -LE unit || status=1
  show shipped
else
  cat "$logs/ship-build" >&2
  echo "make test: the shipped installer could not be built, so its tests did not run" >&2
  status=1
fi
wait $san || status=1
show sanitized
wait

echo "=== how long it took"
cat "$logs/times"
printf 'all\t%d s\n' $((SECONDS - start))
# One closing line for the three runs of CTest.
awk '/tests passed, .* tests failed out of/ { f += $4; n += $NF } END { print n - f " passed, " f " failed" }' \
  "$logs/unit" "$logs/shipped" "$logs/sanitized" 2>/dev/null
exit $status
