#!/bin/bash
# Instructions per library lookup, counted by valgrind's callgrind: for each
# case, vorlaxen_lookup_counts runs SHORT and LONG lookups, and the
# difference of the two totals over LONG - SHORT is one lookup's count.
#   bench/lookup_counts.sh COUNTS_PROGRAM ADDRESS_DIR NAME=DB[:always|never] ...
# ADDRESS_DIR holds ipv4.txt and ipv6.txt (vorlaxen_write_addresses).
set -euo pipefail
program=$1
addresses=$2
shift 2
short=${SHORT:-10000}
long=${LONG:-30000}
count() {
  valgrind --tool=callgrind --callgrind-out-file=/dev/null "$@" 2>&1 >/dev/null | sed -n 's/.*Collected : \([0-9]*\).*/\1/p'
}
for spec in "$@"; do
  name=${spec%%=*}
  rest=${spec#*=}
  db=${rest%%:*}
  structure=
  [ "$rest" != "$db" ] && structure=${rest#*:}
  for family in ipv4 ipv6; do
    for mode in file cache shared; do
      for kind in single batch; do
        [ "$mode" = file ] && [ "$kind" = batch ] && continue
        for mask in one all; do
          a=$(count "$program" "$db" "$addresses/$family.txt" $mode $kind $mask "$short" $structure)
          b=$(count "$program" "$db" "$addresses/$family.txt" $mode $kind $mask "$long" $structure)
          awk -v n="$name" -v f=$family -v m=$mode -v k=$kind -v s=$mask -v a="$a" -v b="$b" -v l="$long" -v h="$short" \
            'BEGIN { printf "%s %s %s %s %s %.1f\n", n, f, m, k, s, (b - a) / (l - h) }'
        done
      done
    done
  done
done
