#!/usr/bin/env bash
# Configures and builds into build/ (or $VORLAXEN_BUILD_DIR):
#   build.sh [--configure-only] [--target NAME]... [CMAKE_OPTION]...
# Without --target it builds everything. VORLAXEN_JOBS sets the parallel jobs
# (default: nproc). The tests are configured in unless an option says
# -DBUILD_TESTING=OFF (the demo does), so a folder the demo configured builds
# the tests at the next run.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${VORLAXEN_BUILD_DIR:-$top/build}
configure_only=0
targets=()
cmake_options=()
while [ $# -gt 0 ]; do
  case $1 in
    --configure-only) configure_only=1 ;;
    --target) targets+=(--target "${2:?--target needs a name}"); shift ;;
    *) cmake_options+=("$1") ;;
  esac
  shift
done
cmake -S "$top" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=ON "${cmake_options[@]}" >/dev/null
[ "$configure_only" -eq 1 ] || cmake --build "$build" -j"${VORLAXEN_JOBS:-$(nproc)}" "${targets[@]}"
