#!/usr/bin/env bash
# The module on a later engine: PHP 8.4 from Debian 13's source package (the
# source only; nothing is installed from Debian 13), in both forms, each a
# debug build. The module must build without warnings and pass the whole
# phpt suite in each; the thread-safe one also runs the threaded host.
#
# When no mirror configured here serves that source package, the stage says
# so and does nothing else: there is nothing to build against.
source "$(dirname "$0")/common.sh"
top=$VORLAXEN_TOP
build=$VORLAXEN_BUILD_DIR

for flavour in zts nts; do
  status=0
  prefix=$("$top/scripts/build-php.sh" 8.4 "$flavour" | tail -n 1) || status=$?
  if [ "$status" -eq 3 ]; then
    echo "PHP 8.4: Debian's source package php8.4 cannot be fetched from the configured mirrors; not run"
    exit 0
  fi
  [ "$status" -eq 0 ] || exit "$status"

  php_config=$prefix/bin/php-config
  log=$(mktemp)
  module=$("$top/extension/build-module.sh" "$build-php84-$flavour/module" "$php_config" 2>"$log" | tail -n 1)
  if grep -q 'warning:' "$log"; then
    echo "the module built against PHP 8.4 ($flavour) with warnings:" >&2
    cat "$log" >&2
    exit 1
  fi
  rm -f "$log"

  VORLAXEN_PHP_CONFIG=$php_config VORLAXEN_MODULE=$module bash "$top/scripts/stages/30-phpt.sh"
  if [ "$flavour" = zts ]; then
    "$top/extension/threads/run-host.sh" "$build-php84-$flavour" "$php_config" "$module"
  fi
done
