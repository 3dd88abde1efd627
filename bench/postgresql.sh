#!/usr/bin/env bash
# The PostgreSQL extension against the ways SQL enriches addresses without it,
# on the real country set, in one run on a private server (run by hand, as
# root: bash bench/postgresql.sh [ROWS]):
#   - one backend: vorlaxen_country_short(inet) over a table of random IPv4
#     addresses, against a join with the ranges in a table, once with ip4r's
#     iprange and a GiST index (Debian's postgresql-15-ip4r), once with a
#     btree on the range's start and LATERAL ... ORDER BY ... LIMIT 1;
#   - the same lookups in a parallel scan with 4 workers against one backend,
#     over a table twenty times as large;
#   - the extension's modes side by side.
# Each figure is the best of 3 runs, in rows a second, with its ratio to its
# baseline; the joins and the extension must give the same countries. The
# processor and its caches are printed first.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
rows=${1:-200000}
build=${VORLAXEN_BUILD_DIR:-$top/build}
[ "$(id -u)" -eq 0 ] || { echo "bench/postgresql.sh: run as root (namespaces, the server as postgres)" >&2; exit 1; }
if [ "${VORLAXEN_PG_PRIVATE:-}" != 1 ]; then
  exec unshare -m --propagation private env VORLAXEN_PG_PRIVATE=1 \
    bash -c 'mount -t tmpfs -o mode=1777,size=1g tmpfs /dev/shm && exec bash "$0" "$@"' "$0" "$@"
fi
[ -d /usr/share/postgresql/15/extension ] && [ -f /usr/share/postgresql/15/extension/ip4r.control ] ||
  { echo "missing ip4r: apt-get install postgresql-15-ip4r (scripts/deps.sh)" >&2; exit 1; }

cmake --build "$build" -j"${VORLAXEN_JOBS:-4}" --target vorlaxen-build > /dev/null
# shellcheck source=../postgresql/test/server.sh
source "$top/postgresql/test/server.sh"
source "$top/bench/real_country.sh"
pg_build "$build-postgresql"
work=$(mktemp -d)
chmod 0755 "$work"
trap 'pg_stop; umount -l "$work/layers" 2>/dev/null || true; rm -rf "$work"' EXIT
pg_install_private "$work" "$build-postgresql"

mkdir "$work/real"
real_country_database "$build/tools/build/vorlaxen-build" "$work/real/geolite2-country.bin"
chown -R postgres: "$work/real"

pg_start "$work" <<EOF
shared_buffers = 512MB
work_mem = 64MB
max_worker_processes = 8
max_parallel_workers = 8
fsync = off
jit = off
vorlaxen.database = '$work/real/geolite2-country.bin'
vorlaxen.mode = shared
EOF

echo "processor: $(lscpu | sed -n 's/^Model name: *//p'), $(nproc) cores here"
lscpu | grep -E '^L[123][a-z]* cache' | sed 's/  */ /g; s/^/  /'
echo "PostgreSQL $("$pg_bindir/postgres" --version | awk '{ print $3 }'), ip4r $(sed -n "s/^default_version = '\(.*\)'/\1/p" /usr/share/postgresql/15/extension/ip4r.control), $rows random IPv4 addresses"

"$pg_bindir/psql" -X -q -v ON_ERROR_STOP=1 -v rows="$rows" <<'SQL'
CREATE EXTENSION vorlaxen;
CREATE EXTENSION ip4r;
SELECT setseed(0.20260617);
CREATE TABLE addresses AS
  SELECT ('0.0.0.0'::inet + (random() * 4294967295)::bigint) AS a FROM generate_series(1, :rows);
CREATE TABLE more_addresses AS
  SELECT ('0.0.0.0'::inet + (random() * 4294967295)::bigint) AS a FROM generate_series(1, :rows * 20);
ALTER TABLE more_addresses SET (parallel_workers = 4);
-- The ranges as a site would load them (the same rows the file holds).
CREATE TABLE ranges AS SELECT first, last, country_short FROM vorlaxen_ranges(4);
CREATE TABLE ip4r_ranges AS SELECT iprange(first::ipaddress, last::ipaddress) AS r, country_short FROM ranges;
CREATE INDEX ON ip4r_ranges USING gist (r);
CREATE INDEX ON ranges (first);
VACUUM ANALYZE addresses, more_addresses, ranges, ip4r_ranges;

-- The best of 3 runs of a query, in rows a second.
CREATE FUNCTION pg_temp.rate(query text, n bigint) RETURNS numeric LANGUAGE plpgsql AS $$
DECLARE
    best interval;
    started timestamptz;
    took interval;
BEGIN
    FOR i IN 1..3 LOOP
        started := clock_timestamp();
        EXECUTE query;
        took := clock_timestamp() - started;
        best := least(best, took);
    END LOOP;
    RETURN round(n / extract(epoch FROM best));
END $$;

\set lookup 'SELECT count(vorlaxen_country_short(a)) FROM addresses'
\set gist 'SELECT count(country_short) FROM addresses LEFT JOIN ip4r_ranges ON r >>= iprange(a::ipaddress)'
\set btree 'SELECT count(c) FROM addresses LEFT JOIN LATERAL (SELECT CASE WHEN last >= a THEN country_short END c FROM ranges WHERE first <= a ORDER BY first DESC LIMIT 1) r ON true'
\set scan 'SELECT count(vorlaxen_country_short(a)) FROM more_addresses'
\echo the plans of the joins:
EXPLAIN (COSTS OFF) :gist;
EXPLAIN (COSTS OFF) :btree;

-- The three give the same country for every address.
SELECT count(*) FILTER (WHERE l IS DISTINCT FROM g) AS gist_differs, count(*) FILTER (WHERE l IS DISTINCT FROM b) AS btree_differs
  FROM (SELECT a, vorlaxen_country_short(a) l FROM addresses) x
  LEFT JOIN LATERAL (SELECT country_short g FROM ip4r_ranges WHERE r >>= iprange(a::ipaddress)) y ON true
  LEFT JOIN LATERAL (SELECT CASE WHEN last >= a THEN country_short END b FROM ranges WHERE first <= a ORDER BY first DESC LIMIT 1) z ON true \gset
\echo answers that differ from those of the extension: ip4r GiST join :gist_differs, btree LATERAL join :btree_differs

SET max_parallel_workers_per_gather = 0;
SELECT pg_temp.rate(:'gist', :rows) AS gist, pg_temp.rate(:'btree', :rows) AS btree \gset
SET vorlaxen.mode = file;
SELECT pg_temp.rate(:'lookup', :rows) AS file \gset
SET vorlaxen.mode = cache;
SELECT pg_temp.rate(:'lookup', :rows) AS cache \gset
SET vorlaxen.mode = shared;
SELECT pg_temp.rate(:'lookup', :rows) AS shared \gset
SELECT pg_temp.rate(:'scan', :rows * 20) AS serial \gset
SET max_parallel_workers_per_gather = 4;
SET parallel_setup_cost = 0;
SET parallel_tuple_cost = 0;
SELECT pg_temp.rate(:'scan', :rows * 20) AS parallel \gset
EXPLAIN (ANALYZE, COSTS OFF, TIMING OFF, SUMMARY OFF) :scan;

\echo
\echo | one backend | rows/s | ratio |
\echo |---|---:|---:|
SELECT format('| ip4r iprange, GiST join | %s | 1.0 |', :gist) \gset
\echo :format
SELECT format('| btree on the start, LATERAL ... LIMIT 1 | %s | %s |', :btree, round(:btree / :gist::numeric, 1)) \gset
\echo :format
SELECT format('| vorlaxen_country_short(inet), file I/O | %s | %s |', :file, round(:file / :gist::numeric, 1)) \gset
\echo :format
SELECT format('| vorlaxen_country_short(inet), cache memory | %s | %s |', :cache, round(:cache / :gist::numeric, 1)) \gset
\echo :format
SELECT format('| vorlaxen_country_short(inet), shared memory | %s | %s (%s x the btree join) |', :shared,
              round(:shared / :gist::numeric, 1), round(:shared / :btree::numeric, 1)) \gset
\echo :format
\echo
\echo | shared memory, 20 times the rows | rows/s | ratio |
\echo |---|---:|---:|
SELECT format('| one backend | %s | 1.0 |', :serial) \gset
\echo :format
SELECT format('| parallel scan, 4 workers and the leader | %s | %s |', :parallel, round(:parallel / :serial::numeric, 1)) \gset
\echo :format
SQL
