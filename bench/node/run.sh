#!/usr/bin/env bash
# Lookups per second of the Node package against npm's maxmind (the peer),
# on the real country set and its MMDB twin, in one process on one core:
#   bench/node/run.sh [--count N] [--rounds N] [--cpu N]
# Builds vorlaxen-build (Release, in build-bench/ or $VORLAXEN_BENCH_BUILD_DIR)
# and the addon (node/build), fetches the data (scripts/real-data.sh) and
# installs maxmind from npm into /var/cache/vorlaxen-bench-node (kept for
# later runs, never committed), then runs bench/node/lookups.js pinned to
# one processor (--cpu, default 2) and prints lscpu's processor and caches
# beside its table; then bench/node/records.js on a type-10 file of distinct
# records, for what a record that the addon's cache lacks costs. Run by hand
# on a quiet machine; not part of the tests.
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
source "$top/bench/real_country.sh"
build=${VORLAXEN_BENCH_BUILD_DIR:-$top/build-bench}
maxmind_version=5.1.0
count=1000000
rounds=7
cpu=2
while [ $# -gt 0 ]; do
  case $1 in
    --count) count=$2; shift 2 ;;
    --rounds) rounds=$2; shift 2 ;;
    --cpu) cpu=$2; shift 2 ;;
    *) echo "usage: $0 [--count N] [--rounds N] [--cpu N]" >&2; exit 2 ;;
  esac
done
command -v npm > /dev/null || { echo "npm is missing (Debian: apt-get install npm)" >&2; exit 1; }

echo "building vorlaxen-build (Release) in $build and the addon" >&2
cmake -S "$top" -B "$build" -DCMAKE_BUILD_TYPE=Release > /dev/null
cmake --build "$build" -j"${VORLAXEN_JOBS:-$(nproc)}" --target vorlaxen-build > /dev/null
(cd "$top/node" && node build.js > "$build/node-addon.log" 2>&1) || { cat "$build/node-addon.log" >&2; exit 1; }

peer=/var/cache/vorlaxen-bench-node/maxmind-$maxmind_version
if [ ! -f "$peer/node_modules/maxmind/package.json" ]; then
  echo "installing maxmind $maxmind_version from npm into $peer" >&2
  mkdir -p "$peer"
  (cd "$peer" && npm install --no-save --no-package-lock --no-audit --no-fund --ignore-scripts --loglevel=error \
    "maxmind@$maxmind_version" > /dev/null)
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
real_country_database "$build/tools/build/vorlaxen-build" "$work/country.bin"

lscpu | grep -E '^(Model name|L1d|L2|L3)' | sed 's/  */ /g'
in_private_shm taskset -c "$cpu" node "$top/bench/node/lookups.js" "$top/node" "$peer/node_modules/maxmind" \
  "$work/country.bin" "$real/geolite2-country.mmdb" --count "$count" --rounds "$rounds"

# Records the addon's cache does not hold (bench/node/records.js).
node "$top/bench/node/records.js" write "$work/records.csv"
"$build/tools/build/vorlaxen-build" --quiet --family 4 -o "$work/records.bin" "$work/records.csv"
taskset -c "$cpu" node "$top/bench/node/records.js" run "$top/node" "$work/records.bin" --rounds "$rounds"
