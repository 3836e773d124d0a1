#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${FENNIK_TEST_BUILD_DIR:-$root/build}"

bash "$root/scripts/install-deps.sh"
bash "$root/scripts/build.sh" "$build" -DFENNIK_TESTS=ON -DFENNIK_BENCH=ON
ctest --test-dir "$build" --output-on-failure --parallel "${FENNIK_JOBS:-$(nproc)}"

# The same suite again under AddressSanitizer and UndefinedBehaviorSanitizer
# (clang, its own build folder), then each fuzz target for a short while.
# FENNIK_SKIP_SANITIZERS=1 leaves this out when iterating locally.
if [ "${FENNIK_SKIP_SANITIZERS:-0}" != 1 ]; then
    FENNIK_FUZZ_SECONDS="${FENNIK_FUZZ_SECONDS:-60}" bash "$root/scripts/sanitize.sh"
fi
