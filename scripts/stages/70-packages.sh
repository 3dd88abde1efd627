#!/usr/bin/env bash
# The three ways users install the module, each built, installed and tested:
#   PECL    package.xml is current (scripts/gen-package-xml.sh --check),
#           `pecl package` makes the archive, a user's build by hand in
#           its extension/ (phpize, ./configure, make) passes `make test`,
#           `pecl install` builds and
#           installs it offline from the file, `php --ri vorlaxen` answers,
#           the phpt suite (the archive's copy) passes against the installed
#           module, `pecl uninstall` removes it;
#   PIE     composer.json is valid, and the module builds in its build path
#           of a copy holding only what PIE fetches (the repository's
#           archive: what git archive leaves out is left out);
#   an engine's source tree, as PHP's container images build extensions
#           (docker-php-ext-install): the PECL archive's contents unpacked
#           into ext/vorlaxen of Debian's PHP source build there with
#           phpize, ./configure and make, and the phpt suite passes
#           against that module;
#   PostgreSQL  postgresql-15-vorlaxen from its own source package
#           (postgresql/debian) is built, passes lintian, installs, answers
#           after CREATE EXTENSION on a private server, and purges cleanly;
#   Debian  `dpkg-buildpackage -us -uc -b` makes php8.2-vorlaxen,
#           vorlaxen-tools and python3-vorlaxen, lintian finds no error,
#           `apt-get install ./*.deb` installs and enables the module, the
#           phpt suite, the tools and the Python package's tests run
#           against the installed files, `apt-get purge` removes them; and
#           after scripts/demo.sh (the module installed by hand) the packages
#           install without a question, take the module's files over, and
#           their purge removes them;
# and the version numbers agree (scripts/check-versions.sh).
#
# The installs change the system PHP, which other work on the machine uses,
# so everything after the checks runs in a private mount namespace on an
# overlay of the root file system: the real system is never written to. After
# each uninstall, every change the overlay holds is compared with the state
# before the install, and anything left behind fails the stage. A vorlaxen
# the machine already has is removed inside the overlay first, so the
# packages are tested on a system PHP without it.
#
# Runs as root, offline (a network namespace of its own).
source "$(dirname "$0")/common.sh"
top=$VORLAXEN_TOP
build=$VORLAXEN_BUILD_DIR
stage=$(cd "$(dirname "$0")" && pwd)/$(basename "$0")

if [ "${1:-}" != --in-overlay ]; then
  [ "$(id -u)" -eq 0 ] || { echo "70-packages: needs root (mount namespaces, package installs)" >&2; exit 1; }
  # The fixtures, and what the demo builds (it runs in the overlay too).
  stage_build vorlaxen_php_fixtures vorlaxen_php vorlaxen-build vorlaxen-lookup vorlaxen-check vorlaxen-shm vorlaxen-dump demo_db
  fixture_tool=$build/extension/vorlaxen_php_fixtures

  "$top/scripts/check-versions.sh"
  "$top/scripts/gen-package-xml.sh" --check

  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
  # The tree as committed plus new files not ignored, without build folders.
  version=$(sed -n 's/^#define PHP_VORLAXEN_VERSION "\([0-9.]*\)"$/\1/p' "$top/extension/php_vorlaxen.h")
  src=$work/src/vorlaxen-$version
  mkdir -p "$src"
  if git -C "$top" rev-parse --git-dir >/dev/null 2>&1; then
    (cd "$top" && git ls-files -z --cached --others --exclude-standard |
       while IFS= read -r -d '' f; do [ -e "$f" ] && printf '%s\0' "$f"; done |
       xargs -0 cp -P --parents -t "$src")
  else
    tar -C "$top" --exclude='./build*' -cf - . | tar -C "$src" -xf -
  fi
  # What PIE fetches of a release: the repository's archive.
  mkdir -p "$work/pie"
  cp -a "$src" "$work/pie/vorlaxen"
  if git -C "$top" rev-parse --git-dir >/dev/null 2>&1; then
    git -C "$top" ls-files | git -C "$top" check-attr --stdin export-ignore |
      awk -F': ' '$3 == "set" { print $1 }' | while IFS= read -r f; do rm -rf "$work/pie/vorlaxen/$f"; done
  fi
  # An engine's source tree, for the build under its ext/ (the upstream source
  # of the system's PHP, from Debian's source package).
  php_source=$("$top/scripts/build-php.sh" "$(php-config --version | cut -d. -f1,2)" source | tail -n 1)
  "$fixture_tool" "$work/fixtures"
  expected=$(find "$top/extension/tests" -name '*.phpt' | wc -l)
  api=$(sed -n 's/^constexpr uint32_t API_VERSION = \([0-9]*\);.*/\1/p' "$top/lookup/db_file.cpp")
  library="$((api / 10000)).$((api / 100 % 100)).$((api % 100))"

  VORLAXEN_WORK=$work VORLAXEN_SRC=$src VORLAXEN_PHP_SOURCE=$php_source VORLAXEN_VERSION=$version VORLAXEN_LIBRARY=$library \
    VORLAXEN_PHPT_COUNT=$expected unshare -m -n "$BASH" "$stage" --in-overlay
  exit
fi

# ---- inside the private mount and network namespaces ----
work=$VORLAXEN_WORK
src=$VORLAXEN_SRC
version=$VORLAXEN_VERSION
mount --make-rprivate /
ov=$work/overlay
mkdir -p "$ov"
mount -t tmpfs tmpfs "$ov"
mkdir "$ov/upper" "$ov/scratch" "$ov/root" "$ov/found" "$ov/system"
# The system as the stage found it: the machine's root file system under a
# layer of what some machines have that this one may not. Empty docs and
# tests folders of an uninstalled PECL vorlaxen were seen on one; pecl
# uninstall removes them, which must not count as a change of the stage.
mkdir -p "$ov/found/usr/share/php/docs/vorlaxen" "$ov/found/usr/share/php/tests/vorlaxen"
mount -t overlay overlay -o "lowerdir=$ov/found:/" "$ov/system"
root=$ov/root
mount -t overlay overlay -o "lowerdir=$ov/found:/,upperdir=$ov/upper,workdir=$ov/scratch" "$root"
mount --rbind /dev "$root/dev"
mount -t tmpfs tmpfs "$root/dev/shm"
mount -t proc proc "$root/proc"
mount -t tmpfs tmpfs "$root/tmp"
mkdir -p "$root$work"
mount --bind "$work" "$root$work"
# The tree and its build folder, for the demo: in the overlay root as
# writable copies of their own, so that neither the real ones nor the
# system's changes see what the demo writes there.
copies=("$top")
case $build in "$top"/*) ;; *) copies+=("$build") ;; esac
for i in "${!copies[@]}"; do
  dir=${copies[$i]}
  mkdir -p "$root$dir" "$ov/copy$i-upper" "$ov/copy$i-scratch"
  mount -t overlay overlay -o "lowerdir=$dir,upperdir=$ov/copy$i-upper,workdir=$ov/copy$i-scratch" "$root$dir"
done

# Runs a command in the overlay root with a plain environment.
in_root() {
  chroot "$root" env -i PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
    HOME="$work/home" LANG=C.UTF-8 DEBIAN_FRONTEND=noninteractive "$@"
}
mkdir -p "$work/home"

php_version=$(in_root php-config --version | cut -d. -f1,2)
ext_dir=$(in_root php-config --extension-dir)

# ---- a system PHP without vorlaxen ----
for p in php$php_version-vorlaxen vorlaxen-tools python3-vorlaxen; do
  if in_root dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q ' installed'; then
    echo "packages: $p is installed here; purged in the private copy first"
    in_root dpkg --purge "$p" >/dev/null
  fi
done
if in_root pecl list -c pecl 2>/dev/null | grep -q '^vorlaxen '; then
  echo "packages: vorlaxen is installed from PECL here; uninstalled in the private copy first"
  in_root pecl uninstall vorlaxen >/dev/null
fi
if [ -e "$root/etc/php/$php_version/mods-available/vorlaxen.ini" ] || [ -e "$root$ext_dir/vorlaxen.so" ]; then
  echo "packages: a vorlaxen module is installed here; removed in the private copy first"
  in_root phpdismod -v ALL -s ALL vorlaxen 2>/dev/null || true
  rm -f "$root/etc/php/$php_version/mods-available/vorlaxen.ini" "$root$ext_dir/vorlaxen.so"
  find "$root/etc/php" -xtype l -name '*vorlaxen.ini' -delete
  find "$root/var/lib/php/modules" -name vorlaxen -type f -delete 2>/dev/null || true
fi
rm -f "$root"/usr/bin/vorlaxen-build "$root"/usr/bin/vorlaxen-lookup "$root"/usr/bin/vorlaxen-check "$root"/usr/bin/vorlaxen-shm \
  "$root"/usr/bin/vorlaxen-dump

# ---- what the overlay holds: the changes made to the system ----
# Package managers' own logs, caches and state change on every install; the
# state of the packages themselves is checked with dpkg-query.
changes() {
  (cd "$ov/upper" && find . -mindepth 1 \
     \( -path ./var/log -o -path ./var/cache -o -path ./var/lib/dpkg -o -path ./var/lib/apt \
        -o -path ./var/lib/ucf -o -path ./etc/ld.so.cache \) -prune -o -print) | sed 's|^\./||' | LC_ALL=C sort |
  while IFS= read -r path; do
    local up=$ov/upper/$path low=$ov/system/$path
    if [ -c "$up" ] && [ "$(stat -c %t:%T "$up")" = 0:0 ]; then
      echo "$path removed"
    elif [ -d "$up" ] && [ ! -L "$up" ]; then
      [ -d "$low" ] && [ ! -L "$low" ] && [ "$(stat -c %a "$up")" = "$(stat -c %a "$low")" ] || echo "$path/ added"
    elif [ -L "$up" ]; then
      [ -L "$low" ] && [ "$(readlink "$up")" = "$(readlink "$low")" ] || echo "$path -> $(readlink "$up")"
    elif [ -f "$low" ] && [ ! -L "$low" ] && cmp -s "$up" "$low" &&
         [ "$(stat -c %a "$up")" = "$(stat -c %a "$low")" ]; then
      :  # copied up, changed back
    else
      echo "$path $(md5sum < "$up" | cut -c1-12)"
    fi
  done
}
changes > "$work/changes-before"

# Fails when anything changed since changes-before. $1 names the uninstall;
# $2 is a pattern of changes that the tool keeps for itself (may be empty).
check_left_behind() {
  changes > "$work/changes-after"
  local extra
  extra=$(LC_ALL=C comm -13 "$work/changes-before" "$work/changes-after")
  # An uninstall removes the folders it thinks it made once they are empty;
  # a folder that was there, empty, before the stage is no change of its own.
  local line path others=
  while IFS= read -r line; do
    path=${line% removed}
    if [ "$path" != "$line" ] && [ -d "$ov/system/$path" ] && [ ! -L "$ov/system/$path" ] &&
       [ -z "$(ls -A "$ov/system/$path")" ]; then
      echo "packages: $1 removed the empty folder /$path, which was there before the stage"
    elif [ -n "$line" ]; then
      others+=$line$'\n'
    fi
  done <<<"$extra"
  extra=${others%$'\n'}
  if [ -n "$2" ]; then
    local kept
    kept=$(printf '%s\n' "$extra" | grep -E "$2" || true)
    [ -z "$kept" ] || printf '%s\n' "$kept" | sed "s/^/packages: $1 keeps its own: /"
    extra=$(printf '%s\n' "$extra" | grep -Ev "$2" || true)
  fi
  if [ -n "$extra" ] || ! LC_ALL=C comm -23 "$work/changes-before" "$work/changes-after" | cmp -s - /dev/null; then
    echo "packages: $1 left the system changed:" >&2
    diff "$work/changes-before" "$work/changes-after" >&2 || true
    exit 1
  fi
  echo "packages: $1 left nothing behind"
}

# Runs the phpt suite from folder $1 against the installed module; extra
# run-tests.php options follow. Fails on any failure, skip or warning.
run_phpt() {
  local tests=$1 log=$work/phpt.log
  shift
  local run_tests=/usr/lib/php/$(in_root php-config --phpapi)/build/run-tests.php
  rm -rf "$work/phpt" && cp -R "$tests" "$work/phpt"
  set +e
  in_root env NO_INTERACTION=1 REPORT_EXIT_STATUS=1 VORLAXEN_FIXTURES="$work/fixtures" \
    ${PHPT_MODULE:+VORLAXEN_MODULE=$PHPT_MODULE} TEST_PHP_EXECUTABLE=/usr/bin/php \
    php "$run_tests" -q --show-diff -p /usr/bin/php "$@" "$work/phpt" > "$log" 2>&1
  local status=$?
  set -e
  check_phpt_log "$status" "$log" "the installed module"
}

# Fails unless run-tests.php (exit status $1, output in $2) passed every
# test, with no failure, skip or warning; $3 names what was tested.
check_phpt_log() {
  local status=$1 log=$2
  count() { sed -n "s/^Tests $1 *: *\([0-9]*\).*/\1/p" "$log" | head -n1; }
  local passed failed skipped warned
  passed=$(count passed); failed=$(count failed); skipped=$(count skipped); warned=$(count warned)
  echo "packages: phpt ($3) $passed of $VORLAXEN_PHPT_COUNT passed, $failed failed, $skipped skipped, $warned warned"
  if [ "$status" -ne 0 ] || [ "${passed:-0}" -ne "$VORLAXEN_PHPT_COUNT" ] || [ "${failed:-1}" -ne 0 ] ||
     [ "${skipped:-1}" -ne 0 ] || [ "${warned:-1}" -ne 0 ]; then
    cat "$log" >&2
    echo "packages: phpt suite failed against $3" >&2
    exit 1
  fi
}

# Checks `php --ri vorlaxen` (extra php options first) shows both versions.
check_info() {
  local info
  info=$(in_root php "$@" --ri vorlaxen)
  grep -qx "extension version => $version" <<<"$info" &&
    grep -qx "library version => $VORLAXEN_LIBRARY" <<<"$info" ||
    { echo "packages: php --ri vorlaxen shows:" >&2; echo "$info" >&2; exit 1; }
}

# ---- PIE ----
composer_out=$(in_root env COMPOSER_DISABLE_NETWORK=1 sh -c \
  "cd '$src' && composer validate --strict --no-interaction composer.json" 2>&1) && composer_ok=1 || composer_ok=0
if [ "$composer_ok" -eq 0 ]; then
  # Composer learnt the php-ext section PIE reads in 2.7; an older one
  # (Debian 12 has 2.5) reports that one property and nothing else.
  composer_version=$(in_root composer --version 2>/dev/null | sed -n 's/^Composer version \([0-9.]*\).*/\1/p')
  others=$(printf '%s\n' "$composer_out" | grep '^- ' | grep -v '^- The property php-ext is not defined' || true)
  if ! dpkg --compare-versions "$composer_version" lt 2.7 || [ -n "$others" ]; then
    echo "$composer_out" >&2
    echo "packages: composer validate --strict failed" >&2
    exit 1
  fi
  echo "packages: composer $composer_version validates composer.json except php-ext, which it predates"
fi
# The php-ext section: the module's name, a build path holding config.m4, and
# configure options config.m4 defines.
in_root php -r '
  $c = json_decode(file_get_contents($argv[1] . "/composer.json"), true, 512, JSON_THROW_ON_ERROR);
  $e = $c["php-ext"] ?? [];
  $m4 = @file_get_contents($argv[1] . "/" . ($e["build-path"] ?? ".") . "/config.m4");
  $bad = [];
  if ($c["type"] !== "php-ext") $bad[] = "type is not php-ext";
  if (($e["extension-name"] ?? "") !== "vorlaxen") $bad[] = "extension-name is not vorlaxen";
  if ($m4 === false) $bad[] = "no config.m4 in the build-path";
  foreach ($e["configure-options"] ?? [] as $o) {
    [$kind, $name] = explode("-", $o["name"], 2) + [1 => ""];
    $macro = ["enable" => "PHP_ARG_ENABLE", "with" => "PHP_ARG_WITH"][$kind] ?? "";
    if ($macro === "" || !preg_match("/" . $macro . "\\(\\[" . preg_quote($name, "/") . "\\]/", (string)$m4))
      $bad[] = "configure option " . $o["name"] . " is not in config.m4";
    if (!is_bool($o["needs-value"] ?? false) || !is_string($o["description"] ?? ""))
      $bad[] = "configure option " . $o["name"] . " is malformed";
  }
  if ($bad) { fwrite(STDERR, "composer.json: " . implode("; ", $bad) . "\n"); exit(1); }
' "$src"
echo "packages: composer.json is PIE metadata for vorlaxen"
# The build PIE runs, in its build path of the fetched copy.
started=$SECONDS
build_path=$(in_root php -r 'echo json_decode(file_get_contents($argv[1]), true)["php-ext"]["build-path"] ?? ".";' \
  "$work/pie/vorlaxen/composer.json")
in_root sh -c "cd '$work/pie/vorlaxen/$build_path' && phpize && ./configure --enable-vorlaxen && make -j4" \
  > "$work/pie.log" 2>&1 || { tail -n 40 "$work/pie.log" >&2; echo "packages: the PIE build failed" >&2; exit 1; }
pie_module=$work/pie/vorlaxen/$build_path/modules/vorlaxen.so
check_info -d extension="$pie_module"
in_root "$src/extension/tests/check-exports.sh" "$pie_module"
echo "packages: the module builds from what PIE fetches ($((SECONDS - started))s)"

# ---- PECL ----
started=$SECONDS
mkdir -p "$work/pecl"
in_root sh -c "cd '$work/pecl' && pecl package '$src/package.xml'" > "$work/pecl.log" 2>&1 ||
  { cat "$work/pecl.log" >&2; exit 1; }
archive=$work/pecl/vorlaxen-$version.tgz
[ -f "$archive" ] || { cat "$work/pecl.log" >&2; exit 1; }
echo "packages: pecl package made $(basename "$archive") ($(tar tzf "$archive" | grep -c -v '/$') files)"
# A PECL user's build by hand in the archive's extension/: phpize,
# ./configure, make, then make test, which writes the suite's fixtures
# itself (nothing set in the environment).
mkdir "$work/by-hand"
tar -xzf "$archive" -C "$work/by-hand" --strip-components=1
in_root sh -c "cd '$work/by-hand/extension' && phpize && ./configure && make -j4" > "$work/by-hand.log" 2>&1 ||
  { tail -n 40 "$work/by-hand.log" >&2; echo "packages: the build by hand from the PECL archive failed" >&2; exit 1; }
set +e
in_root env NO_INTERACTION=1 REPORT_EXIT_STATUS=1 make -C "$work/by-hand/extension" test > "$work/by-hand.log" 2>&1
status=$?
set -e
check_phpt_log "$status" "$work/by-hand.log" "make test after the build by hand from the PECL archive"
rm -rf "$work/by-hand"
in_root env MAKEFLAGS=-j4 pecl install "$archive" > "$work/pecl.log" 2>&1 ||
  { cat "$work/pecl.log" >&2; echo "packages: pecl install failed" >&2; exit 1; }
[ -f "$root$ext_dir/vorlaxen.so" ] || { echo "packages: pecl install put no vorlaxen.so in $ext_dir" >&2; exit 1; }
check_info -d extension=vorlaxen
in_root "$src/extension/tests/check-exports.sh" "$ext_dir/vorlaxen.so"
# The tests as the archive installed them; second PHP processes load the module by name.
PHPT_MODULE=vorlaxen run_phpt "$root/usr/share/php/tests/vorlaxen/extension/tests" -d extension=vorlaxen
in_root pecl uninstall vorlaxen > "$work/pecl.log" 2>&1 || { cat "$work/pecl.log" >&2; exit 1; }
# PEAR keeps its file map and the folders it made for any package's files.
pear_own='^usr/share/php/(\.filemap [0-9a-f]+|(docs|tests|\.registry/\.channel\.pecl\.php\.net)/ added)$'
check_left_behind "pecl uninstall" "$pear_own"
if grep -q vorlaxen "$root/usr/share/php/.filemap" 2>/dev/null; then
  echo "packages: PEAR's file map still names vorlaxen" >&2
  exit 1
fi

pecl_seconds=$((SECONDS - started))

# ---- an engine's source tree (docker-php-ext-install) ----
# As that script does: phpize, ./configure --enable-option-checking=no, make,
# in ext/vorlaxen, holding the PECL archive's contents (tar --strip 1).
started=$SECONDS
tree=$work/php-src
mkdir -p "$tree"
tar -xJf "$VORLAXEN_PHP_SOURCE" -C "$tree" --strip-components=1
mkdir "$tree/ext/vorlaxen"
tar -xzf "$archive" -C "$tree/ext/vorlaxen" --strip-components=1
in_root sh -c "cd '$tree/ext/vorlaxen' && phpize && ./configure --enable-option-checking=no && make -j4" \
  > "$work/ext.log" 2>&1 || { tail -n 40 "$work/ext.log" >&2; echo "packages: the build in ext/vorlaxen failed" >&2; exit 1; }
ext_module=$tree/ext/vorlaxen/modules/vorlaxen.so
check_info -d extension="$ext_module"
in_root "$src/extension/tests/check-exports.sh" "$ext_module"
PHPT_MODULE=$ext_module run_phpt "$tree/ext/vorlaxen/extension/tests" -d extension="$ext_module"
rm -rf "$tree"
check_left_behind "the build in an engine's source tree" "$pear_own"
echo "packages: the PECL archive builds in ext/vorlaxen of PHP $(basename "$VORLAXEN_PHP_SOURCE" .orig.tar.xz | sed 's/.*_//')'s source tree ($((SECONDS - started))s)"

# ---- Debian ----
started=$SECONDS
in_root sh -c "cd '$src' && DEB_BUILD_OPTIONS='parallel=4 noautodbgsym' dpkg-buildpackage -us -uc -b" \
  > "$work/deb.log" 2>&1 || { tail -n 60 "$work/deb.log" >&2; echo "packages: dpkg-buildpackage failed" >&2; exit 1; }
echo "packages: dpkg-buildpackage made $(cd "$work/src" && echo *.deb)"
changes_file=$(echo "$work/src"/vorlaxen_*.changes)
in_root lintian --fail-on error "$changes_file" > "$work/lintian.log" 2>&1 ||
  { cat "$work/lintian.log" >&2; echo "packages: lintian found errors" >&2; exit 1; }
echo "packages: lintian: $(grep -c '^E:' "$work/lintian.log" || true) errors, $(grep -c '^W:' "$work/lintian.log" || true) warnings"
sed 's/^/packages:   /' "$work/lintian.log"

# Installs the Debian packages built, with no one to answer a question.
install_packages() {
  in_root sh -c "cd '$work/src' && apt-get install -y -q --no-install-recommends ./*.deb" \
    < /dev/null > "$work/apt.log" 2>&1 ||
    { cat "$work/apt.log" >&2; echo "packages: apt-get install failed" >&2; exit 1; }
}
# Purges them; dpkg must know neither afterwards.
purge_packages() {
  in_root apt-get purge -y -q php$php_version-vorlaxen vorlaxen-tools python3-vorlaxen < /dev/null > "$work/apt.log" 2>&1 ||
    { cat "$work/apt.log" >&2; exit 1; }
  local p
  for p in php$php_version-vorlaxen vorlaxen-tools python3-vorlaxen; do
    if in_root dpkg-query -W -f='${Status}\n' "$p" 2>/dev/null | grep -qv '^unknown ok not-installed$\|^$'; then
      echo "packages: $p is still known to dpkg: $(in_root dpkg-query -W -f='${Status}' "$p")" >&2
      exit 1
    fi
  done
}

install_packages
# Enabled on install: the CLI loads it from its ini file, with no option.
check_info
# (The links are absolute: they are followed inside the overlay root.)
for conf in "$root/etc/php/$php_version"/*/conf.d; do
  in_root test -f "${conf#"$root"}/20-vorlaxen.ini" || { echo "packages: not enabled in ${conf#"$root"}" >&2; exit 1; }
done
in_root "$src/extension/tests/check-exports.sh" "$ext_dir/vorlaxen.so"
run_phpt "$src/extension/tests"
# The tools as installed: a database from the demo CSV, checked and looked up.
in_root vorlaxen-build --quiet --type 10 --date 2026-01-01 -o "$work/demo.bin" "$src/data/demo.csv"
in_root vorlaxen-check "$work/demo.bin" > /dev/null
in_root vorlaxen-dump --quiet -o "$work/demo-again.csv" "$work/demo.bin"
in_root vorlaxen-build --quiet --type 10 --date 2026-01-01 -o "$work/demo-again.bin" "$work/demo-again.csv"
cmp "$work/demo-again.bin" "$work/demo.bin" ||
  { echo "packages: vorlaxen-dump's CSV did not build the same file" >&2; exit 1; }
in_root vorlaxen-lookup --json "$work/fixtures/main.bin" 1.2.3.4 | grep -q '"country_short":"AU"' ||
  { echo "packages: vorlaxen-lookup gave a wrong answer" >&2; exit 1; }
in_root vorlaxen-shm list --json | grep -q '"areas":' ||
  { echo "packages: vorlaxen-shm did not list the areas" >&2; exit 1; }
echo "packages: vorlaxen-build, vorlaxen-check, vorlaxen-dump, vorlaxen-lookup and vorlaxen-shm work as installed"
# The Python package as installed, for Debian's interpreter: imported from
# dist-packages (not from the tree), and the shared table of lookups and the
# object's contracts pass against it; pytest from a folder outside the tree,
# without writing bytecode.
mkdir -p "$work/pytest"
in_root sh -c "cd '$work/pytest' && /usr/bin/python3 -c 'import vorlaxen; print(vorlaxen.__file__)'" > "$work/python.log" 2>&1 ||
  { cat "$work/python.log" >&2; echo "packages: python3-vorlaxen does not import" >&2; exit 1; }
grep -qx '/usr/lib/python3/dist-packages/vorlaxen/__init__.py' "$work/python.log" ||
  { cat "$work/python.log" >&2; echo "packages: vorlaxen was not imported from python3-vorlaxen" >&2; exit 1; }
in_root env PYTHONDONTWRITEBYTECODE=1 VORLAXEN_FIXTURES="$work/fixtures" sh -c "cd '$work/pytest' &&
  /usr/bin/python3 -m pytest -q -p no:cacheprovider '$src/python/tests/test_cases.py' '$src/python/tests/test_api.py'" \
  > "$work/pytest.log" 2>&1 ||
  { cat "$work/pytest.log" >&2; echo "packages: the Python tests failed against python3-vorlaxen" >&2; exit 1; }
echo "packages: python3-vorlaxen imports and passes the shared table ($(tail -n 1 "$work/pytest.log"))"
# vorlaxen-update: installed with its units, the timer not enabled, and the
# folder for the database made, root's and readable by the web server.
in_root vorlaxen-update --version | grep -q '^vorlaxen-update ' ||
  { echo "packages: vorlaxen-update does not run" >&2; exit 1; }
for unit in vorlaxen-update.service vorlaxen-update.timer; do
  [ -f "$root/lib/systemd/system/$unit" ] || { echo "packages: $unit is not installed" >&2; exit 1; }
done
[ -z "$(find "$root/etc/systemd/system" -name 'vorlaxen-update*' 2>/dev/null)" ] ||
  { echo "packages: the updater's timer was enabled before any configuration" >&2; exit 1; }
[ "$(in_root stat -c '%U:%G %a' /var/lib/vorlaxen)" = "root:root 755" ] ||
  { echo "packages: /var/lib/vorlaxen is $(in_root stat -c '%U:%G %a' /var/lib/vorlaxen)" >&2; exit 1; }
echo "packages: vorlaxen-update installed, its timer disabled, /var/lib/vorlaxen made"

purge_packages
# dh-php keeps the folders of its module state (for every module's records).
php_own='^var/lib/php/modules/[0-9.]+/[a-z0-9]+/(en|dis)abled_by_(maint|admin)/ added$'
check_left_behind "apt-get purge" "$pear_own|$php_own"
deb_seconds=$((SECONDS - started))

# ---- the PostgreSQL extension's Debian package ----
# A source package of its own (postgresql/debian, pg_buildext's conventions):
# its tree is the extension's folder and the library's sources beside it.
# Built, checked by lintian, installed, CREATE EXTENSIONed on a private
# server (a socket in a folder of its own: this namespace has no network),
# and purged.
started=$SECONDS
pg_src=$work/pg-src/vorlaxen-postgresql-$version
mkdir -p "$pg_src"
cp -a "$src/postgresql/debian" "$pg_src/debian"
cp -a "$src/postgresql" "$pg_src/postgresql"
rm -rf "$pg_src/postgresql/debian"
cp -a "$src/lookup" "$pg_src/lookup"
in_root sh -c "cd '$pg_src' && DEB_BUILD_OPTIONS='parallel=4 noautodbgsym' dpkg-buildpackage -us -uc -b" \
  > "$work/pg-deb.log" 2>&1 || { tail -n 60 "$work/pg-deb.log" >&2; echo "packages: dpkg-buildpackage of the PostgreSQL extension failed" >&2; exit 1; }
pg_deb=$(cd "$work/pg-src" && echo postgresql-*-vorlaxen_*.deb)
pg_package=${pg_deb%%_*}
pg_version=$(echo "$pg_package" | cut -d- -f2)
echo "packages: dpkg-buildpackage made $pg_deb"
in_root lintian --fail-on error "$(echo "$work/pg-src"/vorlaxen-postgresql_*.changes)" > "$work/lintian.log" 2>&1 ||
  { cat "$work/lintian.log" >&2; echo "packages: lintian found errors in the PostgreSQL package" >&2; exit 1; }
echo "packages: lintian: $(grep -c '^E:' "$work/lintian.log" || true) errors, $(grep -c '^W:' "$work/lintian.log" || true) warnings"
sed 's/^/packages:   /' "$work/lintian.log"
in_root sh -c "cd '$work/pg-src' && apt-get install -y -q --no-install-recommends ./$pg_deb" \
  < /dev/null > "$work/apt.log" 2>&1 || { cat "$work/apt.log" >&2; echo "packages: apt-get install $pg_deb failed" >&2; exit 1; }
# The server as postgres reads the fixtures and writes its own folder.
chmod 0755 "$work"
pg_bin=/usr/lib/postgresql/$pg_version/bin
pg_data=$work/pg-data
mkdir -m 0700 "$pg_data" "$work/pg-run"
in_root chown postgres: "$pg_data" "$work/pg-run"
in_root runuser -u postgres -- "$pg_bin/initdb" -A trust -D "$pg_data" > "$work/pg.log" 2>&1 ||
  { cat "$work/pg.log" >&2; exit 1; }
cat >> "$pg_data/postgresql.conf" <<EOF
listen_addresses = ''
unix_socket_directories = '$work/pg-run'
vorlaxen.database = '$work/fixtures/main.bin'
EOF
in_root runuser -u postgres -- "$pg_bin/pg_ctl" -D "$pg_data" -l "$work/pg-run/server.log" -w start > "$work/pg.log" 2>&1 ||
  { cat "$work/pg.log" "$work/pg-run/server.log" >&2; exit 1; }
pg_pid=$(head -n 1 "$pg_data/postmaster.pid")
pg_answer=$(in_root "$pg_bin/psql" -X -q -At -v ON_ERROR_STOP=1 -h "$work/pg-run" -U postgres -d postgres \
  -c 'CREATE EXTENSION vorlaxen' -c "SELECT vorlaxen_country_short('1.2.3.4'::inet) || ' ' || extversion
                                      FROM pg_extension WHERE extname = 'vorlaxen'" -c 'DROP EXTENSION vorlaxen' 2>&1) || true
in_root runuser -u postgres -- "$pg_bin/pg_ctl" -D "$pg_data" -w stop -m fast > /dev/null 2>&1 || kill "$pg_pid" || true
for _ in $(seq 100); do kill -0 "$pg_pid" 2>/dev/null || break; sleep 0.1; done
rm -rf "$pg_data" "$work/pg-run"
[ "$pg_answer" = "AU 1.0" ] ||
  { echo "packages: CREATE EXTENSION vorlaxen with the installed package answered: $pg_answer" >&2; exit 1; }
echo "packages: CREATE EXTENSION vorlaxen works with $pg_package as installed"
in_root apt-get purge -y -q "$pg_package" < /dev/null > "$work/apt.log" 2>&1 || { cat "$work/apt.log" >&2; exit 1; }
if in_root dpkg-query -W -f='${Status}\n' "$pg_package" 2>/dev/null | grep -qv '^unknown ok not-installed$\|^$'; then
  echo "packages: $pg_package is still known to dpkg" >&2
  exit 1
fi
check_left_behind "apt-get purge $pg_package" "$pear_own|$php_own"
echo "packages: PostgreSQL part $((SECONDS - started))s"

# ---- the demo, then the Debian packages, then purge ----
# scripts/demo.sh installs the tools into /usr/local/bin and the module by
# hand, its ini file as the package has it. The package then takes the
# module's files over without a question (dpkg asks about a configuration
# file it has not installed only when the file there differs from its own),
# and purging removes them; the demo's tools stay, as they are none of the
# package's.
started=$SECONDS
in_root env VORLAXEN_BUILD_DIR="$build" VORLAXEN_JOBS="$VORLAXEN_JOBS" bash "$top/scripts/demo.sh" \
  < /dev/null > "$work/demo.log" 2>&1 || { cat "$work/demo.log" >&2; echo "packages: the demo failed" >&2; exit 1; }
grep -qx 'All three lookup modes gave the same answers.' "$work/demo.log" ||
  { cat "$work/demo.log" >&2; echo "packages: the demo's lookups disagreed" >&2; exit 1; }
check_info
install_packages
ini=/etc/php/$php_version/mods-available/vorlaxen.ini
owner=$(in_root dpkg-query -S "$ini" 2>/dev/null | cut -d: -f1)
[ "$owner" = "php$php_version-vorlaxen" ] ||
  { echo "packages: after the demo, $ini belongs to '${owner}', not php$php_version-vorlaxen" >&2; exit 1; }
check_info
in_root dpkg --verify "php$php_version-vorlaxen" ||
  { echo "packages: the package's files differ from what it installed after the demo" >&2; exit 1; }
purge_packages
[ ! -e "$root$ext_dir/vorlaxen.so" ] && [ ! -e "$root$ini" ] ||
  { echo "packages: the purge after the demo left the module installed" >&2; exit 1; }
demo_own='^usr/local/bin/vorlaxen-(build|check|dump|lookup|shm|update) [0-9a-f]+$'
check_left_behind "the demo, apt-get install and apt-get purge" "$pear_own|$php_own|$demo_own"
echo "packages: PECL part ${pecl_seconds}s, Debian part ${deb_seconds}s, demo and Debian part $((SECONDS - started))s"
