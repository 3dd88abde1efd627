#!/usr/bin/env bash
# The module on a later engine: Debian 13's PHP 8.4 (NTS), in a Debian 13 root
# filesystem of its own (scripts/make-rootfs.sh, cached; nothing from Debian 13
# is installed on this machine). There the module must build without a
# compiler warning, pass the export and arginfo checks and the whole phpt
# suite (30-phpt.sh, on fixtures written here by the project's writer), and run
# the example page on the demo database; Composer of Debian 13 validates
# composer.json strictly. Any failure fails the stage.
source "$(dirname "$0")/common.sh"
top=$VORLAXEN_TOP
build=$VORLAXEN_BUILD_DIR

echo "PHP 8.4 thread-safe: out of reach (Debian 13 ships no thread-safe PHP and its source package is not served here); NTS only"

stage_build vorlaxen_php_fixtures demo_db
fixture_tool=$build/extension/vorlaxen_php_fixtures
demo=$build/data/demo.bin

root=$("$top/scripts/make-rootfs.sh" | tail -n 1)

# /vorlaxen/work inside: the fixtures, the demo database, and a build folder
# for 30-phpt.sh whose fixture tool copies the fixtures written here.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$fixture_tool" "$work/fixtures"
cp "$demo" "$work/demo.bin"
mkdir -p "$work/build/extension"
cat >"$work/build/extension/vorlaxen_php_fixtures" <<'EOF'
#!/bin/sh
# Written outside the root filesystem by the project's writer.
exec cp -R /vorlaxen/work/fixtures "$1"
EOF
chmod +x "$work/build/extension/vorlaxen_php_fixtures"

# What runs inside. The module is built afresh in /tmp (a tmpfs there) each
# time, so that every warning shows, whatever an earlier run built.
cat >"$work/inside.sh" <<'INSIDE'
set -euo pipefail
src=/vorlaxen/src
echo "PHP $(php-config8.4 --version) (NTS) from $(dpkg-query -W -f '${Version}' php8.4-dev)"
# The warnings of the rest of the project (-Wall -Wextra), less unused
# parameters: the engine's function macros declare parameters for every function.
if ! module=$(CXXFLAGS="-g -O2 -Wall -Wextra -Wno-unused-parameter" \
    "$src/extension/build-module.sh" /tmp/module php-config8.4 2>/tmp/build.log | tail -n 1); then
  cat /tmp/build.log >&2
  echo "the module did not build against PHP 8.4" >&2
  exit 1
fi
# Every warning but those of autoconf on the engine's own configure.ac (phpize).
if grep "warning:" /tmp/build.log | grep -Evq "^(configure\.ac|[^ :]*\.m4):[0-9]+: warning:"; then
  cat /tmp/build.log >&2
  echo "the module built against PHP 8.4 with warnings" >&2
  exit 1
fi
echo "module built against PHP 8.4 without warnings"

VORLAXEN_TOP=$src VORLAXEN_BUILD_DIR=/vorlaxen/work/build VORLAXEN_MODULE=$module \
  VORLAXEN_FIXTURE_TOOL=/vorlaxen/work/build/extension/vorlaxen_php_fixtures \
  VORLAXEN_PHP_CONFIG=php-config8.4 PHP_CONFIG=php-config8.4 bash "$src/scripts/stages/30-phpt.sh"

php8.4 -n -d extension="$module" "$src/examples/lookup.php" /vorlaxen/work/demo.bin

# PIE's metadata, with Debian 13's Composer, which knows the php-ext section.
# (Root in this throw-away root filesystem; the version is the module's.)
version=$(sed -n 's/^#define PHP_VORLAXEN_VERSION "\(.*\)"$/\1/p' "$src/extension/php_vorlaxen.h")
(cd "$src" && COMPOSER_ALLOW_SUPERUSER=1 COMPOSER_ROOT_VERSION=$version COMPOSER_HOME=/tmp/composer \
  COMPOSER_DISABLE_NETWORK=1 composer validate --strict --no-interaction composer.json)
INSIDE
"$top/scripts/in-rootfs.sh" "$root" "$top" "$work" /bin/bash /vorlaxen/work/inside.sh
