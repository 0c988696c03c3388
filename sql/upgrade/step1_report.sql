-- Step 1, last: what the database holds that the program's own rules do not cover, told in
-- the report, and mended where it would undo the sale guard or the audit trail. Included by
-- step1_baseline.sql.

DO $$
DECLARE
    OURS CONSTANT text[] := '{ticket_office,ticket_cashier,ticket_admin}';
    holder record;
    withdrawn text;
    definer record;
    plain integer;
    other_triggers text;
    trusted text;
    loose_columns text[];
    own_settings text;
BEGIN
    -- PUBLIC is every login, each group's included: nothing of the program's schema is its
    -- but the server's time, which every login's inserts take as a default.
    SELECT string_agg(rights, '; ' ORDER BY rights) INTO withdrawn FROM (
        SELECT format('%s on %s', privileges, string_agg(what, ', ' ORDER BY what)) AS rights FROM (
            SELECT what, string_agg(privilege, ', ' ORDER BY privilege) AS privileges FROM (
                SELECT a.privilege_type AS privilege, c.relname::text AS what
                FROM pg_class c, aclexplode(c.relacl) a
                WHERE c.relnamespace = 'quillon_dz'::regnamespace AND a.grantee = 0
                UNION
                SELECT a.privilege_type, format('%s.%s', c.relname, att.attname)
                FROM pg_class c JOIN pg_attribute att ON att.attrelid = c.oid, aclexplode(att.attacl) a
                WHERE c.relnamespace = 'quillon_dz'::regnamespace AND a.grantee = 0
                UNION
                SELECT a.privilege_type, format('%s(%s)', p.proname, pg_get_function_identity_arguments(p.oid))
                FROM pg_proc p, aclexplode(coalesce(p.proacl, acldefault('f', p.proowner))) a
                WHERE p.pronamespace = 'quillon_dz'::regnamespace AND a.grantee = 0
                  AND p.oid NOT IN ('quillon_dz.local_now()'::regprocedure, 'quillon_dz.server_setting(text)'::regprocedure)
            ) granted GROUP BY what
        ) per_object GROUP BY privileges
    ) per_set;
    IF withdrawn IS NOT NULL THEN
        REVOKE ALL ON ALL TABLES IN SCHEMA quillon_dz FROM PUBLIC;
        REVOKE ALL ON ALL SEQUENCES IN SCHEMA quillon_dz FROM PUBLIC;
        REVOKE ALL ON ALL ROUTINES IN SCHEMA quillon_dz FROM PUBLIC;
        GRANT EXECUTE ON FUNCTION quillon_dz.local_now(), quillon_dz.server_setting(text) TO PUBLIC;
        RAISE NOTICE 'PUBLIC held rights on the program''s tables, sequences and functions, now withdrawn: %', withdrawn;
    END IF;

    -- Creating objects in the schema would let a login put its own before the names that
    -- other sessions use unqualified.
    FOR holder IN
        SELECT a.grantee::regrole::text AS name, n.nspowner
        FROM pg_namespace n, aclexplode(n.nspacl) a
        WHERE n.nspname = 'quillon_dz' AND a.privilege_type = 'CREATE' AND a.grantee NOT IN (0, n.nspowner)
        ORDER BY 1
    LOOP
        EXECUTE format('REVOKE CREATE ON SCHEMA quillon_dz FROM %s', holder.name);
        RAISE NOTICE 'withdrew CREATE on the schema quillon_dz from %: only its owner, %, makes objects there',
            holder.name, holder.nspowner::regrole;
    END LOOP;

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
            WHERE grantee NOT IN (0, relowner) AND NOT grantee::regrole::text = ANY (OURS)
            GROUP BY grantee, what
        ), per_set AS (
            SELECT grantee, format('%s on %s', privileges, string_agg(what, ', ' ORDER BY what)) AS rights
            FROM per_object GROUP BY grantee, privileges
        )
        SELECT grantee::regrole::text AS name, grantee AS oid,
               string_agg(rights, '; ' ORDER BY rights) AS rights
        FROM per_set GROUP BY grantee ORDER BY 1
    LOOP
        RAISE NOTICE 'the role % holds rights of its own: %. Its TRUNCATE and TRIGGER rights and its writes to audit_log are withdrawn; move its login into a group (see the guide)',
            holder.name, holder.rights;
        EXECUTE (SELECT string_agg(format('REVOKE TRUNCATE, TRIGGER ON quillon_dz.%I FROM %s', tbl, holder.name), '; ')
                 FROM (SELECT DISTINCT tbl FROM theatre_contract) t);
        EXECUTE format('REVOKE INSERT, UPDATE, DELETE ON quillon_dz.audit_log FROM %s', holder.name);
        IF NOT has_schema_privilege(holder.oid, 'quillon_dz', 'USAGE') THEN
            EXECUTE format('GRANT USAGE ON SCHEMA quillon_dz TO %s', holder.name);
        END IF;
    END LOOP;

    -- A login's own USAGE or UPDATE on a sequence takes or sets the keys of new rows.
    FOR holder IN
        WITH per_object AS (
            SELECT a.grantee, c.relname, string_agg(a.privilege_type, ', ' ORDER BY a.privilege_type) AS privileges
            FROM pg_class c, aclexplode(c.relacl) a
            WHERE c.relnamespace = 'quillon_dz'::regnamespace AND c.relkind = 'S'
              AND a.grantee NOT IN (0, c.relowner) AND NOT a.grantee::regrole::text = ANY (OURS)
            GROUP BY a.grantee, c.relname
        ), per_set AS (
            SELECT grantee, format('%s on %s', privileges, string_agg(relname, ', ' ORDER BY relname)) AS rights
            FROM per_object GROUP BY grantee, privileges
        )
        SELECT grantee::regrole::text AS name, string_agg(rights, '; ' ORDER BY rights) AS rights
        FROM per_set GROUP BY grantee ORDER BY 1
    LOOP
        RAISE NOTICE 'the role % holds rights of its own on the program''s sequences: %; move its login into a group (see the guide)',
            holder.name, holder.rights;
    END LOOP;

    -- The theatre's own functions that run with their owner's rights. One whose search_path
    -- is the caller's runs whatever the caller's schemas put first; those that served only
    -- the audit triggers that were replaced are nobody's to attach to a table of their own.
    FOR definer IN
        SELECT p.oid, format('%I.%I(%s)', n.nspname, p.proname, pg_get_function_identity_arguments(p.oid)) AS name,
               p.proowner::regrole AS owner,
               EXISTS (SELECT FROM unnest(p.proconfig) c WHERE c LIKE 'search_path=%') AS path_fixed,
               (SELECT string_agg(CASE a.grantee WHEN 0 THEN 'PUBLIC' ELSE a.grantee::regrole::text END,
                                  ', ' ORDER BY a.grantee <> 0, a.grantee::regrole::text)
                FROM aclexplode(coalesce(p.proacl, acldefault('f', p.proowner))) a
                WHERE a.privilege_type = 'EXECUTE' AND a.grantee <> p.proowner) AS executors,
               p.oid = ANY (current_setting('theatre.replaced_functions')::oid[])
                   AND NOT EXISTS (SELECT FROM pg_trigger t WHERE t.tgfoid = p.oid) AS only_replaced
        FROM pg_proc p JOIN pg_namespace n ON n.oid = p.pronamespace
        WHERE p.oid IN (SELECT oid FROM theatre_definers)
          AND n.nspname NOT IN ('pg_catalog', 'information_schema')
          AND NOT (n.nspname = 'quillon_dz' AND p.proname IN ('write_audit_log', 'trusted_session', 'guard_ticket_status',
                                                              'guard_sale', 'check_sales_at_commit'))
          AND NOT (n.nspname = 'pgbouncer' AND p.proname = 'lookup')
          AND NOT EXISTS (SELECT FROM pg_depend d WHERE d.classid = 'pg_proc'::regclass AND d.objid = p.oid AND d.deptype = 'e')
        ORDER BY 2
    LOOP
        RAISE NOTICE 'the theatre''s SECURITY DEFINER function % runs as % with %, and % may execute it: %',
            definer.name, definer.owner,
            CASE WHEN definer.path_fixed THEN 'a fixed search_path' ELSE 'the caller''s search_path (not fixed)' END,
            coalesce(definer.executors, 'nobody but its owner'),
            CASE WHEN definer.only_replaced AND definer.executors ~ '^PUBLIC'
                 THEN 'withdrawn from PUBLIC, as it served only the audit triggers replaced' ELSE 'kept' END;
        IF definer.only_replaced THEN
            EXECUTE format('REVOKE EXECUTE ON FUNCTION %s FROM PUBLIC', definer.oid::regprocedure);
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
        RAISE NOTICE 'the logins % carry settings of their own (ALTER ROLE … SET), which each of their sessions starts with. The server''s times, a sale''s commit and the program''s transactions (read-write, read committed) do not follow them; but PostgreSQL lets every login change its own settings and its password at any time, and nothing can stop it, so a login shared by several workstations can be changed for all of them by any one: give each person a login of their own, and clear a login''s settings with ALTER ROLE … RESET ALL (and ALTER ROLE … IN DATABASE … RESET ALL)',
            own_settings;
    ELSE
        PERFORM pg_temp.theatre_tell('no login carries settings of its own (ALTER ROLE … SET); PostgreSQL lets every login change its own settings and its password at any time, and nothing can stop it: check.sql names the logins that do');
    END IF;

    SELECT count(*) INTO plain FROM quillon_dz.users WHERE password_hash NOT LIKE '$argon2id$%';
    IF plain > 0 THEN
        RAISE NOTICE '% accounts keep a password that is not an argon2id hash: run theatre --rehash-passwords as the guide says', plain;
    END IF;
END
$$;
