#!/usr/bin/env bash
# Builds the benchmarks (Release), runs all of them and prints the table of
# ratios. Extra arguments go to every benchmark program, e.g.
#   bash scripts/bench.sh --benchmark_filter=worst
# FENNIK_BENCH_BUILD_DIR   build folder (default: build-bench)
# FENNIK_BENCH_REPETITIONS repetitions per benchmark (default 5; the peers 3)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${FENNIK_BENCH_BUILD_DIR:-$root/build-bench}"
reps="${FENNIK_BENCH_REPETITIONS:-5}"

bash "$root/scripts/install-deps.sh" bench

programs=(fennik_bench_processor fennik_bench_eq fennik_bench_meter fennik_bench_memory fennik_bench_editor fennik_bench_views fennik_bench_eq_views fennik_bench_peers)
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DFENNIK_BENCH=ON
cmake --build "$build" --parallel "${FENNIK_JOBS:-$(nproc)}" --target "${programs[@]}"

summary="$(mktemp)"
trap 'rm -f "$summary"' EXIT
export FENNIK_BENCH_SUMMARY="$summary"

for p in "${programs[@]}"; do
  r="$reps"
  if [ "$p" = fennik_bench_peers ]; then r=$(( reps < 3 ? reps : 3 )); fi
  echo
  echo "== $p"
  "$build/bench/$p" --benchmark_repetitions="$r" --benchmark_report_aggregates_only=true "$@"
done

machine="$(lscpu | sed -n 's/^Model name: *//p'), $(nproc) CPUs"
echo
echo "== Realtime factors (seconds of stereo 48 kHz audio per CPU second, median; subject / reference; $machine)"
awk -F'\t' '$2 ~ /^realtime: / { sub (/^realtime: /, "", $2); printf "  %-10s %-78s %s\n", $1, $2, $3 }' "$summary"
echo
echo "== Ratios (median over repetitions; $machine)"
awk -F'\t' '$2 !~ /^realtime: / { printf "  %-10s %-62s %10s  %s\n", $1, $2, $3, $4 }' "$summary"
