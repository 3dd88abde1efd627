-- Files that cannot be used and addresses that are none: an SQL error with
-- its SQLSTATE and the library's sentence, and the next call works.
CREATE FUNCTION t.open_attempt(fixture text, mode text) RETURNS text LANGUAGE plpgsql AS $$
BEGIN
    PERFORM set_config('vorlaxen.mode', mode, false);
    PERFORM set_config('vorlaxen.database', CASE WHEN fixture = '' THEN '' ELSE t.fixture(fixture) END, false);
    RETURN t.attempt('SELECT vorlaxen_country_short(''1.2.3.4''::inet)');
END $$;

SELECT fixture, mode, t.open_attempt(fixture, mode)
  FROM (VALUES ('missing.bin'), ('unreadable.bin'), ('damaged'), ('empty.bin'),
               ('damaged/short-header.bin'), ('damaged/type-200.bin'), ('damaged/noise.bin'),
               ('damaged/no-columns.bin'), ('damaged/wide-columns.bin'), ('damaged/bases-past-end.bin'),
               ('damaged/half.bin'), ('damaged/huge-row-counts.bin'), ('damaged/last-byte-cut.bin'),
               ('damaged/header-only.bin'), ('damaged/index-garbage.bin'),
               ('damaged/string-offsets-past-end.bin'), ('')) f(fixture),
       (VALUES ('file'), ('cache'), ('shared')) m(mode)
  ORDER BY fixture, mode;
-- Every function reports the file the same way.
SELECT t.use('damaged/type-200.bin');
SELECT t.attempt(q) FROM (VALUES ('SELECT vorlaxen_lookup(''1.2.3.4'')'), ('SELECT vorlaxen_network(''::1''::inet)'),
                                 ('SELECT count(*) FROM vorlaxen_ranges(4)'), ('SELECT path FROM vorlaxen_metadata()'),
                                 ('SELECT vorlaxen_is_proxy(''1.2.3.4'')')) v(q);
-- The next call after a failure opens the file again.
RESET vorlaxen.mode;
SELECT t.use('main.bin');
SELECT vorlaxen_country_short('1.2.3.4'::inet);

-- A relative path is refused when it is set.
SET vorlaxen.database = 'main.bin';
SELECT current_setting('vorlaxen.database') LIKE '%/main.bin' AS unchanged;
SET vorlaxen.mode = 'memory';

-- Texts that are no address, and IPv6 addresses on a file without IPv6
-- ranges.
SELECT a, t.attempt(format('SELECT vorlaxen_lookup(%L::text)', a)) AS lookup,
       t.attempt(format('SELECT vorlaxen_asn(%L::text)', a)) AS field,
       t.attempt(format('SELECT vorlaxen_network(%L::text)', a)) AS network
  FROM (VALUES (''), ('abc'), ('1.2.3'), ('1.2.3.256'), (' 1.2.3.4'), ('1.2.3.4 '), ('1.2.3.4/24'),
               ('2001:db8::1::1'), (repeat('1', 100)), (E'1.2.3.4\n'), ('::ffff:1.2.3.4.5')) v(a);
SELECT t.use('ipv4-only.bin');
SELECT t.attempt('SELECT vorlaxen_lookup(''2001:db8::1''::inet)'),
       t.attempt('SELECT vorlaxen_is_proxy(''2001:db8::1'')'),
       t.attempt('SELECT vorlaxen_network(''2001:db8::1''::inet)'),
       vorlaxen_country_short('::ffff:1.2.3.4'::inet);
SELECT vorlaxen_lookup('1.2.3.4'::inet) IS NOT NULL AS still_answers;
SELECT t.attempt('SELECT count(*) FROM vorlaxen_ranges(5)');

-- A full /dev/shm: shared memory fails with the system's reason, and works
-- again once there is room.
SELECT t.replace('main.bin', 'full-shm.bin');
COPY (SELECT) TO PROGRAM 'dd if=/dev/zero of=/dev/shm/vorlaxen-test-fill bs=64k 2>/dev/null; true';
SET vorlaxen.mode = shared;
SELECT set_config('vorlaxen.database', t.file('full-shm.bin'), false) IS NOT NULL AS set;
SELECT t.attempt('SELECT vorlaxen_country_short(''1.2.3.4''::inet)');
COPY (SELECT) TO PROGRAM 'rm -f /dev/shm/vorlaxen-test-fill';
SELECT vorlaxen_country_short('1.2.3.4'::inet), mode FROM vorlaxen_metadata();
RESET vorlaxen.mode;

-- A damaged file whose stored text is no UTF-8: an error, never a text value
-- that a table would keep and its dump could not restore.
SELECT t.replace('main.bin', 'bad-text.bin');
SELECT format('f=%s; o=$(grep -obUa ''United States'' "$f" | head -n 1 | cut -d: -f1); '
              'printf ''\377'' | dd of="$f" bs=1 seek=$((o + 6)) conv=notrunc 2>/dev/null', t.file('bad-text.bin'))
       AS patch \gset
COPY (SELECT) TO PROGRAM :'patch';
SELECT set_config('vorlaxen.database', t.file('bad-text.bin'), false) IS NOT NULL AS set;
SELECT t.attempt('SELECT vorlaxen_country_long(''198.51.100.7''::inet)') AS field,
       t.attempt('SELECT (vorlaxen_lookup(''198.51.100.7'')).country_long') AS record,
       t.attempt('SELECT count(*) FROM vorlaxen_ranges(4)') AS ranges,
       vorlaxen_country_short('198.51.100.7'::inet) AS other_field;
SELECT t.use('main.bin');
