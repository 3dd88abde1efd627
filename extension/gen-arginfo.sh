#!/usr/bin/env bash
# Generates vorlaxen_arginfo.h from vorlaxen.stub.php with the engine's
# gen_stub.php, offline: gen_stub.php would download its PHP parser, so a copy
# of it runs beside Debian's php-parser package instead.
#   gen-arginfo.sh          rewrite vorlaxen_arginfo.h
#   gen-arginfo.sh --check  fail when the committed header is out of date
# PHP_CONFIG picks the engine whose gen_stub.php runs (default: php-config).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
php_config=${PHP_CONFIG:-php-config}
php_bin=$("$php_config" --php-binary)

gen_stub=
for dir in "$("$php_config" --prefix)/lib/php/build" "/usr/lib/php/$("$php_config" --phpapi)/build"; do
  if [ -f "$dir/gen_stub.php" ]; then gen_stub=$dir/gen_stub.php; break; fi
done
[ -n "$gen_stub" ] || { echo "gen_stub.php not found for $php_config" >&2; exit 1; }
parser=/usr/share/php/PhpParser
[ -d "$parser" ] || { echo "$parser missing: install the php-parser package" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "$gen_stub" "$work/gen_stub.php"
# gen_stub.php looks for PHP-Parser-<version>/lib beside itself.
version=$(sed -n 's/^ *\$version = "\([0-9.]*\)";.*/\1/p' "$gen_stub" | head -n1)
mkdir -p "$work/PHP-Parser-$version/lib"
ln -s "$parser" "$work/PHP-Parser-$version/lib/PhpParser"
cp "$here/vorlaxen.stub.php" "$work/"
# gen_stub.php needs the tokenizer extension, which Debian's CLI has.
"$php_bin" "$work/gen_stub.php" "$work/vorlaxen.stub.php" >/dev/null

if [ "${1:-}" = "--check" ]; then
  # -B: gen_stub.php of PHP 8.4 writes one blank line fewer between sections
  # than 8.2's; the header is the same for both engines otherwise.
  if ! diff -u -B "$here/vorlaxen_arginfo.h" "$work/vorlaxen_arginfo.h"; then
    echo "vorlaxen_arginfo.h is out of date: run extension/gen-arginfo.sh" >&2
    exit 1
  fi
  echo "vorlaxen_arginfo.h is up to date"
else
  cp "$work/vorlaxen_arginfo.h" "$here/vorlaxen_arginfo.h"
fi
