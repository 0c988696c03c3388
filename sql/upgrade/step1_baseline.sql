-- Step 1: the group roles, the tables, the audit trail, the sale guard, the group roles'
-- rights and the lists' indexes. Included by upgrade.sql inside its transaction. It makes
-- them in an empty database, and brings to this form a database made by an earlier release
-- or the theatre's own tables: what is missing is made, what differs is replaced, what is
-- extra is kept, and no row changes.

\ir step1_contract.sql

-- ticket_office: the one login that a whole office shares. ticket_cashier and ticket_admin:
-- one login per workstation or person (sql/create_login.sql), so the audit trail names them.
-- A role of one of these names that this script did not make, or that may do more than the
-- group (attributes, memberships, objects it owns, rights on the database), would hand that
-- to every login put in it: such a role is refused, naming what it may do, unless the
-- administrator says to adopt it (psql -v adopt_roles=1). What would let its logins pass
-- the sale guard or the audit trail by is refused even then, unless told a second time
-- (psql -v adopt_roles_unsafe=1).
-- Releases before the mark made the roles without it: a role with no attributes and no
-- memberships that already uses this database's schema quillon_dz is one of those.

DO $$
DECLARE
    GROUP_MARK CONSTANT text := 'theatre ticket office group role';
    adopt CONSTANT boolean := current_setting('theatre.adopt_roles') NOT IN ('', '0', 'off', 'false');
    adopt_unsafe CONSTANT boolean := current_setting('theatre.adopt_roles_unsafe') NOT IN ('', '0', 'off', 'false');
    group_role text;
    existing pg_roles;
    -- Members of these write any table, sale_checks and audit_log included.
    WRITERS CONSTANT text[] := '{pg_write_all_data,pg_write_server_files,pg_execute_server_program}';
    database_owner CONSTANT oid := (SELECT datdba FROM pg_database WHERE datname = current_database());
    -- Whom the sale guard trusts, and who may switch the tables' triggers off.
    guard_owners CONSTANT oid[] := ARRAY(
        SELECT nspowner FROM pg_namespace WHERE nspname = 'quillon_dz'
        UNION SELECT relowner FROM pg_class WHERE relnamespace = 'quillon_dz'::regnamespace);
    problems text[];
    unsafe text[];
    listed text;
BEGIN
    FOREACH group_role IN ARRAY ARRAY['ticket_office', 'ticket_cashier', 'ticket_admin'] LOOP
        SELECT * INTO existing FROM pg_roles WHERE rolname = group_role;
        IF NOT FOUND THEN
            EXECUTE format('CREATE ROLE %I NOLOGIN', group_role);
            EXECUTE format('COMMENT ON ROLE %I IS %L', group_role, GROUP_MARK);
            CONTINUE;
        END IF;
        problems := ARRAY[]::text[];
        unsafe := ARRAY[]::text[];
        IF shobj_description(existing.oid, 'pg_authid') IS DISTINCT FROM GROUP_MARK
           AND NOT EXISTS (SELECT FROM pg_namespace, aclexplode(nspacl) a
                           WHERE nspname = 'quillon_dz' AND a.grantee = existing.oid AND a.privilege_type = 'USAGE') THEN
            problems := problems || 'it was not made by this script'::text;
        END IF;
        -- SUPERUSER passes every check, CREATEROLE may put the role into the owner's, BYPASSRLS
        -- reads past row security; LOGIN, CREATEDB and REPLICATION are only named.
        SELECT string_agg(attribute, ', ') INTO listed FROM (VALUES
            ('SUPERUSER', existing.rolsuper), ('CREATEROLE', existing.rolcreaterole), ('BYPASSRLS', existing.rolbypassrls)) AS a (attribute, has_it)
        WHERE has_it;
        IF listed IS NOT NULL THEN
            unsafe := unsafe || format('it has the attributes %s (any login in it may take them by SET ROLE)', listed);
        END IF;
        SELECT string_agg(attribute, ', ') INTO listed FROM (VALUES
            ('LOGIN', existing.rolcanlogin), ('CREATEDB', existing.rolcreatedb), ('REPLICATION', existing.rolreplication)) AS a (attribute, has_it)
        WHERE has_it;
        IF listed IS NOT NULL THEN
            problems := problems || format('it has the attributes %s (any login in it may take them by SET ROLE)', listed);
        END IF;
        IF EXISTS (SELECT FROM pg_auth_members WHERE member = existing.oid) THEN
            problems := problems || format('it is a member of %s',
                (SELECT string_agg(quote_ident(r.rolname), ', ' ORDER BY r.rolname)
                 FROM pg_auth_members m JOIN pg_roles r ON r.oid = m.roleid WHERE m.member = existing.oid));
        END IF;
        -- Roles it may act as (SET ROLE) that own what the guard trusts, or write around it.
        SELECT string_agg(format('%s, which %s', quote_ident(r.rolname), concat_ws(' and ',
                   CASE WHEN r.rolsuper THEN 'is a superuser' END,
                   CASE WHEN r.rolcreaterole THEN 'may create roles' END,
                   CASE WHEN r.rolbypassrls THEN 'bypasses row security' END,
                   CASE WHEN r.oid = database_owner THEN 'owns the database' END,
                   CASE WHEN r.oid = ANY (guard_owners) THEN 'owns the program''s tables' END,
                   CASE WHEN r.rolname = ANY (WRITERS) THEN 'writes every table' END)), '; ' ORDER BY r.rolname)
        INTO listed
        FROM pg_roles r
        WHERE r.oid <> existing.oid AND pg_has_role(existing.oid, r.oid, 'MEMBER')
          AND (r.rolsuper OR r.rolcreaterole OR r.rolbypassrls OR r.oid = database_owner
               OR r.oid = ANY (guard_owners) OR r.rolname = ANY (WRITERS));
        IF listed IS NOT NULL THEN
            unsafe := unsafe || format('it may act as %s', listed);
        END IF;
        IF existing.oid = database_owner THEN
            unsafe := unsafe || format('it owns the database %I (its members may make schemas and temporary tables there and change its settings)',
                                       current_database());
        END IF;
        IF existing.oid = ANY (guard_owners) THEN
            unsafe := unsafe || 'it owns the schema quillon_dz or the program''s tables'::text;
        END IF;
        SELECT string_agg(pg_describe_object(classid, objid, objsubid), ', ' ORDER BY pg_describe_object(classid, objid, objsubid))
        INTO listed FROM pg_shdepend
        WHERE dbid = (SELECT oid FROM pg_database WHERE datname = current_database())
          AND refclassid = 'pg_authid'::regclass AND refobjid = existing.oid AND deptype = 'o';
        IF listed IS NOT NULL THEN
            problems := problems || format('it owns objects in the database %I, which its members may change or drop: %s',
                                           current_database(), listed);
        END IF;
        SELECT string_agg(a.privilege_type, ', ' ORDER BY a.privilege_type) INTO listed
        FROM pg_database d, aclexplode(d.datacl) a
        WHERE d.datname = current_database() AND a.grantee = existing.oid AND a.privilege_type IN ('CREATE', 'TEMPORARY');
        IF listed IS NOT NULL THEN
            problems := problems || format('it holds %s on the database %I (its members may make %s)', listed, current_database(),
                CASE listed WHEN 'CREATE' THEN 'schemas' WHEN 'TEMPORARY' THEN 'temporary tables' ELSE 'schemas and temporary tables' END);
        END IF;
        problems := unsafe || problems;
        IF cardinality(problems) = 0 THEN
            EXECUTE format('COMMENT ON ROLE %I IS %L', group_role, GROUP_MARK);
            CONTINUE;
        END IF;
        IF NOT adopt THEN
            RAISE EXCEPTION 'the role % already exists and % (it may carry other rights or members)',
                group_role, array_to_string(problems, '; ')
                USING HINT = format('Look at the role (\du+ %s), then drop or rename it, or run this script with psql -v adopt_roles=1%s to use it as it is.',
                                    group_role, CASE WHEN cardinality(unsafe) > 0 THEN ' -v adopt_roles_unsafe=1' ELSE '' END);
        END IF;
        IF cardinality(unsafe) > 0 AND NOT adopt_unsafe THEN
            RAISE EXCEPTION 'the role % cannot be adopted, as its logins would pass the sale guard or the audit trail by: %',
                group_role, array_to_string(unsafe, '; ')
                USING HINT = format('Take that from the role (\du+ %s), or drop or rename it; to use it all the same, add psql -v adopt_roles_unsafe=1.', group_role);
        END IF;
        IF cardinality(unsafe) > 0 THEN
            RAISE NOTICE 'adopting the existing role % as told twice (adopt_roles_unsafe), though its logins pass the sale guard or the audit trail by: %',
                group_role, array_to_string(problems, '; ');
        ELSE
            RAISE NOTICE 'adopting the existing role % as it is: %', group_role, array_to_string(problems, '; ');
        END IF;
        EXECUTE format('COMMENT ON ROLE %I IS %L', group_role, GROUP_MARK);
    END LOOP;
END
$$;

SET LOCAL search_path = quillon_dz;
\ir step1_ensure.sql
\ir step1_server_time.sql

-- The tables, column by column in the order above, then their keys, references and rules.
-- A new database and one made by an earlier release go the same way, so both end alike.
DO $$
DECLARE
    entry theatre_contract;
BEGIN
    FOR entry IN SELECT * FROM theatre_contract ORDER BY ord LOOP
        IF to_regclass(format('quillon_dz.%I', entry.tbl)) IS NULL THEN
            EXECUTE format('CREATE TABLE quillon_dz.%I ()', entry.tbl);
        END IF;
        PERFORM pg_temp.theatre_column(entry);
    END LOOP;
END
$$;

DO $$
BEGIN
PERFORM pg_temp.theatre_constraint(tbl, tbl || '_pkey', format('PRIMARY KEY (%s)', col))
FROM theatre_contract WHERE is_key ORDER BY ord;
PERFORM pg_temp.theatre_constraint(tbl, name, definition) FROM (VALUES
    ('seats', 'seats_hall_id_fkey', 'FOREIGN KEY (hall_id) REFERENCES halls(hall_id)'),
    ('tickets', 'tickets_show_id_fkey', 'FOREIGN KEY (show_id) REFERENCES shows(show_id)'),
    ('tickets', 'tickets_seat_id_fkey', 'FOREIGN KEY (seat_id) REFERENCES seats(seat_id)'),
    ('tickets', 'tickets_accounting_id_fkey', 'FOREIGN KEY (accounting_id) REFERENCES accounting(accounting_id)'),
    -- NaN sorts above every number, infinity included, so "< 'Infinity'" keeps it out too.
    ('tickets', 'tickets_price_check', 'CHECK (price >= 0 AND price < ''Infinity'')'),
    ('tickets', 'tickets_status_check', 'CHECK (status IN (''доступен'', ''бронь'', ''продан'', ''возврат''))'),
    -- One ticket per seat and performance.
    ('tickets', 'tickets_seat_id_event_datetime_key', 'UNIQUE (seat_id, event_datetime)'),
    ('users', 'users_email_key', 'UNIQUE (email)'),
    ('users', 'users_role_check', 'CHECK (role IN (''admin'', ''cashier'', ''buyer''))'),
    -- A returned ticket may be sold again, so one ticket can have several sales. Deleting a
    -- ticket that has sales is refused rather than losing the sales history.
    ('sales', 'sales_ticket_id_fkey', 'FOREIGN KEY (ticket_id) REFERENCES tickets(ticket_id)'),
    ('sales', 'sales_user_id_fkey', 'FOREIGN KEY (user_id) REFERENCES users(user_id)'),
    ('sales', 'sales_payment_method_check', 'CHECK (payment_method IN (''карта'', ''наличные'', ''онлайн''))'),
    ('sales', 'sales_amount_paid_check', 'CHECK (amount_paid >= 0 AND amount_paid < ''Infinity'')')
) AS c (tbl, name, definition);
END
$$;

DO $$
BEGIN
PERFORM pg_temp.theatre_index(tbl, name, columns) FROM (VALUES
    ('sales', 'sales_ticket_id_idx', 'ticket_id'),
    ('sales', 'sales_sale_datetime_idx', 'sale_datetime'),
    ('audit_log', 'audit_log_changed_at_idx', 'changed_at'),
    ('audit_log', 'audit_log_table_name_row_key_idx', 'table_name, row_key'),
    -- What the program's lists need at a million tickets. A search finds its few shows
    -- first and takes their tickets by show, or by seat through the key on (seat_id,
    -- event_datetime); the ticket and account lists are handed over in their own order,
    -- so the server sorts nothing.
    ('tickets', 'tickets_show_id_idx', 'show_id'),
    ('tickets', 'tickets_event_datetime_ticket_id_idx', 'event_datetime DESC, ticket_id'),
    ('users', 'users_last_name_name_mid_name_idx', 'last_name, name, mid_name')
) AS i (tbl, name, columns);
-- Earlier releases had a plain index on the date, which the ordered one serves as well.
IF pg_get_indexdef(to_regclass('quillon_dz.tickets_event_datetime_idx')) LIKE '%USING btree (event_datetime)' THEN
    DROP INDEX quillon_dz.tickets_event_datetime_idx;
    RAISE NOTICE 'dropped the index tickets_event_datetime_idx of an earlier release: tickets_event_datetime_ticket_id_idx serves its searches';
END IF;
END
$$;

\ir step1_audit_trail.sql
\ir step1_sale_guard.sql

-- What each group may do. Every group writes only the columns the client writes: keys and
-- server-set columns are left out of the insert rights, so the server assigns them.
-- ticket_office: reads everything, and may also add accounts and block or unblock them.
-- ticket_cashier: the tickets, sales and reports tabs. Of the accounts it reads what the
-- sign-in needs (the stored hash included, which the client checks itself) and what the
-- account list selects, which the sale dialog uses for its buyers; it writes none of them.
-- ticket_admin: all a cashier may, and adding accounts and blocking or unblocking them.
REVOKE CREATE ON SCHEMA public FROM PUBLIC;
REVOKE CREATE ON SCHEMA quillon_dz FROM PUBLIC;
DO $$
BEGIN
    EXECUTE format('REVOKE CREATE, TEMPORARY ON DATABASE %I FROM PUBLIC', current_database());
END
$$;

GRANT USAGE ON SCHEMA quillon_dz TO ticket_office, ticket_cashier, ticket_admin;
GRANT SELECT ON tickets, shows, halls, seats, accounting, users, sales, audit_log TO ticket_office;
GRANT SELECT ON tickets, shows, halls, seats, accounting, sales, audit_log TO ticket_cashier, ticket_admin;
GRANT SELECT (user_id, last_name, name, mid_name, birthdate, phone, email, password_hash, role, is_active, created_at)
    ON users TO ticket_cashier, ticket_admin;
GRANT INSERT (show_id, seat_id, accounting_id, event_datetime, price, status),
      UPDATE (show_id, seat_id, event_datetime, price, status),
      DELETE
    ON tickets TO ticket_office, ticket_cashier, ticket_admin;
GRANT INSERT (last_name, name, mid_name, birthdate, phone, email, password_hash, role),
      UPDATE (is_active)
    ON users TO ticket_office, ticket_admin;
GRANT INSERT (ticket_id, user_id, payment_method, amount_paid) ON sales TO ticket_office, ticket_cashier, ticket_admin;
-- A key numbered by a sequence of the theatre's own (serial) rather than by the column itself
-- takes its next number with the inserting login's rights.
DO $$
DECLARE
    keyed record;
BEGIN
    FOR keyed IN
        SELECT pg_get_serial_sequence(format('quillon_dz.%I', e.tbl), e.col) AS numbers, e.tbl
        FROM theatre_contract e JOIN pg_attribute a ON a.attrelid = format('quillon_dz.%I', e.tbl)::regclass AND a.attname = e.col
        WHERE e.is_key AND a.attidentity = '' AND e.tbl IN ('tickets', 'users', 'sales')
    LOOP
        CONTINUE WHEN keyed.numbers IS NULL;
        EXECUTE format('GRANT USAGE ON SEQUENCE %s TO %s', keyed.numbers,
                       CASE keyed.tbl WHEN 'users' THEN 'ticket_office, ticket_admin'
                                      ELSE 'ticket_office, ticket_cashier, ticket_admin' END);
    END LOOP;
END
$$;


\ir step1_report.sql
