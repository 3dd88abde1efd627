#!/usr/bin/env bash
# Library and tool tests through CTest.
source "$(dirname "$0")/common.sh"
stage_build
ctest --test-dir "$VORLAXEN_BUILD_DIR" --output-on-failure -j"$VORLAXEN_JOBS"
