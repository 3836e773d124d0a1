#!/usr/bin/env bash
# Runs every benchmark program once with a tiny minimum time, so that the
# benchmarks cannot rot. Figures are printed but never checked: only a program
# that crashes or rejects its arguments fails this. Without ffmpeg the peer
# benchmarks report that it is missing and skip.
#   scripts/bench-smoke.sh [BUILD_DIR]     (default: build-bench)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${1:-$root/build-bench}"

programs=(fennik_bench_processor fennik_bench_eq fennik_bench_meter fennik_bench_memory fennik_bench_editor fennik_bench_views fennik_bench_eq_views fennik_bench_peers)
export FENNIK_BENCH_PEER_SECONDS=1
unset FENNIK_BENCH_SUMMARY

status=0
for p in "${programs[@]}"; do
  exe="$build/bench/$p"
  if [ ! -x "$exe" ]; then
    echo "bench-smoke: $exe is missing (build the benchmarks first)" >&2
    status=1
    continue
  fi
  echo "== $p"
  if ! "$exe" --benchmark_min_time=0.0001 --benchmark_repetitions=1; then
    echo "bench-smoke: $p failed" >&2
    status=1
  fi
done
exit $status
