-- Only a superuser (or the configuration file) sets the path and the mode.
CREATE ROLE vorlaxen_reader LOGIN;
SELECT vorlaxen_country_short('1.2.3.4'::inet);
SET ROLE vorlaxen_reader;
SET vorlaxen.database = '/etc/passwd';
SET vorlaxen.mode = cache;
SELECT set_config('vorlaxen.database', '/etc/passwd', false);
-- The interval of the path's checks is the session's own.
SET vorlaxen.follow_interval = '2min';
SHOW vorlaxen.follow_interval;
-- An ordinary role looks up from the file the configuration names.
SELECT vorlaxen_country_short('1.2.3.4'::inet),
       replace(path, current_setting('vorlaxen_test.fixtures'), '<fixtures>') AS path FROM vorlaxen_metadata();
RESET ROLE;
ALTER ROLE vorlaxen_reader SET vorlaxen.database = '/etc/passwd';
ALTER ROLE vorlaxen_reader RESET vorlaxen.database;
SET SESSION AUTHORIZATION vorlaxen_reader;
ALTER ROLE vorlaxen_reader SET vorlaxen.mode = shared;
RESET SESSION AUTHORIZATION;

-- A fresh session of the ordinary role that sets the path before the module
-- is loaded: the module refuses the value when it loads.
SELECT dblink_connect_u('reader', format('host=%s port=%s dbname=%s user=vorlaxen_reader',
    current_setting('unix_socket_directories'), current_setting('port'), current_database()));
SELECT dblink_exec('reader', 'SET vorlaxen.database = ''/etc/passwd''');
SELECT dblink_exec('reader', 'SET vorlaxen.mode = ''shared''');
SELECT replace(path, current_setting('vorlaxen_test.fixtures'), '<fixtures>'), mode
  FROM dblink('reader', 'SELECT path, mode FROM vorlaxen_metadata()') AS m(path text, mode text);
SELECT * FROM dblink('reader', 'SELECT current_setting(''vorlaxen.database'') = current_setting(''vorlaxen.database'', true)') AS s(ok boolean);
SELECT dblink_disconnect('reader');

-- A superuser's setting serves the session until reset.
SELECT t.use('other.bin');
SELECT vorlaxen_country_short('1.2.3.4'::inet);
RESET vorlaxen.database;
SELECT vorlaxen_country_short('1.2.3.4'::inet);
-- A setting rolled back with its transaction.
BEGIN;
SELECT t.use('other.bin');
SELECT vorlaxen_country_short('1.2.3.4'::inet);
ROLLBACK;
SELECT vorlaxen_country_short('1.2.3.4'::inet);
DROP ROLE vorlaxen_reader;
