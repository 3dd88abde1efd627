#!/usr/bin/env bash
# The plain-PHP Vorlaxen\Database (php/, a Composer library) beside the
# module's, on Debian 12's PHP 8.2 here and on Debian 13's PHP 8.4 in the root
# filesystem of 45-php84.sh: php/tests/compare.sh validates and installs the
# package offline, then the table of the object's cases and the differential
# over damaged files must give the module's answers exactly. Shared memory
# (the module's POSIX areas, the plain reader's System V ones) stays in a
# /dev/shm and an IPC namespace of this stage's own.
source "$(dirname "$0")/common.sh"
top=$VORLAXEN_TOP
build=$VORLAXEN_BUILD_DIR

stage_build vorlaxen_php_fixtures vorlaxen-shm
module=$("$top/extension/build-module.sh" "$build/extension/module" php-config | tail -n1)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$build/extension/vorlaxen_php_fixtures" "$work/fixtures"

echo "-- PHP $(php-config --version)"
VORLAXEN_SHM_TOOL=$build/tools/shm/vorlaxen-shm \
  unshare -m -i sh -c 'mount -t tmpfs tmpfs /dev/shm && exec bash "$1" php "$2" "$3"' sh \
  "$top/php/tests/compare.sh" "$module" "$work/fixtures"

root=$("$top/scripts/make-rootfs.sh" | tail -n 1)
cat >"$work/inside.sh" <<'INSIDE'
set -euo pipefail
src=/vorlaxen/src
# The plain reader checks System V areas' owners in the system's list.
mount -t proc proc /proc
trap 'umount /proc' EXIT
echo "-- PHP $(php-config8.4 --version)"
module=$("$src/extension/build-module.sh" /tmp/module php-config8.4 2>/tmp/build.log | tail -n 1) ||
  { cat /tmp/build.log >&2; exit 1; }
bash "$src/php/tests/compare.sh" php8.4 "$module" /vorlaxen/work/fixtures
INSIDE
# in-rootfs.sh gives the command a /dev/shm of its own; unshare -i an IPC namespace.
unshare -i "$top/scripts/in-rootfs.sh" "$root" "$top" "$work" /bin/bash /vorlaxen/work/inside.sh
