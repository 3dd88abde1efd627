#!/usr/bin/env bash
# Installs what the demo needs and is missing (the compiler, CMake, PHP's
# headers and command line: `scripts/deps.sh demo`), builds the command-line
# tools and the demo database without the tests (the PHP module is built by
# install-extension.sh), installs the tools into $prefix/bin (CMake's
# CMAKE_INSTALL_PREFIX, /usr/local by default) and the PHP module, and looks
# up demo addresses with the module in each of the three lookup modes and
# once through the object API.
# Run as root. scripts/test.sh installs and builds the rest (tests, fuzz
# replays, benches).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${VORLAXEN_BUILD_DIR:-$top/build}
export VORLAXEN_BUILD_DIR=$build
"$top/scripts/deps.sh" demo
"$top/scripts/build.sh" --target vorlaxen-build --target vorlaxen-lookup --target vorlaxen-check --target vorlaxen-shm \
  --target vorlaxen-dump \
  --target demo_db -DBUILD_TESTING=OFF
cmake --install "$build" --component tools
"$top/scripts/install-extension.sh"
php "$top/examples/lookup.php" "$build/data/demo.bin"
