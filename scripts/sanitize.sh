#!/usr/bin/env bash
# The whole test suite built with clang under AddressSanitizer and
# UndefinedBehaviorSanitizer (with fuzzing instrumentation, so that the same
# build also holds the libFuzzer targets), then each fuzz target for a short
# while from its committed corpus. Any sanitizer report fails the run.
#
#   scripts/sanitize.sh                    build, run ctest, fuzz each target
#   scripts/sanitize.sh --build-only [T..] configure and build (all, or targets T)
#   FENNIK_FUZZ_SECONDS=N                  seconds per fuzz target (default 60; 0 skips)
#   FENNIK_ASAN_BUILD_DIR=dir              build folder (default build-asan)
#   FENNIK_JOBS=N                          parallel build and test jobs
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bash "$root/scripts/install-deps.sh"
build="${FENNIK_ASAN_BUILD_DIR:-$root/build-asan}"
jobs="${FENNIK_JOBS:-$(nproc)}"
seconds="${FENNIK_FUZZ_SECONDS:-60}"

build_only=0
targets=()
if [ "${1:-}" = "--build-only" ]; then build_only=1; shift; targets=("$@"); fi

# The plug-in modules are linked with --no-undefined, so their references to the
# sanitizer runtime must resolve at link time: everything links the runtime as a
# shared library (found through the run path). Benchmarks are left out: a
# sanitizer build says nothing about speed.
runtime_dir="$(clang -print-runtime-dir)"
link="-shared-libasan -Wl,-rpath,$runtime_dir"
CC=clang CXX=clang++ cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DFENNIK_SANITIZE=address,undefined -DFENNIK_FUZZ=ON -DFENNIK_BENCH=OFF \
    "-DCMAKE_EXE_LINKER_FLAGS=$link" "-DCMAKE_SHARED_LINKER_FLAGS=$link" "-DCMAKE_MODULE_LINKER_FLAGS=$link"
if [ ${#targets[@]} -gt 0 ]; then
    cmake --build "$build" -j "$jobs" --target "${targets[@]}"
else
    cmake --build "$build" -j "$jobs"
fi
[ "$build_only" -eq 0 ] || exit 0

# Stop at the first report; leaks are reported too.
export ASAN_OPTIONS="halt_on_error=1:abort_on_error=1:detect_leaks=1:check_initialization_order=1:strict_init_order=1:detect_stack_use_after_return=1"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1:report_error_type=1"

ctest --test-dir "$build" --output-on-failure --parallel "$jobs"

[ "$seconds" -gt 0 ] || exit 0
bash "$root/scripts/fuzz.sh" --no-build "$seconds"
