#!/usr/bin/env bash
# Configures and builds the project in one build folder.
#   scripts/build.sh [BUILD_DIR] [extra cmake arguments...]
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${1:-$root/build}"
shift || true

jobs="${FENNIK_JOBS:-$(nproc)}"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE="${FENNIK_BUILD_TYPE:-Release}" "$@"
cmake --build "$build" --parallel "$jobs"
