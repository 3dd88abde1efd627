#!/usr/bin/env bash
# Writes package.xml, the PECL package description, from the tree: the file
# list from the folders below, the version from extension/php_vorlaxen.h, the
# date and notes from that version's entry in CHANGELOG.md.
#   gen-package-xml.sh          rewrite package.xml
#   gen-package-xml.sh --check  fail when the committed package.xml differs
#                               (a source added, moved or removed, a new version)
# `pecl package` then makes vorlaxen-VERSION.tgz from it.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"

# The PHP versions the module supports: the first and the last minor version.
php_min=8.2.0
php_max=8.6.99

version=$(sed -n 's/^#define PHP_VORLAXEN_VERSION "\([0-9.]*\)"$/\1/p' extension/php_vorlaxen.h)
[ -n "$version" ] || { echo "no PHP_VORLAXEN_VERSION in extension/php_vorlaxen.h" >&2; exit 1; }

# The CHANGELOG.md entry "## VERSION (YYYY-MM-DD)" and its lines up to the next entry.
entry=$(awk -v v="$version" '
  /^## / { inside = (index($0, "## " v " (") == 1) }
  inside' CHANGELOG.md)
date=$(printf '%s\n' "$entry" | sed -n '1s/^## [0-9.]* (\([0-9-]*\))$/\1/p')
[ -n "$date" ] || { echo "CHANGELOG.md has no entry \"## $version (YYYY-MM-DD)\"" >&2; exit 1; }

xml_escape() {
  sed -e 's/&/\&amp;/g' -e 's/</\&lt;/g' -e 's/>/\&gt;/g'
}
# The entry's text without its heading and without Markdown's backquotes.
notes=$(printf '%s\n' "$entry" | sed -e '1d' -e '/^$/d' -e 's/`//g' | xml_escape | sed 's/^/   /')

# What the build and the tests need: the module's sources, the library's
# sources (its own tests are C++ and stay out), the phpt suite with its
# helpers and the writer that makes its fixtures; and the documents.
files() {
  # (aclocal.m4 and config.h are what phpize and configure make in a build
  # in extension/ itself.)
  find extension -maxdepth 1 -type f \( -name '*.cpp' -o -name '*.h' -o -name '*.m4' \
    -o -name '*.stub.php' -o -name '*.map' -o -name Makefile.frag -o -name config.w32 \) ! -name aclocal.m4 ! -name config.h \
    -printf '%p src\n'
  find lookup -path lookup/tests -prune -o -type f \( -name '*.cpp' -o -name '*.h' -o -name 'sources*.txt' \) -printf '%p src\n'
  # The package's top builds too (phpize there, as under ext/ of an engine's tree).
  echo 'config.m4 src'
  # make test writes the phpt fixtures with the project's database writer.
  find tools/writer -type f \( -name '*.cpp' -o -name '*.h' \) -printf '%p test\n'
  find extension/tests -type f -printf '%p test\n'
  printf '%s doc\n' LICENSE README.md CHANGELOG.md extension/vorlaxen.ini
  # The manual the README links to.
  find docs -maxdepth 1 -type f -name '*.md' -printf '%p doc\n'
}
file_list=$(files | LC_ALL=C sort | while read -r path role; do
  printf '   <file name="%s" role="%s"/>\n' "$(printf '%s' "$path" | xml_escape)" "$role"
done)

generate() {
  cat <<EOF
<?xml version="1.0" encoding="UTF-8"?>
<!-- Written by scripts/gen-package-xml.sh from the tree: edit that script,
     CHANGELOG.md or extension/php_vorlaxen.h, then run it again. -->
<package packagerversion="1.10.13" version="2.0" xmlns="http://pear.php.net/dtd/package-2.0" xmlns:tasks="http://pear.php.net/dtd/tasks-1.0" xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance" xsi:schemaLocation="http://pear.php.net/dtd/tasks-1.0 http://pear.php.net/dtd/tasks-1.0.xsd http://pear.php.net/dtd/package-2.0 http://pear.php.net/dtd/package-2.0.xsd">
 <name>vorlaxen</name>
 <channel>pecl.php.net</channel>
 <summary>Proxy-intelligence lookups of IPv4 and IPv6 addresses</summary>
 <description>vorlaxen tells PHP applications what a proxy-intelligence database file knows about an IPv4 or IPv6 address: country, region, city, ISP, domain, usage type, ASN and AS name, last seen and threat. Lookups read the file on disk, a private copy in memory, or one copy in shared memory for every process of the machine. The module is written in C++17 and carries its lookup library.</description>
 <lead>
  <name>vorlaxen developers</name>
  <user>vorlaxen</user>
  <email>vorlaxen@example.org</email>
  <active>yes</active>
 </lead>
 <date>$date</date>
 <version>
  <release>$version</release>
  <api>$version</api>
 </version>
 <stability>
  <release>stable</release>
  <api>stable</api>
 </stability>
 <license uri="https://www.apache.org/licenses/LICENSE-2.0">Apache-2.0</license>
 <notes>
$notes
 </notes>
 <contents>
  <dir name="/">
$file_list
  </dir>
 </contents>
 <dependencies>
  <required>
   <php>
    <min>$php_min</min>
    <max>$php_max</max>
   </php>
   <pearinstaller>
    <min>1.10.0</min>
   </pearinstaller>
  </required>
 </dependencies>
 <providesextension>vorlaxen</providesextension>
 <extsrcrelease/>
</package>
EOF
}

if [ "${1:-}" = "--check" ]; then
  if ! diff -u package.xml <(generate); then
    echo "package.xml is out of date: run scripts/gen-package-xml.sh" >&2
    exit 1
  fi
  echo "package.xml is up to date"
else
  generate > package.xml.tmp
  mv package.xml.tmp package.xml
fi
