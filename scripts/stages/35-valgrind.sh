#!/usr/bin/env bash
# The phpt suite under valgrind's memcheck: run-tests.php -m runs every test
# under valgrind and marks a test LEAK when valgrind reports anything, which
# 30-phpt.sh counts as a failure. The suite is run by 30-phpt.sh itself, so
# both stages run it the same way; once here (VORLAXEN_PHPT_STRUCTURE=0): its
# second run, with the search structure forced, is 30-phpt's.
#
# run-tests.php does not ask valgrind for leak checks, so VALGRIND_OPTS does:
# a definite or indirect leak is an error, as is any invalid read or write.
# USE_ZEND_ALLOC=0 hands the engine's allocations to malloc, where valgrind
# sees them; ZEND_DONT_UNLOAD_MODULES keeps the module's symbols for the
# stacks of a report.
source "$(dirname "$0")/common.sh"
command -v valgrind >/dev/null || {
  echo "installing valgrind"
  DEBIAN_FRONTEND=noninteractive apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq valgrind
}
export USE_ZEND_ALLOC=0 ZEND_DONT_UNLOAD_MODULES=1
export VALGRIND_OPTS="--leak-check=full --errors-for-leak-kinds=definite,indirect --show-leak-kinds=definite,indirect --num-callers=30"
VORLAXEN_PHPT_OPTIONS=-m VORLAXEN_PHPT_STRUCTURE=0 exec bash "$(dirname "$0")/30-phpt.sh"
