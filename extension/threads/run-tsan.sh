#!/usr/bin/env bash
# Runs the threaded host under ThreadSanitizer: a thread-safe engine, the
# module and the host, all built with -fsanitize=thread. Not part of the test
# stages (the engine needs a build of its own); run it by hand:
#   extension/threads/run-tsan.sh [BUILD_DIR [THREADS [REQUESTS]]]
# Fails when a report points into the module or the lookup library; reports
# that lie wholly inside the engine are listed and counted.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
top=$(cd "$here/../.." && pwd)
build=${1:-$top/build-tsan-threads}
threads=${2:-12}
requests=${3:-100}
mkdir -p "$build"
build=$(cd "$build" && pwd)

prefix=$("$top/scripts/build-php.sh" 8.2 zts-tsan | tail -n 1)

export CFLAGS="-g -O1 -fsanitize=thread" CXXFLAGS="-g -O1 -fsanitize=thread" LDFLAGS="-fsanitize=thread"
module=$("$top/extension/build-module.sh" "$build/module" "$prefix/bin/php-config" | tail -n 1)
cmake -S "$here" -B "$build/host" -DPHP_CONFIG="$prefix/bin/php-config" \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_FLAGS="-fsanitize=thread" >/dev/null
cmake --build "$build/host" -j"$(nproc)" >/dev/null
unset CFLAGS CXXFLAGS LDFLAGS

report=$build/tsan-report.txt
status=0
# exitcode=0: the exit status stays the host's own; reports are read below.
TSAN_OPTIONS="halt_on_error=0 exitcode=0 second_deadlock_stack=1 history_size=4" \
  "$build/host/vorlaxen_thread_host" "$module" "$threads" "$requests" 2>"$report" || status=$?

# One report runs from its WARNING line to the line of equals signs.
total=$(grep -c '^WARNING: ThreadSanitizer' "$report" || true)
ours=$(awk '
  /^WARNING: ThreadSanitizer/ { in_report = 1; hit = 0; text = "" }
  in_report { text = text $0 "\n"; if ($0 ~ /vorlaxen\.so|\/lookup\/|\/extension\//) hit = 1 }
  /^==================$/ && in_report { if (hit) { printf "%s", text; n++ } in_report = 0 }
  END { exit n > 0 }' "$report" >"$build/tsan-ours.txt" && echo 0 || grep -c '^WARNING: ThreadSanitizer' "$build/tsan-ours.txt")
echo "ThreadSanitizer: $total reports, $ours pointing into the module or the library (full text: $report)"
if [ "$ours" != 0 ]; then
  cat "$build/tsan-ours.txt"
  exit 1
fi
if [ "$total" != 0 ]; then
  grep -A3 '^WARNING: ThreadSanitizer' "$report" | grep -E '^WARNING|#0' | sort | uniq -c | sort -rn | head -20
fi
if [ "$status" != 0 ]; then
  echo "the threaded host failed (exit $status)"
  exit 1
fi
echo "ThreadSanitizer run passed"
