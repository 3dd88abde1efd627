#!/usr/bin/env bash
# Instructions an address of the Python package's calls, counted with
# callgrind (they do not move with the machine's load): each call's count
# less that of the same script without it (the bare loop for lookup),
# divided by the addresses. Builds the package as bench/python.sh does
# (RelWithDebInfo's -O2 -g by CMake), on the real country set. Option: the
# number of addresses (default 200000). A fixed hash seed keeps the
# runs without the call alike.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
source "$top/bench/real_country.sh"
build=${VORLAXEN_BUILD_DIR:-$top/build}
count=${1:-200000}
cmake --build "$build" -j"${VORLAXEN_JOBS:-4}" --target vorlaxen-build vorlaxen_python_native >/dev/null
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
real_country_database "$build/tools/build/vorlaxen-build" "$work/geolite2-country.bin" 2>/dev/null
calls=(none loop lookup list numpy categorical)
for call in "${calls[@]}"; do
  PYTHONHASHSEED=0 PYTHONPATH="$build/python" valgrind --tool=callgrind --callgrind-out-file="$work/$call.out" /usr/bin/python3 \
    "$top/bench/python_instructions.py" "$work/geolite2-country.bin" "$real/geolite2-country" "$call" "$count" \
    >/dev/null 2>"$work/$call.log" &
done
wait
total() { sed -n 's/.*Collected : \([0-9]*\).*/\1/p' "$work/$1.log"; }
echo "instructions an address, $count addresses of a random row (85% IPv4), cache memory, country_short"
for call in lookup list numpy categorical; do
  base=none
  [ "$call" = lookup ] && base=loop
  echo "$call $(( ($(total "$call") - $(total "$base")) / count ))"
done
