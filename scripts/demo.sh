#!/usr/bin/env bash
# Installs what is missing, builds everything and looks up demo addresses.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/deps.sh"
"$top/scripts/build.sh"
echo "(demo lookups arrive with the tools and the PHP extension)"
