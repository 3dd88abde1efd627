-- Every function on the fixtures, in each mode; the answers are the
-- library's (vorlaxen-lookup gives the same).
\pset null '(null)'
SELECT t.use('main.bin');

SELECT * FROM vorlaxen_lookup('1.2.3.4'::inet);
SELECT * FROM vorlaxen_lookup('2001:db8::1'::inet);
-- The text forms, an IPv4 address in IPv6 forms, an inet with a netmask.
SELECT a, (vorlaxen_lookup(a)).country_short, vorlaxen_is_proxy(a)
  FROM (VALUES ('1.2.4.5'), ('::ffff:1.2.3.4'), ('2002:102:304::1'), ('8.8.8.8'), ('255.255.255.255'),
               ('ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff')) v(a);
SELECT a, (vorlaxen_lookup(a)).country_short, vorlaxen_is_proxy(a)
  FROM (VALUES ('1.2.4.5'::inet), ('::ffff:1.2.3.4'), ('2002:102:304::1'), ('1.2.3.0/24'), ('0.0.0.0')) v(a);

-- One function per field, inet and text alike.
SELECT vorlaxen_country_short('1.2.3.4'::inet), vorlaxen_country_long('1.2.3.4'::inet),
       vorlaxen_region('1.2.3.4'::inet), vorlaxen_city('1.2.3.4'::inet), vorlaxen_isp('1.2.3.4'::inet),
       vorlaxen_proxy_type('1.2.3.4'::inet), vorlaxen_domain('1.2.3.4'::inet),
       vorlaxen_usage_type('1.2.3.4'::inet), vorlaxen_asn('1.2.3.4'::inet), vorlaxen_as('1.2.3.4'::inet),
       vorlaxen_last_seen('1.2.3.4'::inet), vorlaxen_threat('1.2.3.4'::inet), vorlaxen_is_proxy('1.2.3.4'::inet);
SELECT vorlaxen_country_short('1.2.4.1'), vorlaxen_country_long('1.2.4.1'), vorlaxen_region('1.2.4.1'),
       vorlaxen_city('1.2.4.1'), vorlaxen_isp('1.2.4.1'), vorlaxen_proxy_type('1.2.4.1'),
       vorlaxen_domain('1.2.4.1'), vorlaxen_usage_type('1.2.4.1'), vorlaxen_asn('1.2.4.1'),
       vorlaxen_as('1.2.4.1'), vorlaxen_last_seen('1.2.4.1'), vorlaxen_threat('1.2.4.1'),
       vorlaxen_is_proxy('1.2.4.1');

-- NULL in, NULL out.
SELECT vorlaxen_lookup(NULL::inet) IS NULL AS lookup, vorlaxen_lookup(NULL::text) IS NULL AS lookup_text,
       vorlaxen_country_short(NULL::inet) IS NULL AS field, vorlaxen_is_proxy(NULL::inet) IS NULL AS is_proxy,
       vorlaxen_network(NULL::inet) IS NULL AS network, vorlaxen_threat(NULL::text) IS NULL AS field_text;
SELECT count(*) FROM vorlaxen_ranges(NULL);

-- The network an address matched.
SELECT * FROM vorlaxen_network('1.2.3.4'::inet);
SELECT * FROM vorlaxen_network('::ffff:198.51.100.77'::inet);
SELECT * FROM vorlaxen_network('2001:db8::1');
SELECT t.use('networks.bin');
SELECT a, (vorlaxen_network(a)).* FROM (VALUES ('1.2.3.4'::inet), ('2001:db8::1'), ('255.255.255.255')) v(a);

-- Fields the type does not store are NULL; type 0 stores no country and
-- answers -1.
SELECT t.use('type1.bin');
SELECT * FROM vorlaxen_lookup('1.2.3.4'::inet);
-- A type without a proxy-type column holds no proxy data.
SELECT proxy_data FROM vorlaxen_metadata();
SELECT vorlaxen_region('1.2.3.4'::inet), vorlaxen_country_long('1.2.3.4');
SELECT t.use('type3.bin');
SELECT * FROM vorlaxen_lookup('2001:db8::1'::inet);
SELECT t.use('type0.bin');
SELECT * FROM vorlaxen_lookup('1.2.3.4'::inet);

-- No range holds the address: NULL.
SELECT t.use('gap.bin');
SELECT vorlaxen_lookup('0.0.0.1'::inet) IS NULL AS lookup, vorlaxen_country_short('0.0.0.1') IS NULL AS field,
       vorlaxen_is_proxy('0.0.0.1'::inet) IS NULL AS is_proxy, vorlaxen_network('0.0.0.1') IS NULL AS network;

-- Every range, in order.
SELECT t.use('main.bin');
SELECT first, last, country_short, city, "as", is_proxy FROM vorlaxen_ranges();
SELECT first, last, country_short, is_proxy FROM vorlaxen_ranges(6);
SELECT count(*) FROM vorlaxen_ranges(4) r WHERE vorlaxen_country_short(r.first) IS DISTINCT FROM r.country_short;
SELECT t.use('ipv4-only.bin');
SELECT count(*) FROM vorlaxen_ranges(6);

-- What the database is.
SELECT t.use('main.bin');
SELECT replace(path, current_setting('vorlaxen_test.fixtures'), '<fixtures>') AS path, type, columns, date,
       ipv4_rows, ipv6_rows, ipv4_indexed, ipv6_indexed, file_size, mode, proxy_data, header_sound, header_problem, area,
       shared_refused, opened_size = file_size AS opened_size
  FROM vorlaxen_metadata();

-- The same answers in cache memory and in shared memory.
CREATE TABLE addresses AS
  SELECT a::inet FROM (VALUES ('0.0.0.0'), ('1.2.3.4'), ('1.2.4.255'), ('1.2.5.0'), ('198.51.100.1'),
                              ('255.255.255.255'), ('::'), ('2001:db8::1'), ('::ffff:1.2.3.4'),
                              ('ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff')) v(a);
CREATE TABLE file_answers AS SELECT a, vorlaxen_lookup(a) AS r, vorlaxen_network(a) AS n FROM addresses;
SET vorlaxen.mode = cache;
SELECT mode, area IS NULL AS no_area FROM vorlaxen_metadata();
SELECT count(*) AS differing FROM file_answers f
  WHERE (f.r, f.n) IS DISTINCT FROM (vorlaxen_lookup(f.a), vorlaxen_network(f.a));
SET vorlaxen.mode = shared;
SELECT mode, area LIKE '/Vorlaxen\_%' AS own_area, shared_refused FROM vorlaxen_metadata();
SELECT count(*) AS differing FROM file_answers f
  WHERE (f.r, f.n) IS DISTINCT FROM (vorlaxen_lookup(f.a), vorlaxen_network(f.a));
SELECT count(*) AS differing FROM file_answers f
  WHERE (f.r).country_short IS DISTINCT FROM vorlaxen_country_short(host(f.a));
RESET vorlaxen.mode;
SELECT mode FROM vorlaxen_metadata();
