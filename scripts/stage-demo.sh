#!/usr/bin/env bash
# Stages a fresh demo package in DIR: the payload directories _0, _1, _2 of demo/,
# replacing any left there (an installation moves them away).
#   scripts/stage-demo.sh DIR
set -eu
dir=$1
top=$(cd "$(dirname "$0")/.." && pwd)
mkdir -p "$dir"
for part in _0 _1 _2; do
  rm -rf -- "${dir:?}/$part"
  cp -R -- "$top/demo/$part" "$dir/$part"
done
