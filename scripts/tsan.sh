#!/usr/bin/env bash
# The threading stress test, the processor and AUTO MASTER tests and the views'
# tests that play audio on a thread of their own, built with clang under
# ThreadSanitizer. Any data race or lock-order report fails the run.
#
#   scripts/tsan.sh
#   FENNIK_TSAN_BUILD_DIR=dir          build folder (default build-tsan-r)
#   FENNIK_JOBS=N                      parallel build jobs
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bash "$root/scripts/install-deps.sh"
build="${FENNIK_TSAN_BUILD_DIR:-$root/build-tsan-r}"
jobs="${FENNIK_JOBS:-$(nproc)}"

# Each entry is a test program, optionally followed by ":" and a gtest filter
# (the views' programs also hold image tests that use no second thread).
runs=(fennik_threading_tests fennik_processor_tests fennik_automaster_tests
      "fennik_clipper_view_tests:ViewsWithRealAudio.*"
      "fennik_editor_tests:StarRatingTest.AutomationFromAnotherThread*")
targets=()
for r in "${runs[@]}"; do targets+=("${r%%:*}"); done

CC=clang CXX=clang++ cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DFENNIK_SANITIZE=thread -DFENNIK_FUZZ=OFF -DFENNIK_BENCH=OFF
cmake --build "$build" -j "$jobs" --target "${targets[@]}"

# Every report is printed; any of them makes the program exit with 66.
export TSAN_OPTIONS="halt_on_error=0:exitcode=66:second_deadlock_stack=1:history_size=4"

status=0
for r in "${runs[@]}"; do
    t="${r%%:*}"
    filter="*"
    if [ "$r" != "$t" ]; then filter="${r#*:}"; fi
    exe="$(find "$build/tests" -type f -name "$t" -perm -u+x | head -n 1)"
    if [ -z "$exe" ]; then echo "tsan: $t was not built" >&2; exit 1; fi
    echo "tsan: $t ($filter)"
    if ! "$exe" --gtest_brief=1 --gtest_filter="$filter"; then status=1; fi
done
exit "$status"
