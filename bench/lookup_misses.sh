#!/bin/bash
# Last-level cache read misses per library lookup, by valgrind's callgrind
# cache simulation (a 32 KiB L1, and a last level of 2 MiB, what one core
# gets of a shared L3 under load, and of 32 MiB): vorlaxen_lookup_counts
# runs SHORT and LONG single lookups and the difference of the two totals
# over LONG - SHORT is one lookup's figure. A lookup's loads each need the
# one before (the search walks down, then reads the row and its texts), so
# its misses are one chain.
#   bench/lookup_misses.sh COUNTS_PROGRAM ADDRESS_DIR NAME=DB ...
set -euo pipefail
program=$1
addresses=$2
shift 2
short=${SHORT:-20000}
long=${LONG:-60000}
# Prints "data reads, L1 read misses, LL read misses" of one run.
misses() {
  local ll=$1
  shift
  valgrind --tool=callgrind --cache-sim=yes --D1=32768,8,64 --LL="$ll",16,64 --callgrind-out-file=/dev/null "$@" \
    2>&1 >/dev/null | awk '/Collected :/ { print $5, $8, $11 }'
}
printf '%-8s %-5s %-6s %-4s %-9s %10s %10s %10s\n' db family mode mask LL 'data reads' 'L1 misses' 'LL misses'
for spec in "$@"; do
  name=${spec%%=*}
  db=${spec#*=}
  for family in ipv4 ipv6; do
    for mode in cache shared; do
      for mask in one all; do
        for ll in 2097152 33554432; do
          a=$(misses $ll "$program" "$db" "$addresses/$family.txt" $mode single $mask "$short")
          b=$(misses $ll "$program" "$db" "$addresses/$family.txt" $mode single $mask "$long")
          echo "$a $b" | awk -v n="$name" -v f=$family -v m=$mode -v k=$mask -v ll=$((ll >> 20))MiB -v d=$((long - short)) \
            '{ printf "%-8s %-5s %-6s %-4s %-9s %10.1f %10.2f %10.2f\n", n, f, m, k, ll, ($4 - $1) / d, ($5 - $2) / d, ($6 - $3) / d }'
        done
      done
    done
  done
done
