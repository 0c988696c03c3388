-- The database's health check, to run at any time, as the schema's owner or a superuser:
--   psql -v ON_ERROR_STOP=1 -d dbwork -f /usr/share/theatre/check.sql
-- It prints one line for each thing that is wrong, with how to mend it, and nothing at all
-- when all is well. Exit status: 0 when nothing is wrong, 3 when something is (psql then
-- also says how many on its error output), as for any other error. What the role running
-- it may not read is not a failure: a line on the error output says what was left out and
-- how to check it. It changes nothing: everything runs in one read-only transaction.
-- psql -v archive_late_after='10 minutes': how long past archive_timeout archiving may lag
-- before it is called late (default 2 minutes); -v replay_lag_bound='5 minutes': how far a
-- standby's replay may lag (default 1 minute).
-- What it looks at: the schema step; the group roles and the rights and settings of every
-- role on the program's objects; rules held for new rows only and the rows that break them;
-- the stored passwords and the accounts that cannot sign in; TLS; pg_hba.conf lines that
-- let the schema's owner or a superuser in from the network; WAL archiving; and the standbys
-- that synchronous_standby_names or a replication slot expects.

-- Nothing of psql's own on the output, whatever the runner's ~/.psqlrc turned on.
\set QUIET on
\set ON_ERROR_STOP on
\set ECHO none
\set VERBOSITY terse
\set SHOW_CONTEXT never
\timing off
\pset pager off
\pset expanded off
\pset format unaligned
\pset tuples_only on
\pset recordsep '\n'

\ir upgrade/last_step.sql
\set problems 0
\if :{?archive_late_after}
\else
    \set archive_late_after '2 minutes'
\endif
\if :{?replay_lag_bound}
\else
    \set replay_lag_bound '1 minute'
\endif

BEGIN TRANSACTION ISOLATION LEVEL REPEATABLE READ READ ONLY;
SET LOCAL client_min_messages = warning;
SET LOCAL search_path = pg_catalog, pg_temp;
-- Rows named in a line: at most this many keys, then how many more.
\set shown_keys 20

-- The schema step.
SELECT to_regclass('quillon_dz.schema_steps') IS NOT NULL AS has_steps \gset
\if :has_steps
    -- The table is the superuser's who ran upgrade.sql, which the schema's owner may not be.
    SELECT has_table_privilege('quillon_dz.schema_steps', 'SELECT') AS reads_steps \gset
    \if :reads_steps
        SELECT coalesce(max(step), 0) AS held_step FROM quillon_dz.schema_steps \gset
    \else
        \warn 'not checked: the schema step (quillon_dz.schema_steps is not for this role to read); a superuser checks it with the same command'
        \set held_step :script_step
    \endif
\else
    \set held_step 0
\endif
SELECT CASE
    WHEN :held_step = 0 THEN
        'the database holds no schema of the theatre (no step in quillon_dz.schema_steps): make it, as a superuser: psql -v ON_ERROR_STOP=1 -d '
        || current_database() || ' -f /usr/share/theatre/upgrade.sql'
    WHEN :held_step < :script_step THEN
        format('the database holds schema step %s, older than these scripts'' step %s: bring it up, as a superuser: psql -v ON_ERROR_STOP=1 -d %s -f /usr/share/theatre/upgrade.sql',
               :held_step, :script_step, current_database())
    ELSE
        format('the database holds schema step %s, newer than these scripts know (%s): install the theatre-server package of the release that made it and run its check.sql',
               :held_step, :script_step)
    END
WHERE :held_step <> :script_step;
SELECT :problems + :ROW_COUNT AS problems \gset
SELECT :held_step >= 1 AS has_schema \gset

\if :has_schema
-- Roles, rights, rules and accounts: what lives in the database itself.
WITH
program_schemas AS (
    SELECT oid, nspname, nspowner FROM pg_namespace WHERE nspname IN ('quillon_dz', 'quillon_dz_archive')
),
owner AS (
    SELECT nspowner AS oid FROM pg_namespace WHERE nspname = 'quillon_dz'
),
group_names (name, n) AS (
    VALUES ('ticket_office', 1), ('ticket_cashier', 2), ('ticket_admin', 3)
),
groups AS (
    SELECT g.name, g.n, r.oid, r.rolsuper, r.rolcreaterole, r.rolcreatedb, r.rolreplication, r.rolbypassrls, r.rolcanlogin
    FROM group_names g LEFT JOIN pg_roles r ON r.rolname = g.name
),
-- The tables the program reads and writes.
program_tables (name) AS (
    VALUES ('tickets'), ('shows'), ('halls'), ('seats'), ('accounting'), ('users'), ('sales'), ('audit_log')
),
-- Every right granted on the program's schemas and the objects in them, but their owners'.
-- object: how a REVOKE names it; privilege with its column, if the right is on one.
granted AS (
    SELECT a.grantee, a.privilege_type AS privilege, NULL::name AS col, 'schema' AS kind, s.nspname AS tbl,
           format('SCHEMA %I', s.nspname) AS object
    FROM program_schemas s, aclexplode(coalesce((SELECT nspacl FROM pg_namespace WHERE oid = s.oid), acldefault('n', s.nspowner))) a
    WHERE a.grantee <> s.nspowner
    UNION ALL
    SELECT a.grantee, a.privilege_type, NULL, CASE c.relkind WHEN 'S' THEN 'sequence' ELSE 'table' END,
           CASE WHEN s.nspname = 'quillon_dz' THEN c.relname END,
           format('%s %I.%I', CASE c.relkind WHEN 'S' THEN 'SEQUENCE' ELSE 'TABLE' END, s.nspname, c.relname)
    FROM pg_class c JOIN program_schemas s ON s.oid = c.relnamespace,
         aclexplode(coalesce(c.relacl, acldefault(CASE c.relkind WHEN 'S' THEN 's' ELSE 'r' END::"char", c.relowner))) a
    WHERE c.relkind IN ('r', 'p', 'v', 'm', 'f', 'S') AND a.grantee <> c.relowner
    UNION ALL
    SELECT a.grantee, a.privilege_type, att.attname, 'table', CASE WHEN s.nspname = 'quillon_dz' THEN c.relname END,
           format('TABLE %I.%I', s.nspname, c.relname)
    FROM pg_class c JOIN program_schemas s ON s.oid = c.relnamespace
    JOIN pg_attribute att ON att.attrelid = c.oid AND att.attnum > 0 AND NOT att.attisdropped,
         aclexplode(att.attacl) a
    WHERE a.grantee <> c.relowner
    UNION ALL
    SELECT a.grantee, a.privilege_type, NULL, 'function', NULL,
           format('%s %s', CASE p.prokind WHEN 'p' THEN 'PROCEDURE' ELSE 'FUNCTION' END, p.oid::regprocedure)
    FROM pg_proc p JOIN program_schemas s ON s.oid = p.pronamespace,
         aclexplode(coalesce(p.proacl, acldefault('f', p.proowner))) a
    WHERE a.grantee <> p.proowner
),
-- What upgrade.sql gives the groups: reading the program's tables, writing tickets, sales and
-- (office and admin) accounts, but of the accounts only is_active once made, and numbering.
allowed AS (
    SELECT g.* FROM granted g JOIN groups r ON r.oid = g.grantee
    WHERE (g.kind = 'schema' AND g.tbl = 'quillon_dz' AND g.privilege = 'USAGE')
       OR (g.kind = 'sequence' AND g.privilege = 'USAGE' AND g.object LIKE 'SEQUENCE quillon_dz.%')
       OR (g.kind = 'table' AND g.tbl IN (SELECT name FROM program_tables) AND g.privilege = 'SELECT')
       OR (g.kind = 'table' AND g.tbl = 'tickets' AND g.privilege IN ('INSERT', 'UPDATE', 'DELETE'))
       OR (g.kind = 'table' AND g.tbl = 'sales' AND g.privilege = 'INSERT')
       OR (g.kind = 'table' AND g.tbl = 'users' AND r.name IN ('ticket_office', 'ticket_admin')
           AND (g.privilege = 'INSERT' OR (g.privilege = 'UPDATE' AND g.col = 'is_active')))
    UNION ALL
    -- The server's time, which every login's inserts take as a default.
    SELECT * FROM granted
    WHERE grantee = 0 AND kind = 'function' AND privilege = 'EXECUTE'
      AND object IN ('FUNCTION quillon_dz.local_now()', 'FUNCTION quillon_dz.server_setting(text)')
),
-- CREATE on a schema has a line of its own.
extra AS (
    SELECT * FROM granted WHERE NOT (kind = 'schema' AND privilege = 'CREATE')
    EXCEPT ALL
    SELECT * FROM allowed
),
extra_per_object AS (
    SELECT grantee, object,
           string_agg(privilege || CASE WHEN col IS NOT NULL THEN format(' (%I)', col) ELSE '' END, ', ' ORDER BY privilege, col) AS privileges
    FROM extra GROUP BY grantee, object
),
extra_per_role AS (
    SELECT grantee,
           string_agg(format('%s on %s', privileges, object), '; ' ORDER BY object) AS rights,
           string_agg(format('REVOKE %s ON %s FROM %s', privileges, object,
                             CASE WHEN grantee = 0 THEN 'PUBLIC' ELSE quote_ident(grantee::regrole::text) END),
                      '; ' ORDER BY object) AS revokes
    FROM extra_per_object GROUP BY grantee
),
-- Logins in a group, however far down.
group_logins AS (
    WITH RECURSIVE members (oid) AS (
        SELECT m.member FROM pg_auth_members m WHERE m.roleid IN (SELECT oid FROM groups)
        UNION
        SELECT m.member FROM pg_auth_members m JOIN members ON m.roleid = members.oid
    )
    SELECT r.oid, r.rolname FROM pg_roles r WHERE r.oid IN (SELECT oid FROM members) AND r.rolcanlogin
),
-- Rules held for new rows only, with the condition a row breaks them by, and the table's key.
unchecked AS (
    SELECT c.conname, c.conrelid::regclass AS rel,
           coalesce(quote_ident(k.attname), 'ctid') AS key,
           CASE c.contype
               WHEN 'c' THEN format('NOT (%s)', pg_get_expr(c.conbin, c.conrelid))
               ELSE format('%s AND NOT EXISTS (SELECT FROM %s f WHERE %s)',
                           (SELECT string_agg(format('r.%I IS NOT NULL', a.attname), ' AND ')
                            FROM unnest(c.conkey) k(attnum) JOIN pg_attribute a ON a.attrelid = c.conrelid AND a.attnum = k.attnum),
                           c.confrelid::regclass,
                           (SELECT string_agg(format('f.%I = r.%I', fa.attname, a.attname), ' AND ')
                            FROM unnest(c.conkey, c.confkey) k(attnum, fattnum)
                            JOIN pg_attribute a ON a.attrelid = c.conrelid AND a.attnum = k.attnum
                            JOIN pg_attribute fa ON fa.attrelid = c.confrelid AND fa.attnum = k.fattnum))
           END AS breaks
    FROM pg_constraint c JOIN pg_class t ON t.oid = c.conrelid
    LEFT JOIN pg_index i ON i.indrelid = c.conrelid AND i.indisprimary
    LEFT JOIN pg_attribute k ON k.attrelid = c.conrelid AND k.attnum = i.indkey[0]
    WHERE t.relnamespace IN (SELECT oid FROM program_schemas) AND c.contype IN ('c', 'f') AND NOT c.convalidated
      AND has_table_privilege(c.conrelid, 'SELECT') AND (c.confrelid = 0 OR has_table_privilege(c.confrelid, 'SELECT'))
),
-- query_to_xml runs the query that finds the breaking rows without making anything.
broken AS (
    SELECT u.*, (xpath('/row/n/text()', x))[1]::text::bigint AS n, (xpath('/row/keys/text()', x))[1]::text AS keys
    FROM unchecked u,
         query_to_xml(format('SELECT count(*) AS n, array_to_string((array_agg(r.%1$s::text ORDER BY r.%1$s))[1:%4$s], '', '') AS keys FROM %2$s r WHERE %3$s',
                             u.key, u.rel, u.breaks, :shown_keys), false, true, '') x
),
-- Each account's password as sign-in finds it: an argon2id hash within the costs it
-- accepts, a password as typed, or neither.
accounts AS (
    SELECT user_id, role, is_active, email,
           CASE
               WHEN password_hash IS NULL THEN 'none'
               WHEN password_hash !~ '^\$[^$]*\$' THEN 'typed'
               WHEN password_hash !~ '^\$argon2id\$' THEN 'scheme'
               WHEN m IS NULL THEN 'unreadable'
               WHEN m[1]::bigint > 262144 OR m[1]::bigint * m[2]::bigint > 262144 * 3 OR m[3]::bigint > 16 THEN 'costly'
               ELSE 'hash'
           END AS password
    FROM quillon_dz.users,
         LATERAL (SELECT regexp_match(password_hash, '^\$argon2id\$v=19\$m=([0-9]{1,10}),t=([0-9]{1,10}),p=([0-9]{1,10})\$') AS m) AS cost
),
-- The accounts of each reason, as "user_id = 1, 2 and 3 more".
account_faults AS (
    SELECT reason, count(*) AS n,
           'user_id = ' || array_to_string((array_agg(user_id ORDER BY user_id))[1:(:shown_keys)], ', ')
               || CASE WHEN count(*) > :shown_keys THEN format(' and %s more', count(*) - :shown_keys) ELSE '' END AS keys,
           string_agg(DISTINCT quote_literal(role), ', ') AS roles
    FROM (
        SELECT user_id, role, password AS reason FROM accounts WHERE password <> 'hash'
        UNION ALL
        SELECT user_id, role, 'inactive null' FROM accounts WHERE is_active IS NULL
        UNION ALL
        SELECT user_id, role, 'odd role' FROM accounts WHERE role IS NULL OR role NOT IN ('admin', 'cashier', 'buyer')
        UNION ALL
        SELECT user_id, role, 'no email' FROM accounts WHERE email IS NULL
    ) f
    GROUP BY reason
),
lines (section, line) AS (
    SELECT 1, format('the group role %s is missing: make it with upgrade.sql, as a superuser: psql -v ON_ERROR_STOP=1 -d %s -f /usr/share/theatre/upgrade.sql',
                     name, current_database())
    FROM groups WHERE oid IS NULL
    UNION ALL
    SELECT 1, format('the group role %s has the attributes %s, which any login in it may take by SET ROLE: ALTER ROLE %1$s %3$s',
                     name, array_to_string(attributes, ', '), array_to_string(ARRAY(SELECT 'NO' || a FROM unnest(attributes) a), ' '))
    FROM (SELECT name, array_remove(ARRAY[CASE WHEN rolsuper THEN 'SUPERUSER' END, CASE WHEN rolcreaterole THEN 'CREATEROLE' END,
                                          CASE WHEN rolcreatedb THEN 'CREATEDB' END, CASE WHEN rolreplication THEN 'REPLICATION' END,
                                          CASE WHEN rolbypassrls THEN 'BYPASSRLS' END, CASE WHEN rolcanlogin THEN 'LOGIN' END], NULL) AS attributes
          FROM groups WHERE oid IS NOT NULL) a
    WHERE cardinality(attributes) > 0
    UNION ALL
    SELECT 1, format('the group role %s is a member of %s, whose rights pass to every login in it: REVOKE %2$s FROM %1$s',
                     g.name, string_agg(quote_ident(r.rolname), ', ' ORDER BY r.rolname))
    FROM groups g JOIN pg_auth_members m ON m.member = g.oid JOIN pg_roles r ON r.oid = m.roleid
    GROUP BY g.name, g.n
    UNION ALL
    SELECT 1, format('the %s %s has settings of its own%s (%s): ALTER ROLE %2$s%5$s RESET ALL',
                     CASE WHEN r.rolcanlogin THEN 'login' ELSE 'group role' END, quote_ident(r.rolname),
                     CASE WHEN s.setdatabase <> 0 THEN ' in this database' ELSE '' END,
                     array_to_string(s.setconfig, ', '),
                     CASE WHEN s.setdatabase <> 0 THEN format(' IN DATABASE %I', current_database()) ELSE '' END)
    FROM pg_db_role_setting s JOIN pg_roles r ON r.oid = s.setrole
    WHERE s.setdatabase IN (0, (SELECT oid FROM pg_database WHERE datname = current_database()))
      AND (s.setrole IN (SELECT oid FROM groups) OR s.setrole IN (SELECT oid FROM group_logins))
    UNION ALL
    SELECT 2, CASE
        WHEN e.grantee = 0 THEN format('PUBLIC, that is every role, holds rights on the program''s objects: %s: %s', e.rights, e.revokes)
        WHEN e.grantee IN (SELECT oid FROM groups) THEN
            format('the group role %s holds rights that upgrade.sql does not give it: %s: %s', e.grantee::regrole, e.rights, e.revokes)
        ELSE format('the role %1$s holds rights of its own on the program''s objects: %2$s: put its login in a group (GRANT ticket_cashier TO %1$s, or another group), then REVOKE ALL ON ALL TABLES IN SCHEMA quillon_dz, quillon_dz_archive FROM %1$s; REVOKE ALL ON ALL SEQUENCES IN SCHEMA quillon_dz, quillon_dz_archive FROM %1$s; REVOKE ALL ON ALL FUNCTIONS IN SCHEMA quillon_dz, quillon_dz_archive FROM %1$s; REVOKE ALL ON SCHEMA quillon_dz, quillon_dz_archive FROM %1$s',
                    e.grantee::regrole, e.rights)
        END
    FROM extra_per_role e
    UNION ALL
    SELECT 2, format('%s may create objects in the schema %s, which the program''s logins would then use: REVOKE CREATE ON SCHEMA %2$s FROM %s',
                     CASE WHEN grantee = 0 THEN 'PUBLIC, that is every role,' ELSE 'the role ' || grantee::regrole::text END,
                     tbl, CASE WHEN grantee = 0 THEN 'PUBLIC' ELSE grantee::regrole::text END)
    FROM granted WHERE kind = 'schema' AND privilege = 'CREATE'
    UNION ALL
    SELECT 2, format('the login %s is a member of the schema''s owner %s, so the sale guard does not hold it: REVOKE %2$s FROM %1$s, and put it in a group',
                     quote_ident(r.rolname), (SELECT oid FROM owner)::regrole)
    FROM pg_roles r
    WHERE r.rolcanlogin AND NOT r.rolsuper AND r.oid <> (SELECT oid FROM owner)
      AND pg_has_role(r.oid, (SELECT oid FROM owner), 'MEMBER')
    UNION ALL
    SELECT 3, CASE WHEN n > 0 THEN
        format('%s: the rule %I holds for new rows only (NOT VALID), and the rows %s = %s%s break it: mend them, then ALTER TABLE %1$s VALIDATE CONSTRAINT %2$I',
               rel, conname, key, keys, CASE WHEN n > :shown_keys THEN format(' and %s more', n - :shown_keys) ELSE '' END)
        ELSE format('%s: the rule %I holds for new rows only (NOT VALID), though no row breaks it: ALTER TABLE %1$s VALIDATE CONSTRAINT %2$I',
                    rel, conname)
        END
    FROM broken
    UNION ALL
    SELECT 4, CASE reason
        WHEN 'typed' THEN format('accounts keep their password as typed, not as an argon2id hash (%s): run theatre --rehash-passwords as the guide says', keys)
        WHEN 'none' THEN format('accounts cannot sign in, as they have no password (password_hash is null; %s): give each a hash from theatre --hash-password (UPDATE quillon_dz.users SET password_hash = ... WHERE user_id = ...)', keys)
        WHEN 'scheme' THEN format('accounts cannot sign in, as their password_hash is a hash of another kind than argon2id (%s): give each a hash from theatre --hash-password (UPDATE quillon_dz.users SET password_hash = ... WHERE user_id = ...)', keys)
        WHEN 'unreadable' THEN format('accounts cannot sign in, as their argon2id hash does not say its costs in the form v=19$m=...,t=...,p=... (%s): give each a hash from theatre --hash-password (UPDATE quillon_dz.users SET password_hash = ... WHERE user_id = ...)', keys)
        WHEN 'costly' THEN format('accounts cannot sign in, as their argon2id hash asks more than sign-in allows (memory m at most 262144 KiB, m×t at most 786432, p at most 16; %s): give each a hash from theatre --hash-password (UPDATE quillon_dz.users SET password_hash = ... WHERE user_id = ...)', keys)
        WHEN 'inactive null' THEN format('accounts cannot sign in, as is_active is null, which the program takes for blocked (%s): UPDATE quillon_dz.users SET is_active = true WHERE user_id IN (...), or false for those to keep blocked', keys)
        WHEN 'odd role' THEN format('accounts have a role that the program does not know (%s; %s), so they get the tickets tab alone: UPDATE quillon_dz.users SET role = ... WHERE user_id = ..., with admin, cashier or buyer', roles, keys)
        WHEN 'no email' THEN format('accounts cannot sign in, as they have no e-mail (%s): UPDATE quillon_dz.users SET email = ... WHERE user_id = ...', keys)
        END
    FROM account_faults
)
SELECT line FROM lines ORDER BY section, line;
SELECT :problems + :ROW_COUNT AS problems \gset
SELECT 'not checked, as this role may not read their tables: which rows break the rules held for new rows only '
       || string_agg(format('%s on %s', c.conname, c.conrelid::regclass), ', ' ORDER BY c.conrelid::regclass::text, c.conname)
       || '; a superuser checks them with the same command' AS unread_rules
FROM pg_constraint c JOIN pg_class t ON t.oid = c.conrelid JOIN pg_namespace n ON n.oid = t.relnamespace
WHERE n.nspname IN ('quillon_dz', 'quillon_dz_archive') AND c.contype IN ('c', 'f') AND NOT c.convalidated
  AND NOT (has_table_privilege(c.conrelid, 'SELECT') AND (c.confrelid = 0 OR has_table_privilege(c.confrelid, 'SELECT'))) \gset
\if :{?unread_rules}
\warn :unread_rules
\endif
\endif

-- The server: TLS, and how the schema's owner and the superusers may connect.
SELECT 'TLS is off (ssl = off), so passwords and sales cross the network as they are: give the server a certificate and set ssl = on as the guide says, then SELECT pg_reload_conf()'
WHERE NOT current_setting('ssl')::boolean;
SELECT :problems + :ROW_COUNT AS problems \gset

-- pg_hba_file_rules needs a superuser or a role granted it; pg_authid tells which roles have
-- a password, without which a password line lets nobody in.
SELECT has_table_privilege('pg_hba_file_rules', 'SELECT') AND has_function_privilege('pg_hba_file_rules()', 'EXECUTE')
       AND has_table_privilege('pg_authid', 'SELECT') AS reads_hba \gset
\if :reads_hba
WITH RECURSIVE
-- Who matters: the schema's owner (or the database's, with no schema yet) and every
-- superuser that may log in.
guarded AS (
    SELECT a.oid, a.rolname, a.rolpassword IS NOT NULL AND coalesce(a.rolvaliduntil > now(), true) AS has_password
    FROM pg_authid a
    WHERE a.rolcanlogin AND (a.rolsuper OR a.oid = coalesce((SELECT nspowner FROM pg_namespace WHERE nspname = 'quillon_dz'),
                                                         (SELECT datdba FROM pg_database WHERE datname = current_database())))
),
-- Each of them, and every role it is a member of, for the "+group" entries.
belongs (oid, role_name) AS (
    SELECT oid, rolname FROM guarded
    UNION
    SELECT b.oid, r.rolname FROM belongs b JOIN pg_auth_members m ON m.member = (SELECT oid FROM pg_roles WHERE rolname = b.role_name)
    JOIN pg_roles r ON r.oid = m.roleid
),
rules AS (
    SELECT line_number, type, database, user_name, auth_method,
           CASE WHEN netmask IS NOT NULL THEN
               inet_merge(address::inet & netmask::inet, (address::inet & netmask::inet) | ~netmask::inet)::text
               ELSE address END AS address
    FROM pg_hba_file_rules
    WHERE type LIKE 'host%' AND error IS NULL AND auth_method <> 'reject'
      AND (database && ARRAY['all', 'sameuser', 'samerole', current_database()::text])
),
-- The loopback only: "samehost" and "localhost" name this machine's own addresses.
network_rules AS (
    SELECT * FROM rules
    WHERE address NOT IN ('samehost', 'localhost')
      AND NOT CASE WHEN address ~ '^[0-9a-fA-F.:]+/[0-9]+$'
                   THEN address::inet <<= inet '127.0.0.0/8' OR address::inet <<= inet '::1/128' ELSE false END
),
let_in AS (
    SELECT r.line_number, r.type, r.database, r.user_name, r.address, r.auth_method,
           string_agg(DISTINCT quote_ident(g.rolname), ', ') AS roles
    FROM network_rules r JOIN guarded g
      ON ('all' = ANY (r.user_name) OR g.rolname = ANY (r.user_name)
          OR EXISTS (SELECT FROM belongs b WHERE b.oid = g.oid AND '+' || b.role_name = ANY (r.user_name)))
     AND (g.has_password OR r.auth_method NOT IN ('scram-sha-256', 'md5', 'password'))
    GROUP BY r.line_number, r.type, r.database, r.user_name, r.address, r.auth_method
)
SELECT format('pg_hba.conf line %s (%s %s %s %s %s) lets %s in from the network: name only the office''s groups (+ticket_office,+ticket_cashier,+ticket_admin) on that line, or give the owner and the superusers a line on 127.0.0.1 alone, then SELECT pg_reload_conf()',
              line_number, type, array_to_string(database, ','), array_to_string(user_name, ','), address, auth_method, roles)
FROM let_in ORDER BY line_number;
SELECT :problems + :ROW_COUNT AS problems \gset
\else
\warn 'not checked: which pg_hba.conf lines let the schema''s owner or a superuser in from the network (that needs a superuser); a superuser checks it with the same command, or reads SELECT * FROM pg_hba_file_rules'
\endif

-- WAL archiving and the standbys are the primary's to tell.
SELECT pg_is_in_recovery() AS standby \gset
\if :standby
\warn 'not checked on a standby: WAL archiving and the standbys; run this on the primary for them'
\else
-- Archiving fails when its last try came after its last success, and is late when it last
-- succeeded longer ago than archive_timeout and archive_late_after, though WAL was written
-- since (with no archive_timeout: a whole WAL file since).
WITH
archiving AS (
    SELECT a.*, s.setting::bigint AS segment,
           current_setting('archive_timeout')::interval AS timeout,
           CASE WHEN a.last_archived_wal ~ '^[0-9A-F]{24}$' THEN
               ('x' || substr(a.last_archived_wal, 9, 8))::bit(32)::bigint * 4294967296
               + ('x' || substr(a.last_archived_wal, 17, 8))::bit(32)::bigint * s.setting::bigint
           END AS archived_from
    FROM pg_stat_archiver a, pg_settings s
    WHERE s.name = 'wal_segment_size' AND current_setting('archive_mode') <> 'off'
)
SELECT CASE
    WHEN current_setting('archive_command') = '' AND current_setting('archive_library') = '' THEN
        'archive_mode is on, but neither archive_command nor archive_library is set: WAL files stay in pg_wal until one is; set archive_command as the guide says, then SELECT pg_reload_conf()'
    WHEN last_failed_time > coalesce(last_archived_time, '-infinity') THEN
        format('WAL archiving fails: its last try, of %s at %s, failed (%s failures in all), and %s: see the server''s log for what archive_command says, and mend it',
               last_failed_wal, date_trunc('second', last_failed_time), failed_count,
               coalesce(format('the last success was %s at %s', last_archived_wal, date_trunc('second', last_archived_time)),
                        'no WAL file has been archived since the statistics began'))
    ELSE
        format('WAL archiving is late: the last WAL file archived, %s, went at %s, longer ago than archive_timeout (%s) and %s, though WAL has been written since: see the server''s log and what archive_command is doing',
               last_archived_wal, date_trunc('second', last_archived_time), current_setting('archive_timeout'), :'archive_late_after')
    END
FROM archiving
WHERE (current_setting('archive_command') = '' AND current_setting('archive_library') = '')
   OR last_failed_time > coalesce(last_archived_time, '-infinity')
   OR (archived_from IS NOT NULL AND substr(last_archived_wal, 1, 8) = substr(pg_walfile_name(pg_current_wal_lsn()), 1, 8)
       AND now() - last_archived_time > timeout + :'archive_late_after'::interval
       AND pg_current_wal_lsn() - '0/0'::pg_lsn > archived_from + segment * CASE WHEN timeout > interval '0' THEN 1 ELSE 2 END);
SELECT :problems + :ROW_COUNT AS problems \gset

-- A standby's state and lag are shown to a superuser or a member of pg_read_all_stats.
SELECT pg_has_role('pg_read_all_stats', 'USAGE') AS reads_stats \gset
\if :reads_stats
-- The standbys that synchronous_standby_names asks for (FIRST n, ANY n or a list of one),
-- those whose replay lags over replay_lag_bound, and replication slots that no standby uses.
WITH
wanted AS (
    SELECT s AS names,
           coalesce((regexp_match(s, '^\s*(?:(?:FIRST|ANY)\s+)?([0-9]+)\s*\(', 'i'))[1]::integer, 1) AS how_many
    FROM current_setting('synchronous_standby_names') s WHERE s <> ''
),
standbys AS (
    SELECT application_name, state, sync_state, replay_lag FROM pg_stat_replication
)
SELECT format('synchronous_standby_names is ''%s'', but %s of the %s standbys it asks for streams as synchronous (%s), so every commit waits: start the standby, or give its primary_conninfo the application_name named there; with no standby to come, set synchronous_standby_names = '''' and SELECT pg_reload_conf()',
              w.names, (SELECT count(*) FROM standbys WHERE state = 'streaming' AND sync_state IN ('sync', 'quorum')),
              w.how_many,
              coalesce((SELECT 'connected: ' || string_agg(format('%s %s %s', application_name, state, sync_state), ', ' ORDER BY application_name) FROM standbys),
                       'no standby is connected'))
FROM wanted w
WHERE (SELECT count(*) FROM standbys WHERE state = 'streaming' AND sync_state IN ('sync', 'quorum')) < w.how_many
UNION ALL
SELECT format('the standby %s replays %s behind the primary, over the %s allowed: see its log, its disk and the network between them',
              application_name, date_trunc('second', replay_lag), :'replay_lag_bound')
FROM standbys WHERE replay_lag > :'replay_lag_bound'::interval
UNION ALL
SELECT format('the replication slot %s has no standby connected, so the primary keeps every WAL file since %s for it: start its standby, or drop the slot if the standby is gone: SELECT pg_drop_replication_slot(%L)',
              slot_name, coalesce(restart_lsn::text, 'the slot was made'), slot_name)
FROM pg_replication_slots WHERE NOT active AND slot_type = 'physical';
SELECT :problems + :ROW_COUNT AS problems \gset
\else
\warn 'not checked: whether the standbys stream, are synchronous and keep up (that needs a superuser or a member of pg_read_all_stats); a superuser checks it with the same command'
\endif
\endif

ROLLBACK;

SELECT :problems > 0 AS found \gset
\if :found
    SELECT set_config('theatre.check_problems', :'problems', false) AS problems \gset
    DO $$ BEGIN RAISE EXCEPTION 'things to mend, listed above: %', current_setting('theatre.check_problems'); END $$;
\endif
