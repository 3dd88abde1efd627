#!/usr/bin/env bash
# The plain-PHP Vorlaxen\Database beside the module's, on one engine:
#   compare.sh PHP MODULE FIXTURE_DIR
# Validates the package's composer.json strictly, installs it from a path
# repository into a throw-away project without the network, then runs the
# table of the object's cases (cases.php), the table of lookups every binding
# shares (tests/cases/lookups.json) and the differential over damaged files
# (differential.php) once with the module loaded and once with the
# module absent and Composer's autoloader prepended: the cases must print
# cases.expect both times, the differential the same bytes both times. The
# module's cases and differential run a third time with the search structure
# forced on every memory image and area (VORLAXEN_FORCE_SEARCH_STRUCTURE),
# which files as small as the fixtures never get otherwise, and must print the
# same again. Run it in a private /dev/shm and IPC namespace (the modes'
# shared memory).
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
  plain_shmop=1
fi

# With the module loaded the autoloader never defines the classes. (The
# engine prepends files to scripts, not to -r code.)
echo '<?php exit((new ReflectionClass(Vorlaxen\Database::class))->isInternal() ? 0 : 1);' >"$work/internal.php"
"$php" "${with_module[@]}" -d auto_prepend_file="$autoload" "$work/internal.php" ||
  { echo "with the module loaded, Vorlaxen\\Database is not the module's" >&2; exit 1; }
"$php" "${plain[@]}" "$here/cases.php" "$fixtures" >"$work/plain-cases.out" </dev/null || true
"$php" "${with_module[@]}" "$here/cases.php" "$fixtures" >"$work/module-cases.out" </dev/null || true
VORLAXEN_FORCE_SEARCH_STRUCTURE=1 "$php" "${with_module[@]}" "$here/cases.php" "$fixtures" >"$work/structure-cases.out" </dev/null ||
  true
# The sections of methods a class does not have yet ("-- [method] ...") are
# empty in its run: so is its expected output.
cat >"$work/missing.php" <<'PHP'
<?php
foreach (array_slice($argv, 1) as $method) {
    if (!method_exists(Vorlaxen\Database::class, $method)) echo $method, "\n";
}
PHP
later=$(sed -n 's/^-- \[\([a-zA-Z_]*\)\].*/\1/p' "$here/cases.expect")
status=0
for who in module plain structure; do
  if [ "$who" = plain ]; then flags=("${plain[@]}"); else flags=("${with_module[@]}"); fi
  # shellcheck disable=SC2086
  missing=$("$php" "${flags[@]}" "$work/missing.php" $later | tr '\n' ' ')
  [ -z "$missing" ] || echo "cases: the $who's class has no $missing yet: those sections are not compared"
  awk -v missing=" $missing" '
    /^-- \[/ { name = substr($2, 2, length($2) - 2); skip = index(missing, " " name " ") > 0; print; next }
    /^-- / { skip = 0 }
    !skip' "$here/cases.expect" >"$work/$who-cases.expect"
  if ! diff -u "$work/$who-cases.expect" "$work/$who-cases.out" >"$work/$who-cases.diff"; then
    echo "cases: the $who's answers differ from cases.expect:" >&2
    head -n 40 "$work/$who-cases.diff" >&2
    status=1
  fi
done
[ "$status" -eq 0 ] && echo "cases: module, plain PHP and the module with the search structure print cases.expect ($(wc -l <"$work/module-cases.expect"), $(wc -l <"$work/plain-cases.expect") and $(wc -l <"$work/structure-cases.expect") of its $(wc -l <"$here/cases.expect") lines)"

# The table of lookups every binding shares, in every mode, by both classes.
for who in module plain; do
  if [ "$who" = module ]; then flags=("${with_module[@]}"); else flags=("${plain[@]}"); fi
  if ! "$php" "${flags[@]}" "$package/../tests/cases/lookups.php" "$fixtures" >"$work/$who-lookups.out" </dev/null; then
    echo "lookups: the $who's answers differ from tests/cases/lookups.json:" >&2
    head -n 20 "$work/$who-lookups.out" >&2
    status=1
  fi
done
[ "$status" -eq 0 ] && echo "lookups: module and plain PHP: $(tail -n 1 "$work/module-lookups.out" | sed 's/^lookups.json: //')"

# The client's address behind trusted proxies and the PSR-15 middleware,
# with each class's Database (the module's needs the autoloader for them),
# where Debian's PSR-7 packages are installed (scripts/packages.txt).
if [ -f /usr/share/php/Nyholm/Psr7/autoload.php ] && [ -f /usr/share/php/Psr/Http/Message/autoload.php ]; then
  for who in module plain; do
    if [ "$who" = module ]; then flags=("${with_module[@]}" -d auto_prepend_file="$autoload"); else flags=("${plain[@]}"); fi
    "$php" "${flags[@]}" "$here/client_address.php" "$fixtures" </dev/null || status=1
  done
else
  echo "client address: Debian's php-psr-http-message and php-nyholm-psr7 are not installed here: not run"
fi

# Without shmop the plain reader refuses shared memory with the reason.
cat >"$work/no-shmop.php" <<'PHP'
<?php
try { new Vorlaxen\Database($argv[1], Vorlaxen\Database::SHARED_MEMORY); echo "opened"; }
catch (Vorlaxen\Exception $e) { echo get_class($e), ": ", $e->getMessage(); }
PHP
message=$("$php" -n -d auto_prepend_file="$autoload" "$work/no-shmop.php" "$fixtures/main.bin" || true)
expected="Vorlaxen\\Exception: cannot use shared memory for $(cd "$fixtures" && pwd -P)/main.bin: PHP's shmop extension is not loaded"
[ "$message" = "$expected" ] || { echo "without shmop: $message" >&2; status=1; }

# What only the plain reader meets: a copy larger than memory_limit leaves
# room for is refused before it is made (going past the limit is a fatal
# error), and a read that fails gives the reader's message, not the engine's.
cat >"$work/small-limit.php" <<'PHP'
<?php
try { new Vorlaxen\Database($argv[1], Vorlaxen\Database::CACHE_MEMORY); echo "opened"; }
catch (Vorlaxen\Exception $e) { echo get_class($e), ": ", preg_replace('/\(.*\)/', '(...)', $e->getMessage()); }
PHP
got=$("$php" "${plain[@]}" -d memory_limit=2M "$work/small-limit.php" "$fixtures/main.bin" 2>&1 || true)
expected="Vorlaxen\\Exception: cannot use cache memory for $(cd "$fixtures" && pwd -P)/main.bin: the file does not fit in PHP's memory_limit (...)"
[ "$got" = "$expected" ] || { echo "a copy past memory_limit: $got" >&2; status=1; }
got=$("$php" "${plain[@]}" -d memory_limit=64M "$work/small-limit.php" "$fixtures/main.bin" 2>&1 || true)
[ "$got" = opened ] || { echo "a copy within memory_limit: $got" >&2; status=1; }
if [ -n "${plain_shmop:-}" ]; then
  got=$("$php" "${plain[@]}" "$here/read-errors.php" "$fixtures/main.bin" 2>&1 || true)
  expected='mode 0: [0,null,-1]
mode 1: Vorlaxen\Exception: cannot use cache memory for FILE: Input/output error
mode 2: Vorlaxen\Exception: cannot use shared memory (area KEY) for FILE: Input/output error'
  [ "$got" = "$expected" ] || { echo "reads that fail: $got" >&2; status=1; }
fi
[ "$status" -eq 0 ] && echo "plain PHP: memory_limit and failing reads give exceptions"

# A System V area the plain reader must not use (another user's, or one
# others may write to) gives a private copy, as the module's refused area
# does, and metadata() says so.
cat >"$work/refused.php" <<'PHP'
<?php
$db = new Vorlaxen\Database($argv[1], Vorlaxen\Database::SHARED_MEMORY);
$m = $db->metadata();
echo json_encode([$db->lookup('1.2.3.4')['city'], $m['mode'], $m['area'] === sprintf('0x%08x', (int)$argv[2] & 0xFFFFFFFF),
    $m['shared_refused']]);
PHP
# The plain reader's area for a file and this user, as it would fill it:
#   area.php FILE [OUT SOURCE [MARKED [STATE]]] prints the key; with OUT,
# writes there the area's bytes with MARKED's mark (FILE's by default), the
# state byte (1, full, by default) and SOURCE's bytes, cut or padded to
# MARKED's size.
cat >"$work/area.php" <<'PHP'
<?php
[$key, $head] = Closure::bind(static function (string $path, string $marked): array {
    $uid = Vorlaxen\Database\SharedArea::effectiveUid();
    return [Vorlaxen\Database\SharedArea::areaKey(stat($path), $uid),
        Vorlaxen\Database\SharedArea::areaHead(stat($marked), $marked, 99999999999)];
}, null, Vorlaxen\Database\SharedArea::class)($argv[1], $argv[4] ?? $argv[1]);
if (isset($argv[2])) {
    $size = filesize($argv[4] ?? $argv[1]);
    file_put_contents($argv[2], $head . chr((int)($argv[5] ?? 1)) . str_pad(substr(file_get_contents($argv[3]), 0, $size), $size, "\0"));
}
echo $key;
PHP
# As root only the system's list of areas shows their owners (root may
# attach any area): without /proc there is nothing to test.
if [ -n "${plain_shmop:-}" ] && [ ! -r /proc/sysvipc/shm ]; then
  echo "shared memory: no /proc/sysvipc/shm here, refused areas not tested"
elif [ -n "${plain_shmop:-}" ]; then
  key=$("$php" "${plain[@]}" "$work/area.php" "$fixtures/main.bin")
  # area MODE [COMMAND...]: the area under the file's key removed, then
  # made with MODE (octal, "none": not made), by COMMAND's user.
  area() {
    local mode=$1
    shift
    "$@" "$php" -n -d extension=shmop -r '
      $a = @shmop_open((int)$argv[1], "w", 0, 0); if ($a) shmop_delete($a);
      if ($argv[2] !== "none") shmop_open((int)$argv[1], "n", octdec($argv[2]), 64);' -- "$key" "$mode"
  }
  area 0666
  got=$("$php" "${plain[@]}" "$work/refused.php" "$fixtures/main.bin" "$key" || true)
  [ "$got" = '["Brisbane",1,true,"others than its owner may write to the shared-memory area"]' ] ||
    { echo "an area others may write to: $got" >&2; status=1; }
  area none
  if type -P setpriv >/dev/null; then
    area 0600 setpriv --reuid=65534 --regid=65534 --clear-groups
    got=$("$php" "${plain[@]}" "$work/refused.php" "$fixtures/main.bin" "$key" || true)
    [ "$got" = '["Brisbane",1,true,"the shared-memory area belongs to another user"]' ] ||
      { echo "another user's area: $got" >&2; status=1; }
  fi
  area none
  # Another user makes the file's area, fills it with another database and
  # a sound mark, then hands it to this user: it must not be served.
  if type -P setpriv >/dev/null && type -P cc >/dev/null; then
    mkdir -m 0755 "$work/forge"
    cc -O1 -o "$work/forge/forge_area" "$here/forge_area.c"
    chmod 0711 "$work"
    "$php" "${plain[@]}" "$work/area.php" "$fixtures/main.bin" "$work/forged.bin" "$fixtures/type1.bin" >/dev/null
    setpriv --reuid=65534 --regid=65534 --clear-groups "$work/forge/forge_area" "$key" "$(id -u)" <"$work/forged.bin"
    got=$("$php" "${plain[@]}" "$work/refused.php" "$fixtures/main.bin" "$key" || true)
    [ "$got" = '["Brisbane",1,true,"the shared-memory area belongs to another user"]' ] ||
      { echo "an area another user made and handed over: $got" >&2; status=1; }
    [ "$status" -eq 0 ] && echo "shared memory: an area another user made and handed over is refused"
    area none
    # Two files under one key (forced: another file's area made under this
    # file's key): a private copy serves, and the other file's area stays.
    "$php" "${plain[@]}" "$work/area.php" "$fixtures/main.bin" "$work/other-area.bin" "$fixtures/other.bin" "$fixtures/other.bin" >/dev/null
    "$work/forge/forge_area" "$key" "$(id -u)" <"$work/other-area.bin"
    got=$("$php" "${plain[@]}" "$work/refused.php" "$fixtures/main.bin" "$key" || true)
    [ "$got" = '["Brisbane",1,true,"the shared-memory area holds another file"]' ] ||
      { echo "another file's area under the key: $got" >&2; status=1; }
    "$php" -n -d extension=shmop -r '$a = shmop_open((int)$argv[1], "a", 0, 0);
      exit($a && shmop_read($a, 0, shmop_size($a)) === file_get_contents($argv[2]) ? 0 : 1);' -- "$key" "$work/other-area.bin" ||
      { echo "another file's area under the key was changed" >&2; status=1; }
    [ "$status" -eq 0 ] && echo "shared memory: another file's area under the key is left as it is"
    area none
    # An area whose maker stopped before it was full is made again at once.
    "$php" "${plain[@]}" "$work/area.php" "$fixtures/main.bin" "$work/unfinished.bin" "$fixtures/main.bin" "$fixtures/main.bin" 0 >/dev/null
    "$work/forge/forge_area" "$key" "$(id -u)" <"$work/unfinished.bin"
    got=$("$php" "${plain[@]}" "$work/refused.php" "$fixtures/main.bin" "$key" || true)
    [ "$got" = '["Brisbane",2,true,null]' ] || { echo "an area left unfinished: $got" >&2; status=1; }
    area none
  fi
  [ "$status" -eq 0 ] && echo "shared memory: a refused area gives a private copy"

  # A file replaced again and again under objects made per request (one
  # process each), and one process that holds the first file's area
  # meanwhile: one area is left, the last file's.
  mkdir "$work/replaced"
  cat >"$work/per-request.php" <<'PHP'
<?php
$db = new Vorlaxen\Database($argv[1], Vorlaxen\Database::SHARED_MEMORY);
$city = $db->lookup('1.2.3.4')['city'] ?? null;
if (isset($argv[2])) usleep((int)$argv[2]);
echo $db->metadata()['mode'], " $city\n";
PHP
  areas_now() { tail -n +2 /proc/sysvipc/shm | wc -l; }
  before=$(areas_now)
  cp "$fixtures/main.bin" "$work/replaced/db.bin"
  "$php" "${plain[@]}" "$work/per-request.php" "$work/replaced/db.bin" 1500000 >"$work/held.out" &
  holder=$!
  sleep 0.5
  for i in 1 2 3 4 5 6; do
    if [ $((i % 2)) -eq 1 ]; then source=type3.bin; else source=main.bin; fi
    cp "$fixtures/$source" "$work/replaced/db.tmp"
    mv "$work/replaced/db.tmp" "$work/replaced/db.bin"
    "$php" "${plain[@]}" "$work/per-request.php" "$work/replaced/db.bin" >>"$work/replaced.out"
  done
  wait "$holder"
  after=$(areas_now)
  [ "$(cat "$work/held.out")" = "2 Brisbane" ] || { echo "the holder of the first area: $(cat "$work/held.out")" >&2; status=1; }
  [ "$(grep -c '^2 ' "$work/replaced.out")" -eq 6 ] ||
    { echo "per request on a replaced file: $(tr '\n' , <"$work/replaced.out")" >&2; status=1; }
  [ "$after" -eq $((before + 1)) ] ||
    { echo "a file replaced 6 times left $((after - before)) areas, not 1:" >&2; cat /proc/sysvipc/shm >&2; status=1; }
  [ "$status" -eq 0 ] && echo "shared memory: a file replaced 6 times under per-request objects leaves one area"
  # vorlaxen-shm (when VORLAXEN_SHM_TOOL names it) reads the reader's areas.
  if [ -x "${VORLAXEN_SHM_TOOL:-}" ]; then
    listed=$("$VORLAXEN_SHM_TOOL" --system-v list --json)
    case $listed in
      *"\"path\":\"$work/replaced/db.bin\",\"device\":"*"\"at_path\":true}"*) ;;
      *) echo "vorlaxen-shm --system-v does not list the replaced file's area: $listed" >&2; status=1 ;;
    esac
    "$VORLAXEN_SHM_TOOL" --system-v remove --all >/dev/null || status=1
    [ "$(areas_now)" -lt "$after" ] || { echo "vorlaxen-shm --system-v remove --all removed nothing" >&2; status=1; }
    [ "$status" -eq 0 ] && echo "shared memory: vorlaxen-shm --system-v lists and removes the reader's areas"
  fi
fi

mkdir "$work/module-files" "$work/plain-files" "$work/structure-files"
"$php" "${with_module[@]}" "$here/differential.php" "$fixtures" "$work/module-files" "$work/module.out"
"$php" "${plain[@]}" "$here/differential.php" "$fixtures" "$work/plain-files" "$work/plain.out"
VORLAXEN_FORCE_SEARCH_STRUCTURE=1 "$php" "${with_module[@]}" "$here/differential.php" "$fixtures" \
  "$work/structure-files" "$work/structure.out"
if cmp -s "$work/module.out" "$work/plain.out"; then
  echo "differential: module and plain PHP agree ($(wc -l <"$work/module.out") lines)"
else
  echo "differential: the plain reader's answers differ from the module's:" >&2
  diff "$work/module.out" "$work/plain.out" | head -n 20 >&2
  status=1
fi
if cmp -s "$work/structure.out" "$work/plain.out"; then
  echo "differential: the module with the search structure agrees too"
else
  echo "differential: the module's answers with the search structure differ from the plain reader's:" >&2
  diff "$work/structure.out" "$work/plain.out" | head -n 20 >&2
  status=1
fi
exit "$status"
