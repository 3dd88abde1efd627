#!/usr/bin/env bash
# The Node package (node/):
#   - packs it with npm pack and installs the archive into an empty project
#     with npm's --offline, so that it builds from what the archive holds and
#     nothing is fetched (node-addon-api's headers are vendored; node-gyp is
#     given the headers of the Node that runs it);
#   - checks that the addon exports only Node's two entry points, and the
#     TypeScript declarations with tsc --strict;
#   - runs the package's tests with node --test against the installed copy:
#     the shared table of cases (tests/cases/lookups.json) in every mode,
#     the API's contracts, damaged files, bad input,
#     worker threads, the middleware over http on loopback, and a
#     differential against vorlaxen-lookup on the real country set.
# The shared areas it makes go with a /dev/shm of the stage's own (as
# root), so that no later stage meets them.
source "$(dirname "$0")/common.sh"
top=$VORLAXEN_TOP
build=$VORLAXEN_BUILD_DIR

if [ "$(id -u)" = 0 ] && [ "${VORLAXEN_NODE_SHM:-}" != 1 ]; then
  exec unshare -m --propagation private env VORLAXEN_NODE_SHM=1 VORLAXEN_PRIVATE_SHM=1 \
    bash -c 'mount -t tmpfs -o mode=1777 tmpfs /dev/shm && exec bash "$0" "$@"' "$0" "$@"
fi

apt_install() {
  DEBIAN_FRONTEND=noninteractive apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "$@" > /dev/null
}
# Debian's npm conflicts with Node.js builds that bring their own npm, and
# such builds bring their headers too; Debian's nodejs keeps them in
# libnode-dev. Each is installed only where it is missing.
command -v npm > /dev/null || { echo "installing npm"; apt_install npm; }
node_prefix=$(dirname "$(dirname "$(readlink -f "$(command -v node)")")")
if [ ! -f "$node_prefix/include/node/node_api.h" ] && [ ! -f /usr/include/node/node_api.h ]; then
  echo "installing libnode-dev (the Node headers)"
  apt_install libnode-dev
fi
command -v tsc > /dev/null || { echo "installing node-typescript"; apt_install node-typescript; }

stage_build vorlaxen_php_fixtures vorlaxen-build vorlaxen-lookup
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$build/extension/vorlaxen_php_fixtures" "$work/fixtures"
real=$("$top/scripts/real-data.sh")
"$build/tools/build/vorlaxen-build" --quiet --no-header --columns ip_from,ip_to,country_short --date 2026-06-17 \
  -o "$work/country.bin" "$real/geolite2-country/geolite2-country-ipv4.csv" \
  "$real/geolite2-country/geolite2-country-ipv6.csv"

# The archive, and an install of it that may fetch nothing. npm's cache is
# the work folder's, so that nothing the machine cached can stand in.
export npm_config_cache=$work/npm-cache npm_config_update_notifier=false npm_config_fund=false \
  npm_config_audit=false
started=$SECONDS
# A copy of the package folder and the library beside it, so that packing
# (which copies the library in and builds nothing) leaves the tree as it is.
mkdir -p "$work/src"
mkdir -p "$work/src/docs"
cp -r "$top/lookup" "$top/LICENSE" "$work/src/"
cp "$top/docs/node.md" "$work/src/docs/"
(cd "$top/node" && tar -cf - --exclude=./build --exclude=./lookup --exclude=./node_modules --exclude='./*.tgz' .) |
  (mkdir -p "$work/src/node" && tar -xf - -C "$work/src/node")
archive=$(cd "$work/src/node" && npm pack --offline --silent --pack-destination "$work")
mkdir -p "$work/app"
echo '{ "name": "vorlaxen-stage", "version": "1.0.0", "private": true }' > "$work/app/package.json"
(cd "$work/app" && VORLAXEN_JOBS=$VORLAXEN_JOBS npm install --offline --no-package-lock --loglevel=error \
  "$work/$archive" > "$work/install.log" 2>&1) || { cat "$work/install.log" >&2; exit 1; }
installed=$work/app/node_modules/vorlaxen
echo "node: $archive packed, installed offline and built in $((SECONDS - started))s"
tar -tzf "$work/$archive" | grep -q '^package/lookup/sources.txt$' ||
  { echo "node: the archive lacks the library's sources" >&2; exit 1; }
if tar -tzf "$work/$archive" | grep -q '^package/\(build\|test\)/'; then
  echo "node: the archive holds a build or the tests" >&2; exit 1
fi

exports=$(nm -D --defined-only "$installed/build/Release/vorlaxen.node" | awk '{ print $3 }' |
  grep -Ev '^(napi_register_module_v1|node_api_module_get_api_version_v1)$' || true)
[ -z "$exports" ] || { echo "node: the addon exports more than its entry points:" >&2; echo "$exports" >&2; exit 1; }

cp "$top/node/test/types-check.ts" "$work/app/"
(cd "$work/app" && tsc --strict --noEmit --module commonjs --moduleResolution node --target es2020 types-check.ts)
echo "node: the TypeScript declarations check"

VORLAXEN_NODE_PACKAGE=$installed VORLAXEN_FIXTURES=$work/fixtures VORLAXEN_REAL_DB=$work/country.bin \
  VORLAXEN_LOOKUP_TOOL=$build/tools/lookup/vorlaxen-lookup VORLAXEN_BUILD_TOOL=$build/tools/build/vorlaxen-build \
  VORLAXEN_CASES=$top/tests/cases/lookups.json \
  node --test "$top"/node/test/*.test.js
