-- Step 1, last: what the database holds that the program's own rules do not cover, told in
-- the report, and mended where it would undo the sale guard or the audit trail. Included by
-- step1_baseline.sql.

DO $$
DECLARE
    OURS CONSTANT text[] := '{ticket_office,ticket_cashier,ticket_admin}';
    holder record;
    plain integer;
    other_triggers text;
    trusted text;
    loose_columns text[];
    own_settings text;
BEGIN
    -- Roles with rights of their own on the tables: the guard and the audit hold for them as
    -- for everybody, but emptying a table (TRUNCATE), adding triggers, or writing audit_log
    -- would pass both by, so those rights go.
    FOR holder IN
        WITH granted AS (
            SELECT a.grantee, a.privilege_type AS privilege, c.relname::text AS what, c.relowner
            FROM pg_class c, aclexplode(c.relacl) a
            WHERE c.oid = ANY (SELECT format('quillon_dz.%I', tbl)::regclass FROM theatre_contract)
            UNION ALL
            SELECT a.grantee, a.privilege_type, format('%s.%s', c.relname, att.attname), c.relowner
            FROM pg_class c JOIN pg_attribute att ON att.attrelid = c.oid, aclexplode(att.attacl) a
            WHERE c.oid = ANY (SELECT format('quillon_dz.%I', tbl)::regclass FROM theatre_contract)
        ), per_object AS (
            SELECT grantee, what, string_agg(privilege, ', ' ORDER BY privilege) AS privileges
            FROM granted
            WHERE grantee <> relowner AND (grantee = 0 OR NOT grantee::regrole::text = ANY (OURS))
            GROUP BY grantee, what
        ), per_set AS (
            SELECT grantee, format('%s on %s', privileges, string_agg(what, ', ' ORDER BY what)) AS rights
            FROM per_object GROUP BY grantee, privileges
        )
        SELECT CASE WHEN grantee = 0 THEN 'PUBLIC' ELSE quote_ident(grantee::regrole::text) END AS name, grantee AS oid,
               string_agg(rights, '; ' ORDER BY rights) AS rights
        FROM per_set GROUP BY grantee ORDER BY 1
    LOOP
        RAISE NOTICE 'the role % holds rights of its own: %. Its TRUNCATE and TRIGGER rights and its writes to audit_log are withdrawn; move its login into a group (see the guide)',
            holder.name, holder.rights;
        EXECUTE (SELECT string_agg(format('REVOKE TRUNCATE, TRIGGER ON quillon_dz.%I FROM %s', tbl, holder.name), '; ')
                 FROM (SELECT DISTINCT tbl FROM theatre_contract) t);
        EXECUTE format('REVOKE INSERT, UPDATE, DELETE ON quillon_dz.audit_log FROM %s', holder.name);
        IF holder.oid <> 0 AND NOT has_schema_privilege(holder.oid, 'quillon_dz', 'USAGE') THEN
            EXECUTE format('GRANT USAGE ON SCHEMA quillon_dz TO %s', holder.name);
        END IF;
    END LOOP;

    -- Columns of the theatre's own audit log that our trail leaves empty.
    SELECT array_agg(attname ORDER BY attnum) INTO loose_columns FROM pg_attribute
    WHERE attrelid = 'quillon_dz.audit_log'::regclass AND attnum > 0 AND NOT attisdropped AND attnotnull
      AND NOT atthasdef AND attidentity = '' AND attname NOT IN (SELECT col FROM theatre_contract WHERE tbl = 'audit_log');
    IF loose_columns IS NOT NULL THEN
        EXECUTE (SELECT string_agg(format('ALTER TABLE quillon_dz.audit_log ALTER COLUMN %I DROP NOT NULL', c), '; ')
                 FROM unnest(loose_columns) c);
        RAISE NOTICE 'audit_log: % may now be empty, as the program''s audit trail does not fill them',
            array_to_string(loose_columns, ', ');
    END IF;

    SELECT string_agg(format('%I on %I', t.tgname, c.relname), ', ' ORDER BY c.relname, t.tgname) INTO other_triggers
    FROM pg_trigger t JOIN pg_class c ON c.oid = t.tgrelid JOIN pg_proc p ON p.oid = t.tgfoid
    WHERE NOT t.tgisinternal AND c.oid = ANY (SELECT format('quillon_dz.%I', tbl)::regclass FROM theatre_contract)
      AND p.pronamespace <> 'quillon_dz'::regnamespace;
    IF other_triggers IS NOT NULL THEN
        RAISE NOTICE 'kept the triggers of the theatre''s own: %', other_triggers;
    END IF;

    -- The sale guard trusts the schema's owner and its members, to load and mend data.
    SELECT string_agg(quote_ident(rolname), ', ' ORDER BY rolname) INTO trusted FROM pg_roles
    WHERE rolcanlogin AND NOT rolsuper
      AND pg_has_role(oid, (SELECT nspowner FROM pg_namespace WHERE nspname = 'quillon_dz'), 'MEMBER');
    IF trusted IS NOT NULL THEN
        RAISE NOTICE 'the logins % own the schema or are members of its owner: the sale guard does not hold them; the office''s logins belong in the groups instead', trusted;
    END IF;

    -- Logins whose sessions start with settings of their own.
    SELECT string_agg(format('%s (%s%s)', quote_ident(r.rolname),
                             (SELECT string_agg(DISTINCT split_part(e, '=', 1), ', ') FROM unnest(s.setconfig) e),
                             CASE WHEN s.setdatabase = 0 THEN '' ELSE ' in this database' END),
                      ', ' ORDER BY r.rolname, s.setdatabase)
    INTO own_settings
    FROM pg_db_role_setting s JOIN pg_roles r ON r.oid = s.setrole
    WHERE r.rolcanlogin AND s.setdatabase IN (0, (SELECT oid FROM pg_database WHERE datname = current_database()));
    IF own_settings IS NOT NULL THEN
        RAISE NOTICE 'the logins % carry settings of their own (ALTER ROLE … SET), which every session of theirs starts with. The server''s times and a sale''s commit do not follow them, but PostgreSQL lets every login set its own settings and password again at any time, and nothing can stop it: give each person a login of their own, and clear a login''s settings with ALTER ROLE … RESET ALL (and ALTER ROLE … IN DATABASE … RESET ALL)',
            own_settings;
    END IF;

    SELECT count(*) INTO plain FROM quillon_dz.users WHERE password_hash NOT LIKE '$argon2id$%';
    IF plain > 0 THEN
        RAISE NOTICE '% accounts keep a password that is not an argon2id hash: run theatre --rehash-passwords as the guide says', plain;
    END IF;
END
$$;
