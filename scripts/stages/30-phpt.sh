#!/usr/bin/env bash
# The PHP module: its exports, its arginfo against the stub, and the phpt
# suite run by the engine's run-tests.php against the module this build made
# (never an installed one). The suite runs serially, after the CTest stages,
# because some tests use the machine's one shared-memory area.
#
# run-tests.php counts a skip as a pass, and a module that fails to load
# makes tests skip, so this fails when any test failed, warned or was
# skipped, and when fewer tests passed than there are.
#
# The suite runs twice: as the library chooses, and once more with
# VORLAXEN_FORCE_SEARCH_STRUCTURE set, so that every memory image and area
# of the module is searched through the search structure, which files as
# small as the fixtures never get otherwise; both runs must pass alike.
#
# VORLAXEN_PHP_CONFIG picks another engine (default: php-config on PATH);
# VORLAXEN_MODULE a module already built for it; VORLAXEN_FIXTURE_TOOL a
# program that writes the fixtures (default: built here); VORLAXEN_PHPT_OPTIONS adds
# options for run-tests.php (35-valgrind.sh passes -m); VORLAXEN_PHPT_STRUCTURE=0
# leaves the second run out (35-valgrind.sh).
source "$(dirname "$0")/common.sh"
top=$VORLAXEN_TOP
build=$VORLAXEN_BUILD_DIR
php_config=${VORLAXEN_PHP_CONFIG:-php-config}
php=$("$php_config" --php-binary)

# The module is built (incrementally) where the CMake build builds it, or
# beside it for another engine.
module=${VORLAXEN_MODULE:-}
if [ -z "$module" ]; then
  module_dir=$build/extension/module
  if [ "$php_config" != php-config ]; then
    module_dir=$module_dir-$(basename "$(dirname "$(dirname "$(command -v "$php_config")")")")
  fi
  module=$("$top/extension/build-module.sh" "$module_dir" "$php_config" | tail -n1)
fi
fixture_tool=${VORLAXEN_FIXTURE_TOOL:-}
if [ -z "$fixture_tool" ]; then
  stage_build vorlaxen_php_fixtures
  fixture_tool=$build/extension/vorlaxen_php_fixtures
fi

run_tests=
for dir in "$("$php_config" --prefix)/lib/php/build" "/usr/lib/php/$("$php_config" --phpapi)/build"; do
  if [ -f "$dir/run-tests.php" ]; then run_tests=$dir/run-tests.php; break; fi
done
[ -n "$run_tests" ] || { echo "run-tests.php not found for $php_config" >&2; exit 1; }

"$top/extension/tests/check-exports.sh" "$module"
# The arginfo is the same for every engine; Debian's CLI has gen_stub.php's
# tokenizer, a minimal engine build may not.
"$top/extension/gen-arginfo.sh" --check

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$fixture_tool" "$work/fixtures"
expected=$(find "$top/extension/tests" -name '*.phpt' | wc -l)

# run_suite NAME [VARIABLE=VALUE...]: the suite in a copy of its own
# (run-tests.php writes its files beside the tests), with the variables set.
run_suite() {
  local name=$1
  shift
  cp -R "$top/extension/tests" "$work/$name"
  # -n: no php.ini, so an installed vorlaxen.ini cannot load a second module;
  # extension_dir points nowhere, so only the module named here can load.
  # -j1: serially (PHP 8.6's run-tests.php runs tests in parallel unless told).
  set +e
  env "$@" NO_INTERACTION=1 REPORT_EXIT_STATUS=1 VORLAXEN_FIXTURES="$work/fixtures" VORLAXEN_MODULE="$module" \
    TEST_PHP_EXECUTABLE="$php" \
    "$php" -n "$run_tests" -q --show-diff -j1 -n -p "$php" ${VORLAXEN_PHPT_OPTIONS:-} \
    -d extension_dir="$work/no-extensions" -d extension="$module" \
    "$work/$name" 2>&1 | tee "$work/$name.log"
  local status=${PIPESTATUS[0]}
  set -e

  count() {
    sed -n "s/^Tests $1 *: *\([0-9]*\).*/\1/p" "$work/$name.log" | head -n1
  }
  local passed failed skipped warned
  passed=$(count passed)
  failed=$(count failed)
  skipped=$(count skipped)
  warned=$(count warned)
  echo "phpt ($name): $passed of $expected passed, $failed failed, $skipped skipped, $warned warned (run-tests.php exit $status)"
  if [ "$status" -ne 0 ] || [ "${passed:-0}" -ne "$expected" ] || [ "${failed:-1}" -ne 0 ] ||
     [ "${skipped:-1}" -ne 0 ] || [ "${warned:-1}" -ne 0 ] || grep -q '^LEAK\|LEAKED' "$work/$name.log"; then
    echo "phpt suite failed ($name)" >&2
    exit 1
  fi
}

run_suite tests
if [ "${VORLAXEN_PHPT_STRUCTURE:-1}" != 0 ]; then
  run_suite tests-with-structure VORLAXEN_FORCE_SEARCH_STRUCTURE=1
fi
