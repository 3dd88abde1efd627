#!/usr/bin/env bash
# The Python package vorlaxen (python/) for Debian's /usr/bin/python3: built
# by `pip install ./python` offline against Debian's setuptools and pybind11
# (into a folder of its own, never the system's), and by CMake beside the
# other products; then its pytest suite: the shared table of lookups in
# every mode and the object's contracts, a differential against
# vorlaxen-lookup on the real country set, and a Dask LocalCluster of worker
# processes on loopback enriching a million addresses. Shared memory stays in
# a /dev/shm of this stage's own; the cluster's shipped file in a temporary
# folder of its own.
source "$(dirname "$0")/common.sh"
top=$VORLAXEN_TOP
build=$VORLAXEN_BUILD_DIR
python=/usr/bin/python3

stage_build vorlaxen_php_fixtures vorlaxen-build vorlaxen-lookup
# A build folder configured before pybind11 was installed has the package off.
if ! grep -q '^VORLAXEN_BUILD_PYTHON:BOOL=ON$' "$build/CMakeCache.txt"; then
  cmake -S "$top" -B "$build" -DVORLAXEN_BUILD_PYTHON=ON >/dev/null
fi
stage_build vorlaxen_python_native

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$build/extension/vorlaxen_php_fixtures" "$work/fixtures"

# pip builds in the folder it is given: a copy of what setup.py reads.
mkdir -p "$work/src"
cp -R "$top/python" "$top/lookup" "$top/CMakeLists.txt" "$work/src/"
rm -rf "$work/src/python/build" "$work/src/python/"*.egg-info
start=$SECONDS
VORLAXEN_JOBS=$VORLAXEN_JOBS "$python" -m pip install --quiet --no-build-isolation --no-deps --no-index \
  --no-warn-script-location --root-user-action=ignore --target "$work/site" "$work/src/python" > "$work/pip.log" 2>&1 ||
  { cat "$work/pip.log" >&2; echo "python: pip install failed" >&2; exit 1; }
for f in __init__.py __init__.pyi dask.py dask.pyi py.typed; do
  [ -f "$work/site/vorlaxen/$f" ] || { echo "python: pip did not install vorlaxen/$f" >&2; exit 1; }
done
echo "python: pip install ./python built the package offline in $((SECONDS - start))s"

real=$("$top/scripts/real-data.sh")
"$build/tools/build/vorlaxen-build" --quiet --no-header --columns ip_from,ip_to,country_short --date 2026-06-17 \
  -o "$work/geolite2-country.bin" "$real/geolite2-country/geolite2-country-ipv4.csv" \
  "$real/geolite2-country/geolite2-country-ipv6.csv"

mkdir -p "$work/tmp" "$work/run"
run_pytest() {
  local site=$1
  shift
  (cd "$work/run" && env PYTHONPATH="$site" TMPDIR="$work/tmp" VORLAXEN_FIXTURES="$work/fixtures" \
    VORLAXEN_REAL_DB="$work/geolite2-country.bin" VORLAXEN_REAL_CSV="$real/geolite2-country" \
    VORLAXEN_LOOKUP="$build/tools/lookup/vorlaxen-lookup" PYTHONDONTWRITEBYTECODE=1 \
    unshare -m --propagation private sh -c 'mount -t tmpfs -o mode=1777 tmpfs /dev/shm && exec "$@"' sh \
    "$python" -m pytest -q -p no:cacheprovider -W error::pytest.PytestUnraisableExceptionWarning "$@")
}
echo "-- pytest on the package pip installed"
run_pytest "$work/site" "$top/python/tests"
echo "-- pytest on the package CMake built (the shared table and the object's contracts)"
run_pytest "$build/python" "$top/python/tests/test_cases.py" "$top/python/tests/test_api.py"
