#!/usr/bin/env bash
# Library and tool tests through CTest.
set -euo pipefail
ctest --test-dir "$VORLAXEN_BUILD_DIR" --output-on-failure -j"$(nproc)"
