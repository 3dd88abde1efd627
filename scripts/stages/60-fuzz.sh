#!/usr/bin/env bash
# Fuzzing: builds the libFuzzer targets with clang (AddressSanitizer and
# UndefinedBehaviorSanitizer), generates their seeds with the project's
# writer, and runs each target for a bounded time, all at once, the address
# target twice: with the parser the processor gets, and with the scalar one
# forced (fuzz_address_scalar). Any
# finding (crash, sanitizer report, leak, a run over 10 s) fails the stage;
# its input is kept under $VORLAXEN_BUILD_DIR/fuzz-findings/ and belongs, once
# mended, in fuzz/regressions/<target>/.
source "$(dirname "$0")/common.sh"
seconds=${VORLAXEN_FUZZ_SECONDS:-60}
targets=(fuzz_database fuzz_address fuzz_csv)
fuzz_runs=(fuzz_database fuzz_address fuzz_address_scalar fuzz_csv)

missing=()
command -v clang++ >/dev/null || missing+=(clang)
dpkg-query -W -f='${Status}' libclang-rt-14-dev 2>/dev/null | grep -q "install ok installed" ||
  missing+=(libclang-rt-14-dev)
if [ ${#missing[@]} -gt 0 ]; then
  echo "installing: ${missing[*]}"
  DEBIAN_FRONTEND=noninteractive apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}"
fi

build="$VORLAXEN_BUILD_DIR-fuzz"
CC=clang CXX=clang++ cmake -S "$VORLAXEN_TOP" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DVORLAXEN_FUZZ=ON -DVORLAXEN_SANITIZE=address -DBUILD_TESTING=OFF -DVORLAXEN_BUILD_EXTENSION=OFF >/dev/null
cmake --build "$build" -j"$VORLAXEN_JOBS" --target fuzz_make_seeds "${targets[@]}" >/dev/null

# The CSV target writes a database per run, which the writer syncs to disk: a
# memory-backed temporary folder keeps that from dominating the run.
tmp_parent=${TMPDIR:-}
if [ -z "$tmp_parent" ] && [ -d /dev/shm ] && [ -w /dev/shm ]; then tmp_parent=/dev/shm; fi
work=$(mktemp -d ${tmp_parent:+-p "$tmp_parent"})
trap 'rm -rf "$work"' EXIT
"$build/fuzz/fuzz_make_seeds" "$work/seeds"

pids=()
for t in "${fuzz_runs[@]}"; do
  mkdir -p "$work/corpus/$t" "$work/findings/$t"
  target=${t%_scalar}
  force=
  [ "$t" != "$target" ] && force=1
  (
    cd "$work"
    VORLAXEN_FORCE_SCALAR=$force TMPDIR="$work" "$build/fuzz/$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
      -print_final_stats=1 -artifact_prefix="$work/findings/$t/" \
      "$work/corpus/$t" "$work/seeds/$target" >"$work/$t.log" 2>&1
  ) &
  pids+=($!)
done

failed=0
for i in "${!fuzz_runs[@]}"; do
  t=${fuzz_runs[$i]}
  status=0
  wait "${pids[$i]}" || status=$?
  runs=$(awk '/^stat::number_of_executed_units/ { print $NF }' "$work/$t.log")
  if [ "$status" -ne 0 ] || [ -n "$(ls -A "$work/findings/$t")" ]; then
    failed=1
    echo "$t: FINDING (exit status $status) after ${runs:-?} executions"
    grep -E -A30 "ERROR|runtime error|fuzz_[a-z]+: " "$work/$t.log" | head -n 60 || tail -n 40 "$work/$t.log"
    mkdir -p "$VORLAXEN_BUILD_DIR/fuzz-findings/$t"
    cp -r "$work/findings/$t/." "$VORLAXEN_BUILD_DIR/fuzz-findings/$t/"
    echo "$t: inputs kept in $VORLAXEN_BUILD_DIR/fuzz-findings/$t"
  else
    echo "$t: ${runs:-?} executions in ${seconds}s, no finding"
  fi
done
exit "$failed"
