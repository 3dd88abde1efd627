-- A parallel scan with four workers answers as one backend does.
CREATE TABLE many AS
  SELECT CASE WHEN i % 3 = 0
              THEN ('2001:db8::' || to_hex(i % 65536))::inet
              ELSE ('1.2.' || (i % 7) || '.' || (i % 256))::inet END AS a
    FROM generate_series(1, 60000) i;
ANALYZE many;
ALTER TABLE many SET (parallel_workers = 4);
SET parallel_setup_cost = 0;
SET parallel_tuple_cost = 0;
SET min_parallel_table_scan_size = 0;
SET max_parallel_workers_per_gather = 4;
\getenv abs_srcdir PG_ABS_SRCDIR
\set steps :abs_srcdir '/sql/parallel_steps.inc'
\set mode shared
\i :steps
\set mode cache
\i :steps
\set mode file
\i :steps
