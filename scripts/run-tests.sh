#!/usr/bin/env bash
# Runs every test of each build directory given, on the display in DISPLAY; fails when any
# test of any of them fails.   scripts/run-tests.sh BUILD...
set -u
status=0
for dir in "$@"; do
  echo "=== tests of $dir"
  ctest --test-dir "$dir" --output-on-failure -j "$(nproc)" || status=1
done
exit $status
