#!/usr/bin/env bash
# Builds the PHP module with phpize, configure and make (in a copy under the
# build folder), installs vorlaxen.so into the engine's extension folder with
# make install, and enables it for every PHP 8.2 front end with the ini file
# and phpenmod. Run as root. PHP_CONFIG picks another engine's php-config.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${VORLAXEN_BUILD_DIR:-$top/build}
php_config=${PHP_CONFIG:-php-config}

module=$("$top/extension/build-module.sh" "$build/extension/module" "$php_config" | tail -n1)
make -C "$(dirname "$(dirname "$module")")" install >/dev/null
echo "installed $("$php_config" --extension-dir)/vorlaxen.so"

# Debian keeps one ini file per module in mods-available; phpenmod links it
# into each front end's conf.d (as 20-vorlaxen.ini, its default priority).
# The file is the one the Debian package installs, byte for byte, so that
# installing the package later takes it over without asking.
version=$("$php_config" --version | cut -d. -f1,2)
mods=/etc/php/$version/mods-available
if [ -d "$mods" ] && command -v phpenmod >/dev/null; then
  cp "$top/extension/vorlaxen.ini" "$mods/vorlaxen.ini.tmp"
  chmod 0644 "$mods/vorlaxen.ini.tmp"
  mv "$mods/vorlaxen.ini.tmp" "$mods/vorlaxen.ini"
  phpenmod -v "$version" vorlaxen
  echo "enabled with $mods/vorlaxen.ini"
else
  echo "no $mods: add extension=vorlaxen to this engine's php.ini" >&2
fi
