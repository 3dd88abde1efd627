#!/usr/bin/env bash
# Runs every test: installs what is missing, builds, then runs each stage in
# scripts/stages in order. Stops at the first failing stage.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
export VORLAXEN_TOP=$top
export VORLAXEN_BUILD_DIR=${VORLAXEN_BUILD_DIR:-$top/build}
"$top/scripts/deps.sh"
"$top/scripts/build.sh"
for stage in "$top"/scripts/stages/*.sh; do
  echo "=== stage $(basename "$stage" .sh)"
  start=$(date +%s)
  bash "$stage"
  echo "=== stage $(basename "$stage" .sh) passed in $(( $(date +%s) - start ))s"
done
echo "all stages passed"
