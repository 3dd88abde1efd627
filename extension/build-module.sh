#!/usr/bin/env bash
# Builds vorlaxen.so in a folder of its own, away from the checkout:
#   build-module.sh BUILD_DIR [PHP_CONFIG]
# phpize writes into the folder it runs in, so extension/ and the lookup
# sources are copied to BUILD_DIR/extension and BUILD_DIR/lookup (keeping the
# relative path ../lookup) and built there. Later runs copy only what changed
# and rebuild incrementally. Prints the path of the module on its last line.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
top=$(cd "$here/.." && pwd)
build=${1:?usage: build-module.sh BUILD_DIR [PHP_CONFIG]}
php_config=${2:-php-config}
php_config=$(command -v "$php_config")

mkdir -p "$build/extension" "$build/lookup/include"
build=$(cd "$build" && pwd)

# Copies a file only when its content differs, so make sees real changes only.
sync_file() {
  cmp -s "$1" "$2" 2>/dev/null || cp "$1" "$2"
}
for f in "$here"/config.m4 "$here"/*.cpp "$here"/*.h "$here"/vorlaxen.map "$here"/vorlaxen.stub.php; do
  sync_file "$f" "$build/extension/$(basename "$f")"
done
for f in "$top"/lookup/*.cpp "$top"/lookup/*.h "$top"/lookup/sources*.txt; do
  sync_file "$f" "$build/lookup/$(basename "$f")"
done
for f in "$top"/lookup/include/*.h; do
  sync_file "$f" "$build/lookup/include/$(basename "$f")"
done

cd "$build/extension"
# phpize and configure again only when config.m4 or the library's source list
# changed, or the engine or the compiler flags differ.
stamp="$php_config ${CXXFLAGS:-} $(cat config.m4 ../lookup/sources*.txt | cksum)"
if [ ! -f Makefile ] || [ "$(cat .vorlaxen-configured 2>/dev/null)" != "$stamp" ]; then
  # Objects made for another engine or with other flags are not reused.
  [ ! -f Makefile ] || make clean >/dev/null 2>&1 || true
  phpize_bin="$(dirname "$php_config")/phpize"
  [ -x "$phpize_bin" ] || phpize_bin=phpize
  "$phpize_bin" >/dev/null
  ./configure --with-php-config="$php_config" --enable-vorlaxen >/dev/null
  echo "$stamp" > .vorlaxen-configured
fi
make -j"${VORLAXEN_JOBS:-$(nproc)}" >/dev/null
echo "$build/extension/modules/vorlaxen.so"
