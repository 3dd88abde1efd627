#!/usr/bin/env bash
# Isolated (each address picked through the previous answer) and
# free-running lookups side by side, as ratios to one dependent DRAM load
# (dram/chain) of the same round: the library (one field and all fields,
# IPv4 and IPv6, cache and shared memory, the batch) and PHP (the functions
# and Vorlaxen\Database::lookup, beside strrev of the address in the same
# loop, the empty internal call). Rounds alternate the library and PHP.
#   bench/isolated.sh BUILD_DIR SCALE_DB REAL_DB ADDRESSES_DIR [ROUNDS] > report.txt
# BUILD_DIR: a Release build (vorlaxen_library_bench and the module);
# ADDRESSES_DIR: vorlaxen_write_addresses's output. Uses the machine's one
# shared-memory area: run it apart from the tests.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=$1 scale=$2 real=$3 addresses=$4 rounds=${5:-5}
module=$build/extension/module/extension/modules/vorlaxen.so
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
filter='^(dram/chain|(answer|isolated)/(scale|real)/ipv[46]/(cache|shared)_memory/(country_short|is_proxy|proxy_type|city|all)|batch/scale/ipv[46]/cache_memory/country_short)'
for r in $(seq "$rounds"); do
  echo "round $r of $rounds" >&2
  "$build/bench/vorlaxen_library_bench" --scale-db="$scale" --real-db="$real" --benchmark_filter="$filter" \
    --benchmark_out="$work/library-$r.json" --benchmark_out_format=json >/dev/null
  for db in scale real; do
    file=$scale; [ $db = real ] && file=$real
    for family in ipv4 ipv6; do
      for what in strrev isolated:strrev country_short isolated:country_short is_proxy isolated:is_proxy \
                  proxy_type isolated:proxy_type all isolated:all lookup isolated:lookup; do
        printf '%s %s %s %s\n' "$r" "$db/$family/$what" \
          "$(php -n -d extension="$module" "$top/bench/php/lookup.php" "$what" "$addresses/$family.txt" "$file" 1 300000)"
      done
    done
  done >> "$work/php.txt"
done
php "$top/bench/isolated_report.php" "$work" "$rounds"
