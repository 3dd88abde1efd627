#!/usr/bin/env bash
# The module on Debian's PHP in a root filesystem of scripts/make-rootfs.sh,
# for the stages of later engines (not a stage itself):
#   rootfs-module.sh ROOT VERSION
# Inside ROOT (scripts/in-rootfs.sh; nothing of it is installed here) the
# module is built afresh against php-configVERSION and must build without a
# compiler warning, pass the export and arginfo checks and the whole phpt
# suite (30-phpt.sh, on fixtures written here by the project's writer), and
# run the example page on the demo database. Any failure fails it.
source "$(dirname "$0")/common.sh"
top=$VORLAXEN_TOP
build=$VORLAXEN_BUILD_DIR

if [ "${1:-}" = --inside ]; then
  version=$2
  src=/vorlaxen/src
  php_config=php-config$version
  echo "PHP $("$php_config" --version) (NTS) from $(dpkg-query -W -f '${Version}' "php$version-dev")"
  # The warnings of the rest of the project (-Wall -Wextra), less unused
  # parameters: the engine's function macros declare parameters for every
  # function. Built afresh in /tmp (a tmpfs there) each time, so that every
  # warning shows, whatever an earlier run built.
  if ! module=$(CXXFLAGS="-g -O2 -Wall -Wextra -Wno-unused-parameter" \
      "$src/extension/build-module.sh" /tmp/module "$php_config" 2>/tmp/build.log | tail -n 1); then
    cat /tmp/build.log >&2
    echo "the module did not build against PHP $version" >&2
    exit 1
  fi
  # Every warning but those of autoconf on the engine's own configure.ac (phpize).
  if grep "warning:" /tmp/build.log | grep -Evq "^(configure\.ac|[^ :]*\.m4):[0-9]+: warning:"; then
    cat /tmp/build.log >&2
    echo "the module built against PHP $version with warnings" >&2
    exit 1
  fi
  echo "module built against PHP $version without warnings"

  VORLAXEN_TOP=$src VORLAXEN_BUILD_DIR=/vorlaxen/work/build VORLAXEN_MODULE=$module \
    VORLAXEN_FIXTURE_TOOL=/vorlaxen/work/build/extension/vorlaxen_php_fixtures \
    VORLAXEN_PHP_CONFIG=$php_config PHP_CONFIG=$php_config bash "$src/scripts/stages/30-phpt.sh"

  "php$version" -n -d extension="$module" "$src/examples/lookup.php" /vorlaxen/work/demo.bin
  exit 0
fi

root=${1:?usage: rootfs-module.sh ROOT VERSION}
version=${2:?usage: rootfs-module.sh ROOT VERSION}
stage_build vorlaxen_php_fixtures demo_db

# /vorlaxen/work inside: the fixtures, the demo database, and a build folder
# for 30-phpt.sh whose fixture tool copies the fixtures written here.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$build/extension/vorlaxen_php_fixtures" "$work/fixtures"
cp "$build/data/demo.bin" "$work/demo.bin"
mkdir -p "$work/build/extension"
cat >"$work/build/extension/vorlaxen_php_fixtures" <<'EOF'
#!/bin/sh
# Written outside the root filesystem by the project's writer.
exec cp -R /vorlaxen/work/fixtures "$1"
EOF
chmod +x "$work/build/extension/vorlaxen_php_fixtures"
"$top/scripts/in-rootfs.sh" "$root" "$top" "$work" \
  /bin/bash /vorlaxen/src/scripts/stages/rootfs-module.sh --inside "$version"
