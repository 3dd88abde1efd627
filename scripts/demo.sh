#!/usr/bin/env bash
# Installs what is missing, builds everything (the demo database included),
# installs and enables the PHP module, and looks up demo addresses with it in
# each of the three lookup modes.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${VORLAXEN_BUILD_DIR:-$top/build}
export VORLAXEN_BUILD_DIR=$build
"$top/scripts/deps.sh"
"$top/scripts/build.sh"
"$top/scripts/install-extension.sh"
# build.sh has built the demo database from data/demo.csv.
php "$top/examples/lookup.php" "$build/data/demo.bin"
