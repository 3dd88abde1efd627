#!/usr/bin/env bash
# Builds the threaded host for a thread-safe engine and runs it with the
# module: once with many threads and requests, then under helgrind and under
# memcheck with fewer.
#   run-host.sh BUILD_DIR PHP_CONFIG MODULE
# Fails on any failed request or left-over descriptor or mapping, on anything
# the engine writes to standard error (a debug engine reports leaks there),
# and on any helgrind or memcheck report.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${1:?usage: run-host.sh BUILD_DIR PHP_CONFIG MODULE}
php_config=${2:?usage: run-host.sh BUILD_DIR PHP_CONFIG MODULE}
module=${3:?usage: run-host.sh BUILD_DIR PHP_CONFIG MODULE}

cmake -S "$here" -B "$build/host" -DPHP_CONFIG="$php_config" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build/host" -j"$(nproc)" >/dev/null
host=$build/host/vorlaxen_thread_host

errors=$(mktemp)
trap 'rm -f "$errors"' EXIT
status=0
"$host" "$module" 16 300 2>"$errors" || status=$?
if [ "$status" -ne 0 ] || [ -s "$errors" ]; then
  echo "threaded host failed (exit $status); its standard error:" >&2
  cat "$errors" >&2
  exit 1
fi

# helgrind follows every lock and access; the engine's own allocator hides
# the heap from it, so the engine uses the system allocator here.
status=0
USE_ZEND_ALLOC=0 valgrind --tool=helgrind -q --error-exitcode=3 --num-callers=30 \
  "$host" "$module" 8 30 2>"$errors" || status=$?
if [ "$status" -ne 0 ] || [ -s "$errors" ]; then
  echo "threaded host under helgrind failed (exit $status); its standard error:" >&2
  cat "$errors" >&2
  exit 1
fi
# memcheck: a cache-memory image that outlives its thread is a definite leak.
# Undefined-value reports are left out: the engine's word-wise string
# comparison reads past string ends on purpose.
status=0
USE_ZEND_ALLOC=0 valgrind -q --leak-check=full --errors-for-leak-kinds=definite,indirect \
  --show-leak-kinds=definite,indirect --undef-value-errors=no --error-exitcode=3 --num-callers=30 \
  "$host" "$module" 8 30 2>"$errors" || status=$?
if [ "$status" -ne 0 ] || [ -s "$errors" ]; then
  echo "threaded host under memcheck failed (exit $status); its standard error:" >&2
  cat "$errors" >&2
  exit 1
fi
echo "threaded host passed, also under helgrind and memcheck"
