#!/usr/bin/env bash
# Fuzzes setStateInformation and the command line's audio-file reading with
# libFuzzer under AddressSanitizer and UndefinedBehaviorSanitizer, each for the
# given number of seconds (default 600), starting from the committed corpus in
# fuzz/corpus/. New interesting inputs are kept in the build folder
# (build-asan/fuzz-work/<corpus>/corpus) across runs, never in the repository.
# A finding stops that target, leaves its input in build-asan/fuzz-work/<corpus>/
# and fails the script; once the fault is fixed, add the input to
# fuzz/corpus/<corpus>/ as regression-<what> so that it stays fixed.
#
#   scripts/fuzz.sh [seconds]          builds the fuzz targets in build-asan first
#   scripts/fuzz.sh --no-build [s]     uses build-asan as it is
#   FENNIK_FUZZ_WORKERS=N              parallel fuzzing processes per target (default 1)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${FENNIK_ASAN_BUILD_DIR:-$root/build-asan}"
workers="${FENNIK_FUZZ_WORKERS:-1}"

do_build=1
if [ "${1:-}" = "--no-build" ]; then do_build=0; shift; fi
seconds="${1:-600}"

if [ "$do_build" -eq 1 ]; then
    bash "$root/scripts/sanitize.sh" --build-only fennik_fuzz_state fennik_fuzz_audio_file
fi

export ASAN_OPTIONS="${ASAN_OPTIONS:-halt_on_error=1:abort_on_error=1:detect_leaks=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1:report_error_type=1}"

status=0
fuzz() { # target corpus-name max-len
    local target="$1" name="$2" maxlen="$3"
    local work="$build/fuzz-work/$name"
    mkdir -p "$work/corpus"
    echo "fuzz: $target for ${seconds}s (corpus fuzz/corpus/$name, findings in $work)"
    # An input that runs for 10 s is a hang; one that asks for 2 GB is a finding too.
    local args=(-max_total_time="$seconds" -max_len="$maxlen" -timeout=10 -rss_limit_mb=2048
                -dict="$root/fuzz/$name.dict" -artifact_prefix="$work/" -print_final_stats=1)
    if [ "$workers" -gt 1 ]; then args+=(-fork="$workers"); fi
    if ! "$build/fuzz/$target" "${args[@]}" "$work/corpus" "$root/fuzz/corpus/$name"; then
        echo "fuzz: $target found a fault; its input:" >&2
        ls -1 "$work"/crash-* "$work"/leak-* "$work"/timeout-* "$work"/oom-* 2>/dev/null >&2 || true
        status=1
    fi
}

fuzz fennik_fuzz_state state 16384
fuzz fennik_fuzz_audio_file audio 8192
exit "$status"
