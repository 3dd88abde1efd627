#!/usr/bin/env bash
# Runs every test: installs what is missing, builds, then runs each stage in
# scripts/stages in order. Stops at the first failing stage.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
export VORLAXEN_TOP=$top
export VORLAXEN_BUILD_DIR=${VORLAXEN_BUILD_DIR:-$top/build}
"$top/scripts/deps.sh"
"$top/scripts/build.sh"
passed=0
for stage in "$top"/scripts/stages/[0-9][0-9]-*.sh; do
  name=$(basename "$stage" .sh)
  echo "=== stage $name"
  start=$(date +%s)
  if ! bash "$stage"; then
    echo "=== stage $name FAILED after $(( $(date +%s) - start ))s"
    echo "stages: $passed passed, 1 failed"
    exit 1
  fi
  passed=$((passed + 1))
  echo "=== stage $name passed in $(( $(date +%s) - start ))s"
done
echo "stages: $passed passed, 0 failed"
