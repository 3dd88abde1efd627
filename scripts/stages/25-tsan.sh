#!/usr/bin/env bash
# The lookup library's tests built with ThreadSanitizer: the threads test
# (many threads, each with its own handle, in every lookup mode) and the
# other library tests must run without a single report. The reliability
# tests start no threads and stay out, to keep the stage short.
source "$(dirname "$0")/common.sh"
build="$VORLAXEN_BUILD_DIR-tsan"
cmake -S "$VORLAXEN_TOP" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVORLAXEN_BUILD_EXTENSION=OFF \
  -DVORLAXEN_SANITIZE=thread >/dev/null
cmake --build "$build" -j"$VORLAXEN_JOBS" --target vorlaxen_lookup_tests vorlaxen_lookup_shm_tests >/dev/null
# halt_on_error makes any report fail the test that caused it.
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
  ctest --test-dir "$build" --output-on-failure -j"$VORLAXEN_JOBS" -R '^lookup\.'
