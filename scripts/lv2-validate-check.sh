#!/usr/bin/env bash
# Validates the built LV2 bundle's description against the installed LV2
# vocabularies with lv2_validate (lv2-dev; it runs sord_validate from sordi),
# and fails unless it exits 0 and reports no error or warning.
#
#   lv2-validate-check.sh LV2_VALIDATE BUNDLE_DIR
set -euo pipefail

[ $# -eq 2 ] || { echo "usage: $0 LV2_VALIDATE BUNDLE_DIR" >&2; exit 2; }
validate=$1
bundle=$(cd "$2" && pwd)

command -v sord_validate >/dev/null || { echo "FAIL: sord_validate not found (scripts/install-deps.sh installs sordi)" >&2; exit 1; }

shopt -s nullglob
files=("$bundle"/*.ttl)
[ ${#files[@]} -gt 0 ] || { echo "FAIL: no .ttl files in $bundle" >&2; exit 1; }

status=0
output=$("$validate" "${files[@]}" 2>&1) || status=$?

if [ "$status" -ne 0 ] || grep -Eqi '(^|[^a-z])(error|warning):' <<<"$output"; then
  echo "FAIL: lv2_validate exited with $status:" >&2
  sed 's/^/  | /' <<<"$output" >&2
  exit 1
fi
echo "lv2_validate: ${#files[@]} files of $bundle valid ($(grep -Eo 'Found [0-9]+ errors among [0-9]+ files' <<<"$output" || echo 'no summary'))"
