-- The schema's owner archives and restores (it alone may pause the live tables' triggers),
-- so the archive is its own, whoever runs the upgrade. Included by step2_archive.sql, and
-- by upgrade.sql for an archive that release 1.1.0 gave to whoever ran it.
DO $$
DECLARE
    owner CONSTANT regrole := (SELECT nspowner FROM pg_namespace WHERE nspname = 'quillon_dz');
    others text;
BEGIN
    SELECT string_agg(DISTINCT owned_by::regrole::text, ', ') INTO others FROM (
        SELECT nspowner FROM pg_namespace WHERE nspname = 'quillon_dz_archive'
        UNION ALL SELECT relowner FROM pg_class WHERE relnamespace = 'quillon_dz_archive'::regnamespace AND relkind = 'r'
    ) o (owned_by)
    WHERE owned_by <> owner;
    IF others IS NULL THEN
        RETURN;
    END IF;
    EXECUTE format('ALTER SCHEMA quillon_dz_archive OWNER TO %s', owner);
    EXECUTE format('ALTER TABLE quillon_dz_archive.tickets OWNER TO %s', owner);
    EXECUTE format('ALTER TABLE quillon_dz_archive.sales OWNER TO %s', owner);
    RAISE NOTICE 'the archive quillon_dz_archive now belongs to %, the owner of quillon_dz (was %)', owner, others;
END
$$;
