#!/usr/bin/env bash
# The module on Debian 13's PHP 8.4 (NTS), in a Debian 13 root filesystem of
# its own (scripts/make-rootfs.sh, cached; nothing from Debian 13 is installed
# on this machine). There the module must build without a compiler warning,
# pass the export and arginfo checks and the whole phpt suite, and run the
# example page on the demo database (scripts/stages/rootfs-module.sh);
# Composer of Debian 13 validates composer.json strictly. Any failure fails
# the stage. The thread-safe PHP 8.4 is tested in 40-zts.sh.
source "$(dirname "$0")/common.sh"
top=$VORLAXEN_TOP

root=$("$top/scripts/make-rootfs.sh" | tail -n 1)
bash "$top/scripts/stages/rootfs-module.sh" "$root" 8.4

# PIE's metadata, with Debian 13's Composer, which knows the php-ext section.
# (Root in this throw-away root filesystem; the version is the module's.)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
version=$(sed -n 's/^#define PHP_VORLAXEN_VERSION "\(.*\)"$/\1/p' "$top/extension/php_vorlaxen.h")
"$top/scripts/in-rootfs.sh" "$root" "$top" "$work" /bin/sh -c 'cd /vorlaxen/src &&
  COMPOSER_ALLOW_SUPERUSER=1 COMPOSER_ROOT_VERSION=$1 COMPOSER_HOME=/tmp/composer COMPOSER_DISABLE_NETWORK=1 \
    composer validate --strict --no-interaction composer.json' sh "$version"
