#!/usr/bin/env bash
# Runs every test: installs what is missing, builds, then runs each stage in
# scripts/stages in order. Stops at the first failing stage.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
# The whole run in a /dev/shm of its own (as root: a mount namespace with a
# tmpfs there), so that its shared areas never meet the machine's or another
# test run's.
if [ "$(id -u)" = 0 ] && [ "${VORLAXEN_PRIVATE_SHM:-}" != 1 ] && command -v unshare >/dev/null; then
  exec unshare -m --propagation private env VORLAXEN_PRIVATE_SHM=1 \
    bash -c 'mount -t tmpfs -o mode=1777 tmpfs /dev/shm && exec bash "$0" "$@"' "$0" "$@"
fi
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
