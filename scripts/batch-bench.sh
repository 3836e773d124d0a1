#!/usr/bin/env bash
# Batch benchmark of the command line (never a test): 8 synthesised tracks of a
# few minutes, mastered and rendered with --jobs 1 and --jobs N, timed as whole
# programs. Prints the wall time, the speed-up and the peak memory (largest
# resident set of the process, from /usr/bin/time) of every run, with the
# machine's load before each run: on a shared machine the speed-up can only be
# as good as the cores that are free.
#   bash scripts/batch-bench.sh [BUILD_DIR]
# FENNIK_BATCH_SECONDS  length of each track (default 180)
# FENNIK_BATCH_JOBS     the parallel run's --jobs (default 8)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$(cd "${1:-$root/build}" 2>/dev/null && pwd || echo "${1:-$root/build}")"
seconds="${FENNIK_BATCH_SECONDS:-180}"
jobs="${FENNIK_BATCH_JOBS:-8}"
cli="$build/cli/fennikclip"

if [ ! -x "$cli" ]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release
  cmake --build "$build" --parallel "${FENNIK_JOBS:-3}" --target fennikclip
fi
if [ ! -x /usr/bin/time ]; then
  echo "batch-bench: /usr/bin/time is missing (Debian package 'time')" >&2
  exit 1
fi

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cd "$work"

# Eight different tracks: the demo track at eight input levels.
inputs=()
for i in 1 2 3 4 5 6 7 8; do
  "$cli" demo "track$i.wav" --seconds "$seconds" --gain "-$(( i + 1 ))" --quiet
  inputs+=("track$i.wav")
done

# One run: prints "command jobs wall-seconds peak-MB load".
run() {
  local command="$1" n="$2"; shift 2
  rm -rf out && mkdir out
  local load; load="$(cut -d' ' -f1 /proc/loadavg)"
  /usr/bin/time -f "%e %M" -o timing "$cli" "$command" "${inputs[@]}" --out-dir out --jobs "$n" --quiet "$@" >/dev/null
  read -r wall rss <timing
  echo "$command $n $wall $(( rss / 1024 )) $load"
}

echo "8 tracks of $seconds s, stereo 44.1 kHz; $(nproc) CPUs: $(lscpu | sed -n 's/^Model name: *//p')"
printf '%-8s %5s %9s %9s %8s %9s\n' command jobs "wall s" speed-up "peak MB" "load"
for command in master render; do
  extra=()
  if [ "$command" = master ]; then extra=(--target 7); else extra=(--set oversampling=4x); fi
  read -r _ _ serial serialMb serialLoad <<<"$(run "$command" 1 "${extra[@]}")"
  read -r _ _ parallel parallelMb parallelLoad <<<"$(run "$command" "$jobs" "${extra[@]}")"
  printf '%-8s %5s %9s %9s %8s %9s\n' "$command" 1 "$serial" "1.00" "$serialMb" "$serialLoad"
  printf '%-8s %5s %9s %9s %8s %9s\n' "$command" "$jobs" "$parallel" \
    "$(awk -v a="$serial" -v b="$parallel" 'BEGIN { printf "%.2f", a / b }')" "$parallelMb" "$parallelLoad"
done
