#!/usr/bin/env bash
# The module in the thread-safe engines: debug ZTS builds of PHP 8.2 (from
# Debian 12's source package) and PHP 8.4 (from Debian 13's security suite),
# cached outside the checkout (see scripts/build-php.sh). On each, the module
# is built against its phpize with -Wall -Wextra and must build without a
# warning, the whole phpt suite runs there (a debug engine checks arginfo
# against the argument parsing and reports leaks), then the threaded host:
# many engine threads, each with its own database across its requests, also
# under helgrind and memcheck.
source "$(dirname "$0")/common.sh"
top=$VORLAXEN_TOP
build=$VORLAXEN_BUILD_DIR

log=$(mktemp)
trap 'rm -f "$log"' EXIT
for series in 8.2 8.4; do
  zts_build=$build-zts
  [ "$series" = 8.2 ] || zts_build=$build-zts${series/./}
  prefix=$("$top/scripts/build-php.sh" "$series" zts | tail -n 1)
  php_config=$prefix/bin/php-config
  echo "PHP $("$php_config" --version) (ZTS, debug)"
  # The warnings of the rest of the project, less unused parameters: the
  # engine's function macros declare parameters for every function.
  if ! module=$(CXXFLAGS="-g -O0 -Wall -Wextra -Wno-unused-parameter" \
      "$top/extension/build-module.sh" "$zts_build/module" "$php_config" 2>"$log" | tail -n 1); then
    cat "$log" >&2
    echo "the module did not build against the thread-safe PHP $series" >&2
    exit 1
  fi
  # Every warning but those of autoconf on the engine's own configure.ac (phpize).
  if grep "warning:" "$log" | grep -Evq "^(configure\.ac|[^ :]*\.m4):[0-9]+: warning:"; then
    echo "the module built against the thread-safe PHP $series with warnings:" >&2
    cat "$log" >&2
    exit 1
  fi

  VORLAXEN_PHP_CONFIG=$php_config VORLAXEN_MODULE=$module bash "$top/scripts/stages/30-phpt.sh"
  "$top/extension/threads/run-host.sh" "$zts_build" "$php_config" "$module"
done
