#!/usr/bin/env bash
# The same tests built with AddressSanitizer and UndefinedBehaviorSanitizer.
source "$(dirname "$0")/common.sh"
build="$VORLAXEN_BUILD_DIR-asan"
cmake -S "$VORLAXEN_TOP" -B "$build" -DCMAKE_BUILD_TYPE=Debug -DVORLAXEN_SANITIZE=address -DVORLAXEN_BUILD_EXTENSION=OFF >/dev/null
cmake --build "$build" -j"$VORLAXEN_JOBS"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir "$build" --output-on-failure -j"$VORLAXEN_JOBS"
