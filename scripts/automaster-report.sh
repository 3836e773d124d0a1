#!/usr/bin/env bash
# How close AUTO MASTER gets to its targets: masters a synthesised club track
# (kick, bass, hats, a quiet break) at three input levels for several
# style/target pairs with the command line, and measures every whole rendered
# file with libebur128, the independent reference meter. "met" is what the
# command itself concluded (exit status 0; 3 means the whole file misses it).
#   scripts/automaster-report.sh [BUILD_DIR]
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$(cd "${1:-$root/build}" 2>/dev/null && pwd || echo "${1:-$root/build}")"
bash "$root/scripts/build.sh" "$build" -DFENNIK_TESTS=ON > /dev/null 2>&1 || { echo "build failed" >&2; exit 1; }
cli="$build/cli/fennikclip"
meter="$build/tests/cli/fennik_reference_meter"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cd "$work"

pairs=("House|7" "Techno|0" "House|1" "Hard Techno|8" "Hardstyle|9" "Uptempo|10")
printf '%-12s %-20s %7s | %8s %8s %6s | %8s %8s %6s | %s\n' style target "in dB" "out LUFS" target "error" "TP dBTP" ceiling over met
for gain in -8 0 5; do
    "$cli" demo "in$gain.wav" --seconds 45 --gain "$gain" --float --quiet
    for pair in "${pairs[@]}"; do
        style="${pair%|*}"; target="${pair#*|}"
        out="out-$gain-${style// /}-$target.wav"
        status=0
        json="$("$cli" master "in$gain.wav" "$out" --style "$style" --target "$target" --float --quiet --json)" || status=$?
        [ "$status" -eq 0 ] || [ "$status" -eq 3 ] || { echo "master failed with status $status" >&2; exit 1; }
        met=yes; [ "$status" -eq 0 ] || met=no
        name="$(sed -n 's/.*"target": *{ *"name": *"\([^"]*\)".*/\1/p' <<< "$(tr -d '\n' <<< "$json")")"
        lufs="$(sed -n 's/.*"target": *{[^}]*"lufs": *\([-0-9.]*\).*/\1/p' <<< "$(tr -d '\n' <<< "$json")")"
        tp="$(sed -n 's/.*"target": *{[^}]*"tp": *\([-0-9.]*\).*/\1/p' <<< "$(tr -d '\n' <<< "$json")")"
        read -r _ measured peak _ <<< "$("$meter" "$out")"
        awk -v s="$style" -v n="$name" -v g="$gain" -v m="$measured" -v l="$lufs" -v p="$peak" -v t="$tp" -v ok="$met" \
            'BEGIN { printf "%-12s %-20s %7s | %8.2f %8.1f %+6.2f | %8.2f %8.1f %+6.2f | %s\n", s, n, g, m, l, m - l, p, t, p - t, ok }'
    done
done
