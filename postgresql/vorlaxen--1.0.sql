-- vorlaxen 1.0: lookups of IP addresses in a proxy-intelligence database file.
\echo Use "CREATE EXTENSION vorlaxen" to load this file. \quit

-- What the file holds for an address: the twelve fields (NULL where the
-- database type stores none) and the proxy status.
CREATE TYPE vorlaxen_record AS (
    country_short text,
    country_long text,
    region text,
    city text,
    isp text,
    proxy_type text,
    domain text,
    usage_type text,
    asn text,
    "as" text,
    last_seen text,
    threat text,
    is_proxy integer
);

-- The range an address matched, in the family of its table, and the largest
-- CIDR block that holds the address inside the range.
CREATE TYPE vorlaxen_network AS (
    family integer,
    first inet,
    last inet,
    block cidr
);

-- Every function reads a file that may be replaced, so none is IMMUTABLE;
-- each backend and parallel worker reads it alone, so all are PARALLEL SAFE.
-- NULL where no range holds the address. The text forms take an address text
-- as the library reads it.
CREATE FUNCTION vorlaxen_lookup(inet) RETURNS vorlaxen_record
    AS 'MODULE_PATHNAME', 'vorlaxen_pg_lookup' LANGUAGE C STRICT STABLE PARALLEL SAFE;
CREATE FUNCTION vorlaxen_lookup(text) RETURNS vorlaxen_record
    AS 'MODULE_PATHNAME', 'vorlaxen_pg_lookup_text' LANGUAGE C STRICT STABLE PARALLEL SAFE;

-- The proxy status: -1 unknown, 0 not a proxy, 1 a proxy, 2 a data centre or
-- search engine.
CREATE FUNCTION vorlaxen_is_proxy(inet) RETURNS integer
    AS 'MODULE_PATHNAME', 'vorlaxen_pg_is_proxy' LANGUAGE C STRICT STABLE PARALLEL SAFE;
CREATE FUNCTION vorlaxen_is_proxy(text) RETURNS integer
    AS 'MODULE_PATHNAME', 'vorlaxen_pg_is_proxy_text' LANGUAGE C STRICT STABLE PARALLEL SAFE;

CREATE FUNCTION vorlaxen_network(inet) RETURNS vorlaxen_network
    AS 'MODULE_PATHNAME', 'vorlaxen_pg_network' LANGUAGE C STRICT STABLE PARALLEL SAFE;
CREATE FUNCTION vorlaxen_network(text) RETURNS vorlaxen_network
    AS 'MODULE_PATHNAME', 'vorlaxen_pg_network_text' LANGUAGE C STRICT STABLE PARALLEL SAFE;

-- One function per field.
CREATE FUNCTION vorlaxen_country_short(inet) RETURNS text
    AS 'MODULE_PATHNAME', 'vorlaxen_pg_country_short' LANGUAGE C STRICT STABLE PARALLEL SAFE;
CREATE FUNCTION vorlaxen_country_short(text) RETURNS text
    AS 'MODULE_PATHNAME', 'vorlaxen_pg_country_short_text' LANGUAGE C STRICT STABLE PARALLEL SAFE;
CREATE FUNCTION vorlaxen_country_long(inet) RETURNS text
    AS 'MODULE_PATHNAME', 'vorlaxen_pg_country_long' LANGUAGE C STRICT STABLE PARALLEL SAFE;
CREATE FUNCTION vorlaxen_country_long(text) RETURNS text
    AS 'MODULE_PATHNAME', 'vorlaxen_pg_country_long_text' LANGUAGE C STRICT STABLE PARALLEL SAFE;
CREATE FUNCTION vorlaxen_region(inet) RETURNS text
    AS 'MODULE_PATHNAME', 'vorlaxen_pg_region' LANGUAGE C STRICT STABLE PARALLEL SAFE;
CREATE FUNCTION vorlaxen_region(text) RETURNS text
    AS 'MODULE_PATHNAME', 'vorlaxen_pg_region_text' LANGUAGE C STRICT STABLE PARALLEL SAFE;
CREATE FUNCTION vorlaxen_city(inet) RETURNS text
    AS 'MODULE_PATHNAME', 'vorlaxen_pg_city' LANGUAGE C STRICT STABLE PARALLEL SAFE;
CREATE FUNCTION vorlaxen_city(text) RETURNS text
    AS 'MODULE_PATHNAME', 'vorlaxen_pg_city_text' LANGUAGE C STRICT STABLE PARALLEL SAFE;
CREATE FUNCTION vorlaxen_isp(inet) RETURNS text
    AS 'MODULE_PATHNAME', 'vorlaxen_pg_isp' LANGUAGE C STRICT STABLE PARALLEL SAFE;
CREATE FUNCTION vorlaxen_isp(text) RETURNS text
    AS 'MODULE_PATHNAME', 'vorlaxen_pg_isp_text' LANGUAGE C STRICT STABLE PARALLEL SAFE;
CREATE FUNCTION vorlaxen_proxy_type(inet) RETURNS text
    AS 'MODULE_PATHNAME', 'vorlaxen_pg_proxy_type' LANGUAGE C STRICT STABLE PARALLEL SAFE;
CREATE FUNCTION vorlaxen_proxy_type(text) RETURNS text
    AS 'MODULE_PATHNAME', 'vorlaxen_pg_proxy_type_text' LANGUAGE C STRICT STABLE PARALLEL SAFE;
CREATE FUNCTION vorlaxen_domain(inet) RETURNS text
    AS 'MODULE_PATHNAME', 'vorlaxen_pg_domain' LANGUAGE C STRICT STABLE PARALLEL SAFE;
CREATE FUNCTION vorlaxen_domain(text) RETURNS text
    AS 'MODULE_PATHNAME', 'vorlaxen_pg_domain_text' LANGUAGE C STRICT STABLE PARALLEL SAFE;
CREATE FUNCTION vorlaxen_usage_type(inet) RETURNS text
    AS 'MODULE_PATHNAME', 'vorlaxen_pg_usage_type' LANGUAGE C STRICT STABLE PARALLEL SAFE;
CREATE FUNCTION vorlaxen_usage_type(text) RETURNS text
    AS 'MODULE_PATHNAME', 'vorlaxen_pg_usage_type_text' LANGUAGE C STRICT STABLE PARALLEL SAFE;
CREATE FUNCTION vorlaxen_asn(inet) RETURNS text
    AS 'MODULE_PATHNAME', 'vorlaxen_pg_asn' LANGUAGE C STRICT STABLE PARALLEL SAFE;
CREATE FUNCTION vorlaxen_asn(text) RETURNS text
    AS 'MODULE_PATHNAME', 'vorlaxen_pg_asn_text' LANGUAGE C STRICT STABLE PARALLEL SAFE;
CREATE FUNCTION vorlaxen_as(inet) RETURNS text
    AS 'MODULE_PATHNAME', 'vorlaxen_pg_as' LANGUAGE C STRICT STABLE PARALLEL SAFE;
CREATE FUNCTION vorlaxen_as(text) RETURNS text
    AS 'MODULE_PATHNAME', 'vorlaxen_pg_as_text' LANGUAGE C STRICT STABLE PARALLEL SAFE;
CREATE FUNCTION vorlaxen_last_seen(inet) RETURNS text
    AS 'MODULE_PATHNAME', 'vorlaxen_pg_last_seen' LANGUAGE C STRICT STABLE PARALLEL SAFE;
CREATE FUNCTION vorlaxen_last_seen(text) RETURNS text
    AS 'MODULE_PATHNAME', 'vorlaxen_pg_last_seen_text' LANGUAGE C STRICT STABLE PARALLEL SAFE;
CREATE FUNCTION vorlaxen_threat(inet) RETURNS text
    AS 'MODULE_PATHNAME', 'vorlaxen_pg_threat' LANGUAGE C STRICT STABLE PARALLEL SAFE;
CREATE FUNCTION vorlaxen_threat(text) RETURNS text
    AS 'MODULE_PATHNAME', 'vorlaxen_pg_threat_text' LANGUAGE C STRICT STABLE PARALLEL SAFE;

-- Every range of a family (4 or 6) in order, with its fields.
CREATE FUNCTION vorlaxen_ranges(family integer DEFAULT 4)
    RETURNS TABLE (first inet, last inet, country_short text, country_long text, region text,
                   city text, isp text, proxy_type text, domain text, usage_type text, asn text,
                   "as" text, last_seen text, threat text, is_proxy integer)
    AS 'MODULE_PATHNAME', 'vorlaxen_pg_ranges' LANGUAGE C STRICT STABLE PARALLEL SAFE ROWS 100000;

-- What the database in use is: the header's values and those of what lookups
-- read (in shared memory the area's copy), whether some row names a proxy
-- type (proxy_data), and the file as it was opened.
CREATE FUNCTION vorlaxen_metadata(
    OUT path text, OUT type integer, OUT columns integer, OUT date date,
    OUT ipv4_rows bigint, OUT ipv6_rows bigint, OUT ipv4_indexed boolean, OUT ipv6_indexed boolean,
    OUT file_size bigint, OUT mode text, OUT proxy_data boolean, OUT header_sound boolean, OUT header_problem text,
    OUT area text, OUT shared_refused text,
    OUT opened_device bigint, OUT opened_inode bigint, OUT opened_size bigint,
    OUT opened_modified timestamptz)
    AS 'MODULE_PATHNAME', 'vorlaxen_pg_metadata' LANGUAGE C STRICT STABLE PARALLEL SAFE;
