#!/usr/bin/env bash
# Fails when the version numbers of the tree disagree. They are defined once:
#   module  PHP_VORLAXEN_VERSION in extension/php_vorlaxen.h
#   library API_VERSION in lookup/db_file.cpp (major*10000 + minor*100 + release)
# and repeated, for their own tools, by: CMakeLists.txt (the library's),
# CHANGELOG.md's newest entry, package.xml, debian/changelog (and the PostgreSQL
# package's, postgresql/debian/changelog), the Node package's package.json,
# the phpt test of the information page, and the PHP versions of
# composer.json and package.xml.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
failed=0
agree() {  # agree WHAT EXPECTED ACTUAL
  if [ "$2" != "$3" ]; then
    echo "version mismatch: $1 says '${3}', expected '${2}'" >&2
    failed=1
  fi
}

module=$(sed -n 's/^#define PHP_VORLAXEN_VERSION "\([0-9.]*\)"$/\1/p' extension/php_vorlaxen.h)
api=$(sed -n 's/^constexpr uint32_t API_VERSION = \([0-9]*\);.*/\1/p' lookup/db_file.cpp)
[ -n "$module" ] || { echo "no PHP_VORLAXEN_VERSION in extension/php_vorlaxen.h" >&2; exit 1; }
[ -n "$api" ] || { echo "no API_VERSION in lookup/db_file.cpp" >&2; exit 1; }
library="$((api / 10000)).$((api / 100 % 100)).$((api % 100))"

agree "CMakeLists.txt project() (library)" "$library" \
  "$(sed -n 's/^project(vorlaxen VERSION \([0-9.]*\) .*/\1/p' CMakeLists.txt)"

newest=$(sed -n 's/^## \([0-9.]*\) (.*/\1/p' CHANGELOG.md | head -n1)
agree "CHANGELOG.md newest entry" "$module" "$newest"
agree "CHANGELOG.md entry $module (its library)" "Module $module, lookup library $library." \
  "$(awk -v v="$module" '/^## / { inside = (index($0, "## " v " (") == 1); next }
       inside && /^Module / { print; exit }' CHANGELOG.md)"

xml_release=$(sed -n '/<version>/,/<\/version>/s/.*<release>\(.*\)<\/release>.*/\1/p' package.xml)
agree "package.xml release" "$module" "$xml_release"

deb=$(sed -n '1s/^vorlaxen (\([^)]*\)).*/\1/p' debian/changelog)
agree "debian/changelog upstream version" "$module" "${deb%-*}"
pg_deb=$(sed -n '1s/^vorlaxen-postgresql (\([^)]*\)).*/\1/p' postgresql/debian/changelog)
agree "postgresql/debian/changelog upstream version" "$module" "${pg_deb%-*}"

agree "extension/tests/loading/info.phpt (module)" "extension version => $module" \
  "$(grep '^extension version => ' extension/tests/loading/info.phpt)"
agree "extension/tests/loading/info.phpt (library)" "library version => $library" \
  "$(grep '^library version => ' extension/tests/loading/info.phpt)"

agree "node/package.json version (module)" "$module" \
  "$(sed -n 's/^  "version": "\([0-9.]*\)",$/\1/p' node/package.json)"

# Supported PHP: package.xml's <min>8.2.0</min> <max>8.6.99</max> is
# composer.json's ">=8.2 <8.7", and the Debian package builds for a version
# in that range.
php_min=$(sed -n '/<php>/,/<\/php>/s/.*<min>\(.*\)<\/min>.*/\1/p' package.xml)
php_max=$(sed -n '/<php>/,/<\/php>/s/.*<max>\(.*\)<\/max>.*/\1/p' package.xml)
min_mm=${php_min%.*}
max_major=${php_max%%.*}
max_minor=$(echo "$php_max" | cut -d. -f2)
agree "composer.json require.php" ">=$min_mm <$max_major.$((max_minor + 1))" \
  "$(php -r 'echo json_decode(file_get_contents("composer.json"), true)["require"]["php"] ?? "";')"

deb_php=$(sed -n 's/^PHP_VERSION := \([0-9.]*\)$/\1/p' debian/rules)
in_range=no
if [ -n "$deb_php" ] && dpkg --compare-versions "$deb_php.0" ge "$php_min" &&
    dpkg --compare-versions "$deb_php.99" le "$php_max"; then
  in_range=yes
fi
agree "debian/rules PHP_VERSION '$deb_php' within $php_min to $php_max" yes "$in_range"
agree "debian/control's module package (debian/rules' PHP)" "Package: php$deb_php-vorlaxen" \
  "$(grep -m1 '^Package: php' debian/control)"

[ "$failed" -eq 0 ] || exit 1
echo "versions agree: module $module, library $library, PHP $min_mm to $max_major.$max_minor"
