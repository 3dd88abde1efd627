#!/usr/bin/env bash
# The plain-PHP Vorlaxen\Database beside the module's, on one engine:
#   compare.sh PHP MODULE FIXTURE_DIR
# Validates the package's composer.json strictly, installs it from a path
# repository into a throw-away project without the network, then runs the
# table of the object's cases (cases.php) and the differential over damaged
# files (differential.php) once with the module loaded and once with the
# module absent and Composer's autoloader prepended: the cases must print
# cases.expect both times, the differential the same bytes both times. Run it
# in a private /dev/shm and IPC namespace (the modes' shared memory).
set -euo pipefail
php=${1:?usage: compare.sh PHP MODULE FIXTURE_DIR}
module=${2:?usage: compare.sh PHP MODULE FIXTURE_DIR}
fixtures=${3:?usage: compare.sh PHP MODULE FIXTURE_DIR}
here=$(cd "$(dirname "$0")" && pwd)
package=$(dirname "$here")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

export COMPOSER_ALLOW_SUPERUSER=1 COMPOSER_HOME=$work/composer-home COMPOSER_DISABLE_NETWORK=1 COMPOSER_NO_INTERACTION=1
# Debian's composer script runs on the engine named here; phar and the
# extensions Composer needs are loaded from the engine's own folder.
composer_script=$(type -P composer)
composer() { "$php" "$composer_script" "$@"; }
# The version Composer would otherwise guess from the checkout: the module's.
version=$(sed -n 's/^#define PHP_VORLAXEN_VERSION "\(.*\)"$/\1/p' "$package/../extension/php_vorlaxen.h")
(cd "$package" && COMPOSER_ROOT_VERSION=${version:-1.0.0} composer validate --strict --no-check-lock composer.json)
mkdir "$work/app"
cat >"$work/app/composer.json" <<JSON
{
    "name": "example/app",
    "type": "project",
    "repositories": [{"type": "path", "url": "$package", "options": {"symlink": false}}],
    "require": {"vorlaxen/database": "*@dev"}
}
JSON
(cd "$work/app" && composer install --quiet --no-progress)
autoload=$work/app/vendor/autoload.php
[ -f "$work/app/vendor/vorlaxen/database/src/Database.php" ] || { echo "composer install did not install the package" >&2; exit 1; }
echo "composer: validated, installed offline from a path repository"

# -n: no php.ini. The module run loads only the module; the plain run no
# module but shmop (Debian builds it as a module of its own on 8.2 and 8.4).
with_module=(-n -d extension="$module")
plain=(-n -d auto_prepend_file="$autoload")
if "$php" -n -d extension=shmop -r 'exit(extension_loaded("shmop") ? 0 : 1);' 2>/dev/null; then
  plain+=(-d extension=shmop)
fi

# With the module loaded the autoloader never defines the classes. (The
# engine prepends files to scripts, not to -r code.)
echo '<?php exit((new ReflectionClass(Vorlaxen\Database::class))->isInternal() ? 0 : 1);' >"$work/internal.php"
"$php" "${with_module[@]}" -d auto_prepend_file="$autoload" "$work/internal.php" ||
  { echo "with the module loaded, Vorlaxen\\Database is not the module's" >&2; exit 1; }
"$php" "${plain[@]}" "$here/cases.php" "$fixtures" >"$work/plain-cases.out" </dev/null || true
"$php" "${with_module[@]}" "$here/cases.php" "$fixtures" >"$work/module-cases.out" </dev/null || true
status=0
for who in module plain; do
  if ! diff -u "$here/cases.expect" "$work/$who-cases.out" >"$work/$who-cases.diff"; then
    echo "cases: the $who's answers differ from cases.expect:" >&2
    head -n 40 "$work/$who-cases.diff" >&2
    status=1
  fi
done
[ "$status" -eq 0 ] && echo "cases: module and plain PHP print cases.expect ($(wc -l <"$here/cases.expect") lines)"

# Without shmop the plain reader refuses shared memory with the reason.
cat >"$work/no-shmop.php" <<'PHP'
<?php
try { new Vorlaxen\Database($argv[1], Vorlaxen\Database::SHARED_MEMORY); echo "opened"; }
catch (Vorlaxen\Exception $e) { echo get_class($e), ": ", $e->getMessage(); }
PHP
message=$("$php" -n -d auto_prepend_file="$autoload" "$work/no-shmop.php" "$fixtures/main.bin" || true)
expected="Vorlaxen\\Exception: cannot use shared memory for $(cd "$fixtures" && pwd -P)/main.bin: PHP's shmop extension is not loaded"
[ "$message" = "$expected" ] || { echo "without shmop: $message" >&2; status=1; }

mkdir "$work/module-files" "$work/plain-files"
"$php" "${with_module[@]}" "$here/differential.php" "$fixtures" "$work/module-files" "$work/module.out"
"$php" "${plain[@]}" "$here/differential.php" "$fixtures" "$work/plain-files" "$work/plain.out"
if cmp -s "$work/module.out" "$work/plain.out"; then
  echo "differential: module and plain PHP agree ($(wc -l <"$work/module.out") lines)"
else
  echo "differential: the plain reader's answers differ from the module's:" >&2
  diff "$work/module.out" "$work/plain.out" | head -n 20 >&2
  status=1
fi
exit "$status"
