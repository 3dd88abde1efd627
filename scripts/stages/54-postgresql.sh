#!/usr/bin/env bash
# The PostgreSQL extension on a real server (postgresql/):
#   - builds it with PGXS out of the tree ($VORLAXEN_BUILD_DIR-postgresql) and
#     checks that the module exports only the server's entry points;
#   - installs it with `make install` into the server's own folders, which in
#     this stage's mount namespace are overlays on a tmpfs: the machine's
#     server is never written to;
#   - makes a private instance (initdb in a temporary folder, loopback only,
#     a port of its own, its sockets in that folder, its own /dev/shm) and
#     runs the pg_regress suite (make installcheck);
#   - runs the shared table of cases (tests/cases/lookups.json) through SQL
#     in every mode;
#   - compares the extension with the library (vorlaxen-lookup) on the real
#     country set, 210,000 random addresses (IPv4, IPv6, IPv4 in IPv6 form)
#     as inet values and as texts, in every mode;
#   - both again with the search structure forced on every memory image
#     (VORLAXEN_FORCE_SEARCH_STRUCTURE);
#   - stops the server by its pid.
# Runs as root (namespaces; the server runs as postgres).
source "$(dirname "$0")/common.sh"
top=$VORLAXEN_TOP
build=$VORLAXEN_BUILD_DIR

pg_config=${VORLAXEN_PG_CONFIG:-/usr/lib/postgresql/15/bin/pg_config}
[ -x "$pg_config" ] || { echo "missing $pg_config: apt-get install postgresql-server-dev-15 (scripts/deps.sh)" >&2; exit 1; }
[ "$(id -u)" -eq 0 ] || { echo "54-postgresql: needs root (mount namespaces, the server as postgres)" >&2; exit 1; }

if [ "${VORLAXEN_PG_PRIVATE:-}" != 1 ]; then
  exec unshare -m --propagation private env VORLAXEN_PG_PRIVATE=1 \
    bash -c 'mount -t tmpfs -o mode=1777,size=64m tmpfs /dev/shm && exec bash "$0" "$@"' "$0" "$@"
fi

stage_build vorlaxen_php_fixtures vorlaxen-build vorlaxen-lookup
PG_CONFIG=$pg_config
# shellcheck source=../../postgresql/test/server.sh
source "$top/postgresql/test/server.sh"
pg_build=$build-postgresql
started=$SECONDS
pg_build "$pg_build"
exports=$(nm -D --defined-only "$pg_build/vorlaxen.so" | awk '{ print $3 }' |
  grep -Ev '^(Pg_magic_func|_PG_init|pg_finfo_vorlaxen_pg_[a-z_]+|vorlaxen_pg_[a-z_]+)$' || true)
[ -z "$exports" ] || { echo "postgresql: the module exports more than its entry points:" >&2; echo "$exports" >&2; exit 1; }
echo "postgresql: built in $((SECONDS - started))s, exports only the server's entry points"

work=$(mktemp -d)
chmod 0755 "$work"
finish() {
  local status=$?
  pg_stop
  if [ "$status" -ne 0 ] && [ -f "$work/run/server.log" ]; then
    echo "--- server log (last 40 lines)" >&2
    tail -n 40 "$work/run/server.log" >&2
  fi
  umount -l "$work/layers" 2>/dev/null || true
  rm -rf "$work"
  exit "$status"
}
trap finish EXIT
pg_install_private "$work" "$pg_build"

# The fixtures, readable by the server; one it may not read; a folder it
# may write to, where the tests replace files.
fixtures=$work/fixtures
"$build/extension/vorlaxen_php_fixtures" "$fixtures"
install -m 0000 "$fixtures/main.bin" "$fixtures/unreadable.bin"
mkdir "$work/files"
chown -R postgres: "$fixtures" "$work/files"

pg_start "$work" <<EOF
max_worker_processes = 8
max_parallel_workers = 8
fsync = off
vorlaxen.database = '$fixtures/main.bin'
vorlaxen_test.fixtures = '$fixtures'
vorlaxen_test.files = '$work/files'
EOF
bindir=$pg_bindir
echo "postgresql: server $("$bindir/postgres" --version | awk '{ print $3 }') on 127.0.0.1:$PGPORT, pid $pg_server_pid"

started=$SECONDS
if ! pg_make "$pg_build" installcheck > "$work/regress.log" 2>&1; then
  cat "$work/regress.log" >&2
  [ -f "$pg_build/regression.diffs" ] && cat "$pg_build/regression.diffs" >&2
  echo "postgresql: pg_regress failed" >&2
  exit 1
fi
grep -E '^(# )?(All|[0-9]+ of)|tests passed' "$work/regress.log" | sed 's/^/postgresql: /'
echo "postgresql: pg_regress in $((SECONDS - started))s"

psql_run() { "$bindir/psql" -X -q -v ON_ERROR_STOP=1 "$@"; }
psql_run -c 'CREATE EXTENSION vorlaxen'

# The shared table of cases, in every mode.
started=$SECONDS
php "$top/postgresql/test/cases.php" "$top/tests/cases/lookups.json" "$fixtures" "$bindir/psql"
echo "postgresql: the shared table of cases in $((SECONDS - started))s"

# The real country set: the extension against the library.
started=$SECONDS
real=$("$top/scripts/real-data.sh")
mkdir "$work/real"
"$build/tools/build/vorlaxen-build" --quiet --no-header --columns ip_from,ip_to,country_short --date 2026-06-17 \
  -o "$work/real/geolite2-country.bin" "$real/geolite2-country/geolite2-country-ipv4.csv" \
  "$real/geolite2-country/geolite2-country-ipv6.csv"
chown -R postgres: "$work/real"
"$top/postgresql/test/differential.sh" "$work/real/geolite2-country.bin" "$build/tools/lookup/vorlaxen-lookup" \
  "$bindir/psql" "$work/diff"
echo "postgresql: differential on the real country set in $((SECONDS - started))s"

# Both again with the search structure built beside every memory image and
# shared area, whatever the file's size (the fixtures are too small to get
# one otherwise); the areas made without it go first.
started=$SECONDS
pg_restart VORLAXEN_FORCE_SEARCH_STRUCTURE=1
rm -f /dev/shm/Vorlaxen_*
php "$top/postgresql/test/cases.php" "$top/tests/cases/lookups.json" "$fixtures" "$bindir/psql"
"$top/postgresql/test/differential.sh" "$work/real/geolite2-country.bin" "$build/tools/lookup/vorlaxen-lookup" \
  "$bindir/psql" "$work/diff"
echo "postgresql: with the search structure forced, in $((SECONDS - started))s"
