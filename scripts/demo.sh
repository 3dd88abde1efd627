#!/usr/bin/env bash
# Installs what is missing, builds what the demo needs (the command-line
# tools and the demo database; the PHP module is built by
# install-extension.sh), installs the tools into $prefix/bin (CMake's
# CMAKE_INSTALL_PREFIX, /usr/local by default) and the PHP module, and looks
# up demo addresses with the module in each of the three lookup modes.
# Run as root. scripts/build.sh builds the rest (tests, fuzz replays, benches).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${VORLAXEN_BUILD_DIR:-$top/build}
export VORLAXEN_BUILD_DIR=$build
"$top/scripts/deps.sh"
"$top/scripts/build.sh" --target vorlaxen-build --target vorlaxen-lookup --target vorlaxen-check --target vorlaxen-shm \
  --target demo_db
cmake --install "$build" --component tools
"$top/scripts/install-extension.sh"
php "$top/examples/lookup.php" "$build/data/demo.bin"
