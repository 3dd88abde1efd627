#!/usr/bin/env bash
# Generates vorlaxen_arginfo.h from vorlaxen.stub.php with the engine's
# gen_stub.php, offline: gen_stub.php would download its PHP parser, so a copy
# of it runs beside Debian's php-parser package instead.
#   gen-arginfo.sh          rewrite vorlaxen_arginfo.h
#   gen-arginfo.sh --check  fail when the committed header is out of date
# PHP_CONFIG picks the engine whose gen_stub.php runs (default: php-config).
#
# The header comes from the gen_stub.php of PHP 8.4 (8.5's writes the same):
# the stub's @generate-legacy-arginfo 80200 makes it
# write the class registrations for 8.2 and for 8.4 (which registers classes
# with flags in one call) behind PHP_VERSION_ID tests, so one header builds
# on both. An older engine's gen_stub.php writes another header: on such an
# engine the header is made in the PHP 8.4 root filesystem
# (scripts/make-rootfs.sh), and --check says where it is checked instead.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
php_config=${PHP_CONFIG:-php-config}
generator_version=80400
# From PHP 8.6 on, gen_stub.php writes the same header in another spelling
# (true for 1, zend_string_release_ex): there --check compares the stub's hash.
respelled_from=80600
if [ "$("$php_config" --vernum)" -lt "$generator_version" ]; then
  if [ "${1:-}" = "--check" ]; then
    echo "vorlaxen_arginfo.h: made by PHP 8.4's gen_stub.php; scripts/stages/45-php84.sh checks it"
    exit 0
  fi
  top=$(cd "$here/.." && pwd)
  root=$("$top/scripts/make-rootfs.sh" | tail -n 1)
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
  "$top/scripts/in-rootfs.sh" "$root" "$top" "$work" /usr/bin/env PHP_CONFIG=php-config8.4 \
    VORLAXEN_ARGINFO_OUT=/vorlaxen/work/vorlaxen_arginfo.h /bin/bash /vorlaxen/src/extension/gen-arginfo.sh
  cp "$work/vorlaxen_arginfo.h" "$here/vorlaxen_arginfo.h"
  exit 0
fi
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

if [ "${1:-}" = "--check" ] && [ "$("$php_config" --vernum)" -ge "$respelled_from" ]; then
  # A later generator spells the same registrations its own way: the header
  # must still be the one of the current stub.
  if [ "$(grep -m1 'Stub hash:' "$here/vorlaxen_arginfo.h")" != "$(grep -m1 'Stub hash:' "$work/vorlaxen_arginfo.h")" ]; then
    echo "vorlaxen_arginfo.h was not made from the current vorlaxen.stub.php: run extension/gen-arginfo.sh" >&2
    exit 1
  fi
  echo "vorlaxen_arginfo.h is made from the current stub (PHP $("$php_config" --version)'s gen_stub.php writes it in another spelling)"
elif [ "${1:-}" = "--check" ]; then
  if ! diff -u "$here/vorlaxen_arginfo.h" "$work/vorlaxen_arginfo.h"; then
    echo "vorlaxen_arginfo.h is out of date: run extension/gen-arginfo.sh" >&2
    exit 1
  fi
  echo "vorlaxen_arginfo.h is up to date"
else
  cp "$work/vorlaxen_arginfo.h" "${VORLAXEN_ARGINFO_OUT:-$here/vorlaxen_arginfo.h}"
fi
