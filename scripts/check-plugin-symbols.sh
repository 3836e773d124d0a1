#!/usr/bin/env bash
# Fails when a plug-in module has undefined symbols that none of the libraries it
# links provides, or lacks one of its entry points.
#
#   check-plugin-symbols.sh [--dlopen-check PROGRAM] \
#       --module FILE.so [ENTRY_POINT...] [--module FILE.so [ENTRY_POINT...]]...
#
# For each module, three independent checks:
#   1. ldd -r: the dynamic linker's own report of missing libraries and of
#      symbols it cannot relocate;
#   2. nm: every strong undefined dynamic symbol must be defined by one of the
#      libraries ldd lists (direct and indirect), and every entry point must be
#      a defined text symbol of the module;
#   3. PROGRAM (fennik_dlopen_check), when given: dlopen with RTLD_NOW and dlsym
#      of every entry point, as a host's loader does.
set -euo pipefail

die() { echo "check-plugin-symbols: $*" >&2; exit 2; }

for tool in ldd nm sort comm sed awk; do
  command -v "$tool" >/dev/null || die "$tool is missing (binutils / libc-bin)"
done

dlopen_check=""
modules=()
declare -A entries=()

while [ $# -gt 0 ]; do
  case "$1" in
    --dlopen-check) [ $# -ge 2 ] || die "--dlopen-check needs a program"; dlopen_check="$2"; shift 2 ;;
    --module) [ $# -ge 2 ] || die "--module needs a file"; current="$2"; modules+=("$current"); entries["$current"]=""; shift 2 ;;
    -*) die "unknown option $1" ;;
    *) [ ${#modules[@]} -gt 0 ] || die "entry point $1 given before --module"; entries["$current"]+=" $1"; shift ;;
  esac
done

[ ${#modules[@]} -gt 0 ] || die "no --module given"
if [ -n "$dlopen_check" ] && [ ! -x "$dlopen_check" ]; then die "$dlopen_check is not executable"; fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Dynamic symbol names without their version suffix (name@VER, name@@VER).
strip_versions() { sed -e 's/@.*$//' | sort -u; }

failed=0
for module in "${modules[@]}"; do
  echo "== $module"
  if [ ! -f "$module" ]; then
    echo "FAIL: no such file" >&2; failed=1; continue
  fi

  # 1. The dynamic linker's view.
  if ! ldd -r "$module" >"$work/ldd" 2>&1; then
    echo "FAIL: ldd -r exited with an error:" >&2; cat "$work/ldd" >&2; failed=1; continue
  fi
  if grep -E 'undefined symbol|not found' "$work/ldd" >&2; then
    echo "FAIL: ldd -r reports unresolved symbols or missing libraries" >&2; failed=1
  fi

  # 2. Strong undefined symbols of the module against everything its libraries define.
  nm -D --undefined-only "$module" | awk '$1 == "U" { print $2 }' | strip_versions >"$work/undefined"
  awk '/=> \// { print $3 } /^[[:space:]]*\// { print $1 }' "$work/ldd" | sort -u >"$work/libs"
  : >"$work/provided.raw"
  while read -r lib; do
    nm -D --defined-only "$lib" | awk 'NF >= 3 { print $3 }' >>"$work/provided.raw"
  done <"$work/libs"
  strip_versions <"$work/provided.raw" >"$work/provided"
  comm -23 "$work/undefined" "$work/provided" >"$work/missing"
  if [ -s "$work/missing" ]; then
    echo "FAIL: undefined symbols that no linked library provides:" >&2
    sed 's/^/  /' "$work/missing" >&2
    failed=1
  else
    echo "   $(wc -l <"$work/undefined") undefined symbols, all provided by $(wc -l <"$work/libs") libraries"
  fi

  read -r -a wanted <<<"${entries[$module]}"
  for symbol in "${wanted[@]}"; do
    if ! nm -D --defined-only "$module" | awk -v s="$symbol" '$2 == "T" && $3 == s { found = 1 } END { exit !found }'; then
      echo "FAIL: entry point $symbol is not exported" >&2; failed=1
    fi
  done

  # 3. Loaded for real.
  if [ -n "$dlopen_check" ]; then
    if ! "$dlopen_check" "$module" "${wanted[@]}"; then
      echo "FAIL: the module does not load or lacks an entry point" >&2; failed=1
    fi
  fi
done

if [ "$failed" -ne 0 ]; then
  echo "check-plugin-symbols: FAILED" >&2
  exit 1
fi
echo "check-plugin-symbols: all modules resolve"
