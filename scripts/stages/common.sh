# The prologue every stage sources first, so that each stage runs the same
# way from scripts/test.sh and by itself (`bash scripts/stages/NN-name.sh`):
#
#   VORLAXEN_TOP        the top of the tree (default: found from this file)
#   VORLAXEN_BUILD_DIR  the main build folder (default: $VORLAXEN_TOP/build);
#                       stages with builds of their own put them beside it
#                       ($VORLAXEN_BUILD_DIR-asan, -tsan, -zts, ...)
#   VORLAXEN_JOBS       parallel build and test jobs (default: nproc)
#
# stage_build TARGET... configures the main build folder when it is not
# configured yet (or was configured without the tests, as the demo does) and
# builds the targets named (every target without names), so a stage run alone
# tests the tree as it is.
set -euo pipefail

VORLAXEN_TOP=${VORLAXEN_TOP:-$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)}
VORLAXEN_BUILD_DIR=${VORLAXEN_BUILD_DIR:-$VORLAXEN_TOP/build}
# Stages change folders: a relative build folder is taken from here.
case $VORLAXEN_BUILD_DIR in /*) ;; *) VORLAXEN_BUILD_DIR=$PWD/$VORLAXEN_BUILD_DIR ;; esac
VORLAXEN_JOBS=${VORLAXEN_JOBS:-$(nproc)}
export VORLAXEN_TOP VORLAXEN_BUILD_DIR VORLAXEN_JOBS

stage_build() {
  # A folder configured by the demo has no tests: configure it again.
  if [ ! -f "$VORLAXEN_BUILD_DIR/CMakeCache.txt" ] ||
     grep -q '^BUILD_TESTING:BOOL=OFF$' "$VORLAXEN_BUILD_DIR/CMakeCache.txt"; then
    "$VORLAXEN_TOP/scripts/build.sh" --configure-only
  fi
  if [ $# -gt 0 ]; then
    cmake --build "$VORLAXEN_BUILD_DIR" -j"$VORLAXEN_JOBS" --target "$@" >/dev/null
  else
    cmake --build "$VORLAXEN_BUILD_DIR" -j"$VORLAXEN_JOBS" >/dev/null
  fi
}
