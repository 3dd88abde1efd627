#!/usr/bin/env bash
# The Python package against maxminddb's C reader on the real country set
# and its MMDB twin (bench/python_bench.py): fetches the data (cached by
# version), builds the database with vorlaxen-build and the package with
# pip into a temporary folder, and runs the benchmark with Debian's
# /usr/bin/python3. Options go to python_bench.py (--rows, --workers,
# --dask-rows, --threads, --no-dask). Run by hand on a quiet machine.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
source "$top/bench/real_country.sh"
build=${VORLAXEN_BUILD_DIR:-$top/build}
cmake --build "$build" -j"${VORLAXEN_JOBS:-4}" --target vorlaxen-build >/dev/null
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
real_country_database "$build/tools/build/vorlaxen-build" "$work/geolite2-country.bin"
mkdir -p "$work/src"
cp -R "$top/python" "$top/lookup" "$top/CMakeLists.txt" "$work/src/"
rm -rf "$work/src/python/build" "$work/src/python/"*.egg-info
/usr/bin/python3 -m pip install --quiet --no-build-isolation --no-deps --no-index --root-user-action=ignore \
  --target "$work/site" "$work/src/python" >/dev/null
in_private_shm env PYTHONPATH="$work/site" TMPDIR="$work" /usr/bin/python3 "$top/bench/python_bench.py" \
  "$work/geolite2-country.bin" "$real/geolite2-country.mmdb" "$real/geolite2-country" "$@"
