#!/usr/bin/env bash
# Runs the benchmarks against their baselines, side by side in one run, and prints the
# results table (also written to BENCH_OUT/results.md). Needs DISPLAY (scripts/with-x.sh).
#   bench/run.sh BUILD_DIR [RUNS]
set -eu
build=$(cd "$1" && pwd)
runs=${2:-5}
out=$build/bench
mkdir -p "$out"
work=$(mktemp -d "$out/work.XXXXXX")
shm=$(mktemp -d /dev/shm/vortilan-bench.XXXXXX)
trap 'rm -rf "$work" "$shm"' EXIT
stage=$work/stage
"$(dirname "$0")/../scripts/stage-demo.sh" "$stage"

median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

# Start-up and memory, the installer against the bare window, runs interleaved. A start
# takes some 15 ms, which a busy host stretches by as much: five times the runs, so that
# the median tells the programs apart rather than the moments they ran in.
: >"$work/installer" >"$work/bare" >"$work/labels"
for _ in $(seq $((runs * 5))); do
  (cd "$stage" && "$build/time_window" "VORTILAN  Installation" "$build/vortilan-installer") >>"$work/installer"
  "$build/time_window" "bare window" "$build/bare_window" >>"$work/bare"
  "$build/time_window" "bare window" "$build/bare_window" --labels >>"$work/labels"
done
if command -v zenity >/dev/null; then
  : >"$work/zenity"
  for _ in $(seq $((runs * 5))); do
    "$build/time_window" "Question" "$(command -v zenity)" --question --title Question --text "Start VORTILAN installation?" >>"$work/zenity" 2>/dev/null
  done
fi

ratio_row() { # FIGURE UNIT OURS BASELINE_NAME BASELINE GOAL
  awk -v f="$1" -v u="$2" -v a="$3" -v n="$4" -v b="$5" -v g="$6" 'BEGIN {
    r = a / b; printf "| %s | %s %s | %s: %s %s | %.3f | %.2f | %s |\n", f, a, u, n, b, u, r, g, (r <= g ? "met" : "missed") }'
}
{
  echo "| Figure | Installer | Baseline | Ratio | Goal | |"
  echo "|---|---|---|---|---|---|"
  ratio_row "Start-up, exec to window viewable" ms "$(cut -d' ' -f1 "$work/installer" | median)" \
    "bare window" "$(cut -d' ' -f1 "$work/bare" | median)" 1.10
  if [ -s "$work/zenity" ]; then
    ratio_row "Start-up, against zenity's question" ms "$(cut -d' ' -f1 "$work/installer" | median)" \
      "zenity --question" "$(cut -d' ' -f1 "$work/zenity" | median)" 1.10
  else
    echo "| Start-up, against zenity's question | - | zenity is not installed | - | - | - |"
  fi
  ratio_row "Peak resident set (VmHWM), window shown and idle" KiB "$(cut -d' ' -f2 "$work/installer" | median)" \
    "bare window" "$(cut -d' ' -f2 "$work/bare" | median)" 1.15
  ratio_row "Peak resident set, against the installer's texts in its fonts" KiB "$(cut -d' ' -f2 "$work/installer" | median)" \
    "bare window --labels" "$(cut -d' ' -f2 "$work/labels" | median)" 1.15
  "$build/install_bench" "$work" "$shm" "$runs"
  # The copies again with the whole benchmark pinned to two cores.
  taskset -c 0,1 "$build/install_bench" "$work" "$shm" "$runs" --pinned
} | tee "$out/results.md.new"
{
  echo "Median of $runs runs each (start-up and memory: of $((runs * 5))), measured $(date -u +%Y-%m-%d) on $(nproc) cores."
  echo
  cat "$out/results.md.new"
} >"$out/results.md"
rm "$out/results.md.new"
echo "written to $out/results.md"
