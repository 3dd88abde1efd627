#!/usr/bin/env bash
# The module in the thread-safe engine: a debug ZTS PHP 8.2 built from
# Debian's source package (cached outside the checkout, see
# scripts/build-php.sh), the module built against its phpize, the whole phpt
# suite run there (a debug engine checks arginfo against the argument parsing
# and reports leaks), then the threaded host: many engine threads, each with
# its own database across its requests.
source "$(dirname "$0")/common.sh"
top=$VORLAXEN_TOP
build=$VORLAXEN_BUILD_DIR
zts_build=$build-zts

prefix=$("$top/scripts/build-php.sh" 8.2 zts | tail -n 1)
php_config=$prefix/bin/php-config
log=$(mktemp)
trap 'rm -f "$log"' EXIT
module=$("$top/extension/build-module.sh" "$zts_build/module" "$php_config" 2>"$log" | tail -n 1)
if grep -q 'warning:' "$log"; then
  echo "the module built against the thread-safe engine with warnings:" >&2
  cat "$log" >&2
  exit 1
fi

VORLAXEN_PHP_CONFIG=$php_config VORLAXEN_MODULE=$module bash "$top/scripts/stages/30-phpt.sh"
"$top/extension/threads/run-host.sh" "$zts_build" "$php_config" "$module"
