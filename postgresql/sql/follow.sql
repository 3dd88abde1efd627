-- A file replaced while sessions have it open: each session goes on with
-- the file it holds until its interval has passed, then opens the new one;
-- a file that cannot be used leaves each on the one in use. In each mode.
\pset null '(null)'
SELECT dblink_connect_u('other', format('host=%s port=%s dbname=%s user=%s',
    current_setting('unix_socket_directories'), current_setting('port'), current_database(), current_user));
CREATE FUNCTION t.both() RETURNS TABLE (here text, there text) LANGUAGE sql AS $$
    SELECT vorlaxen_country_short('1.2.3.4'::inet),
           (SELECT o FROM dblink('other', 'SELECT vorlaxen_country_short(''1.2.3.4''::inet)') AS d(o text))
$$;
CREATE FUNCTION t.areas() RETURNS bigint LANGUAGE sql AS $$
    SELECT count(*) FROM pg_ls_dir('/dev/shm') f WHERE f LIKE 'Vorlaxen\_%'
$$;
\getenv abs_srcdir PG_ABS_SRCDIR
\set steps :abs_srcdir '/sql/follow_steps.inc'
\set mode file
\i :steps
\set mode cache
\i :steps
\set mode shared
\i :steps
SELECT dblink_disconnect('other');

-- The settings set again to the values in force (as a pooler's RESET ALL
-- does) keep the file held; another value opens what the path names now.
SET vorlaxen.follow_interval = '1h';
SELECT t.replace('main.bin', 'current.bin');
SELECT set_config('vorlaxen.mode', 'file', false) AS mode,
       set_config('vorlaxen.database', t.file('current.bin'), false) IS NOT NULL AS set;
SELECT vorlaxen_country_short('1.2.3.4'::inet);
SELECT t.replace('damaged/type-200.bin', 'current.bin');
SET vorlaxen.mode = file;
SELECT set_config('vorlaxen.database', t.file('current.bin'), false) IS NOT NULL AS set;
SELECT vorlaxen_country_short('1.2.3.4'::inet);
SET vorlaxen.mode = cache;
SELECT t.attempt('SELECT vorlaxen_country_short(''1.2.3.4''::inet)');
RESET vorlaxen.mode;
RESET vorlaxen.database;
RESET vorlaxen.follow_interval;
