#!/usr/bin/env bash
# Runs lilv's lv2info on the built LV2 bundle with LV2_PATH set to the bundle's
# folder only (no plug-ins of the machine), and fails unless it exits 0, writes
# nothing to stderr and describes the plug-in.
#
#   lv2info-check.sh LV2INFO BUNDLE_DIR PLUGIN_URI
set -euo pipefail

[ $# -eq 3 ] || { echo "usage: $0 LV2INFO BUNDLE_DIR PLUGIN_URI" >&2; exit 2; }
lv2info=$1
bundle=$(cd "$2" && pwd)
uri=$3

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

status=0
LV2_PATH=$(dirname "$bundle") "$lv2info" "$uri" >"$work/out" 2>"$work/err" || status=$?

failed=0
if [ "$status" -ne 0 ]; then
  echo "FAIL: lv2info exited with $status" >&2; failed=1
fi
if [ -s "$work/err" ]; then
  echo "FAIL: lv2info wrote to stderr:" >&2; sed 's/^/  /' "$work/err" >&2; failed=1
fi
if [ "$(head -n 1 "$work/out")" != "$uri" ]; then
  echo "FAIL: lv2info did not describe $uri" >&2; failed=1
fi
for expected in 'Name: *FennikCLIPPER$' 'Has latency: *yes' "Bundle: *file://$bundle/\$"; do
  if ! grep -Eq "^[[:space:]]*$expected" "$work/out"; then
    echo "FAIL: no line matching '$expected'" >&2; failed=1
  fi
done

if [ "$failed" -ne 0 ]; then
  sed 's/^/  | /' "$work/out" >&2
  exit 1
fi
echo "lv2info: $uri described without errors or warnings ($(wc -l <"$work/out") lines)"
