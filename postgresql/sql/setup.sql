-- Helpers for the other tests: fixture paths from the instance's settings,
-- a call's outcome as one line, and a file replaced as a site replaces one.
CREATE SCHEMA t;

CREATE FUNCTION t.fixture(name text) RETURNS text LANGUAGE sql STABLE
    AS $$ SELECT current_setting('vorlaxen_test.fixtures') || '/' || name $$;
CREATE FUNCTION t.file(name text) RETURNS text LANGUAGE sql STABLE
    AS $$ SELECT current_setting('vorlaxen_test.files') || '/' || name $$;

-- Sets the database for this session (as a superuser), no mode change.
CREATE FUNCTION t.use(name text) RETURNS text LANGUAGE sql
    AS $$ SELECT CASE WHEN set_config('vorlaxen.database', t.fixture(name), false) <> '' THEN name END $$;

-- Runs a query; gives its first column as text, or the error's SQLSTATE and
-- message with the folders' paths written as <fixtures> and <files>, and a
-- shared area's name (after the server's user) as <area>.
CREATE FUNCTION t.attempt(query text) RETURNS text LANGUAGE plpgsql AS $$
DECLARE
    answer text;
    state text;
    message text;
BEGIN
    EXECUTE query INTO answer;
    RETURN coalesce(answer, 'NULL');
EXCEPTION WHEN OTHERS THEN
    GET STACKED DIAGNOSTICS state = RETURNED_SQLSTATE, message = MESSAGE_TEXT;
    RETURN 'ERROR ' || state || ': '
        || regexp_replace(replace(replace(message, current_setting('vorlaxen_test.fixtures'), '<fixtures>'),
                                  current_setting('vorlaxen_test.files'), '<files>'),
                          '/Vorlaxen_[0-9]+_[0-9a-f_]+', '<area>');
END $$;

-- Puts a copy of a fixture at a path in the files' folder: written beside
-- it, then renamed over it, as an updater does.
CREATE FUNCTION t.replace(fixture text, name text) RETURNS void LANGUAGE plpgsql AS $$
BEGIN
    EXECUTE format('COPY (SELECT) TO PROGRAM %L',
        format('cp %s %s.new && mv %s.new %s', t.fixture(fixture), t.file(name), t.file(name), t.file(name)));
END $$;
