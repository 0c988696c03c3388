-- Step 1, the server's own settings, which no login can choose: the theatre's time zone for
-- the times the server records, and how a sale's commit is kept. Included by
-- step1_baseline.sql before the tables, whose defaults use them.

-- The value of a setting as the server itself gives it: this database's ALTER DATABASE … SET,
-- else ALTER ROLE ALL … SET, else its configuration (postgresql.conf, ALTER SYSTEM), as the
-- server ranks them; never what a login set for itself (ALTER ROLE … SET), at its start
-- (options, PGTZ) or in its session (SET). The session's value serves when the server says
-- that none of those set it; otherwise the value is read where only a superuser or the
-- database's owner writes it. Neither reset_val (which holds the login's own defaults) nor
-- a value recorded here (which a later change of the configuration would leave behind)
-- would do. pg_file_settings is readable by superusers only, so this runs with its owner's
-- rights: the superuser who runs the upgrade. It tells only the settings below, as the
-- configuration may hold secrets.
CREATE OR REPLACE FUNCTION server_setting(setting_name text) RETURNS text
LANGUAGE plpgsql STABLE SECURITY DEFINER SET search_path = pg_catalog, pg_temp
AS $$
DECLARE
    chosen text;
BEGIN
    IF lower(setting_name) NOT IN ('timezone', 'synchronous_commit') THEN
        RAISE EXCEPTION 'server_setting tells only TimeZone and synchronous_commit, not %', setting_name;
    END IF;
    SELECT setting INTO chosen FROM pg_settings
    WHERE lower(name) = lower(setting_name)
      AND source IN ('default', 'configuration file', 'command line', 'environment variable', 'global', 'database');
    IF FOUND THEN
        RETURN chosen;
    END IF;
    SELECT substr(entry, strpos(entry, '=') + 1) INTO chosen
    FROM pg_db_role_setting s, unnest(s.setconfig) entry
    WHERE s.setrole = 0 AND s.setdatabase IN (0, (SELECT oid FROM pg_database WHERE datname = current_database()))
      AND lower(split_part(entry, '=', 1)) = lower(setting_name)
    ORDER BY s.setdatabase DESC LIMIT 1;
    IF NOT FOUND THEN
        SELECT setting INTO chosen FROM pg_file_settings
        WHERE lower(name) = lower(setting_name) AND applied ORDER BY seqno DESC LIMIT 1;
    END IF;
    IF chosen IS NULL THEN
        SELECT boot_val INTO chosen FROM pg_settings WHERE lower(name) = lower(setting_name);
    END IF;
    -- synchronous_commit in the server's own spelling, as current_setting gives it.
    IF lower(setting_name) = 'synchronous_commit' THEN
        chosen := CASE WHEN lower(chosen) IN ('local', 'remote_write', 'remote_apply', 'on', 'off') THEN lower(chosen)
                       WHEN lower(chosen) ~ '^(t|tr|tru|true|y|ye|yes|1)$' THEN 'on'
                       ELSE 'off' END;
    END IF;
    RETURN chosen;
END
$$;

-- The server's clock in the theatre's time zone: the time that a column without a zone
-- (sale_datetime, created_at) records. Both are every login's to call (PUBLIC keeps its
-- EXECUTE), as every login's inserts take this as a default.
CREATE OR REPLACE FUNCTION local_now() RETURNS timestamp
LANGUAGE sql STABLE SET search_path = pg_catalog, pg_temp
AS $$
    SELECT now() AT TIME ZONE quillon_dz.server_setting('TimeZone')
$$;
