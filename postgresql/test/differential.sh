#!/usr/bin/env bash
# The extension against the library on one database file: random addresses
# (IPv4, IPv6 in the announced 2000::/4, IPv4 in IPv6 forms) looked up by
# vorlaxen-lookup and through SQL, as inet values and as texts, in each mode;
# the country, the proxy status and the network must agree for every one.
#   differential.sh DB VORLAXEN_LOOKUP PSQL WORK [COUNT]
# psql reaches the server through PGHOST, PGPORT, PGUSER and PGDATABASE; the
# server must be able to read DB.
set -euo pipefail
db=$1 lookup=$2 psql=$3 work=$4 count=${5:-100000}
mkdir -p "$work"
chmod 0755 "$work"

# A fixed seed: a failure can be run again.
awk -v n="$count" 'BEGIN {
  srand(20260617)
  for (i = 0; i < n; i++) {
    printf "%d.%d.%d.%d\n", int(rand() * 256), int(rand() * 256), int(rand() * 256), int(rand() * 256)
    printf "2%03x:%x:%x:%x::%x\n", int(rand() * 4096), int(rand() * 65536), int(rand() * 65536), int(rand() * 65536), int(rand() * 65536)
    if (i % 10 == 0) printf "::ffff:%d.%d.%d.%d\n", int(rand() * 256), int(rand() * 256), int(rand() * 256), int(rand() * 256)
  }
}' > "$work/addresses.txt"

# The library's answers as rows: address, found, country code and name, proxy
# status, first, last, block.
"$lookup" --json --network "$db" < "$work/addresses.txt" | php -r '
  while (($line = fgets(STDIN)) !== false) {
    $a = json_decode($line, true, 8, JSON_THROW_ON_ERROR);
    if (isset($a["error"])) { fwrite(STDERR, "vorlaxen-lookup: " . $line); exit(1); }
    if (($a["found"] ?? true) === false) { echo $a["address"], "\tf\t\\N\t\\N\t\\N\t\\N\t\\N\t\\N\n"; continue; }
    $n = $a["network"];
    echo implode("\t", [$a["address"], "t", $a["country_short"], $a["country_long"], $a["is_proxy"],
                        $n["first"], $n["last"], $n["block"]]), "\n";
  }' > "$work/library.tsv"
lines=$(wc -l < "$work/addresses.txt")
[ "$(wc -l < "$work/library.tsv")" -eq "$lines" ] || { echo "differential: vorlaxen-lookup answered short" >&2; exit 1; }

"$psql" -X -q -v ON_ERROR_STOP=1 -v db="$db" -v tsv="$work/library.tsv" <<'SQL'
CREATE TEMP TABLE library (address text, found boolean, country_short text, country_long text,
                           is_proxy integer, first inet, last inet, block cidr);
COPY library FROM :'tsv';
SELECT set_config('vorlaxen.database', :'db', false) IS NULL AS unset \gset
CREATE FUNCTION pg_temp.differing() RETURNS bigint LANGUAGE sql AS $$
  SELECT count(*) FROM (
    SELECT l.*, vorlaxen_lookup(l.address::inet) AS r, vorlaxen_network(l.address::inet) AS n,
           vorlaxen_lookup(l.address) AS rt, vorlaxen_network(l.address) AS nt
      FROM library l) d
   WHERE (CASE WHEN found THEN ((r).country_short, (r).country_long, (r).is_proxy, (n).first, (n).last, (n).block)
                            IS DISTINCT FROM (country_short, country_long, is_proxy, first, last, block)
               ELSE r IS NOT NULL OR n IS NOT NULL END)
      OR (r IS DISTINCT FROM rt) OR (n IS DISTINCT FROM nt)
$$;
SELECT count(*) AS addresses, count(*) FILTER (WHERE found) AS found,
       count(DISTINCT country_short) AS countries FROM library \gset
\echo differential: :addresses addresses, :found in a range, :countries countries
SET vorlaxen.mode = file;
SELECT pg_temp.differing() AS file \gset
SET vorlaxen.mode = cache;
SELECT pg_temp.differing() AS cache \gset
SET vorlaxen.mode = shared;
SELECT pg_temp.differing() AS shared \gset
\echo differential: answers differing from the library: file :file, cache :cache, shared :shared
SELECT (:file + :cache + :shared) = 0 AS agree \gset
\if :agree
\else
  DO $$ BEGIN RAISE EXCEPTION 'differential: the extension and the library disagree'; END $$;
\endif
SQL
