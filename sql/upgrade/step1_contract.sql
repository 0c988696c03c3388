-- Step 1, what the program needs of the database, and the checks made before anything
-- changes. Included by step1_baseline.sql.

-- Every column the program reads or writes, and ours beside them in audit_log, in the order
-- a new database gets them. usable: the types the program can work with in a database it
-- did not make (null: ours, of exactly col_type). dflt: what the server fills in when the
-- client leaves the column out ('identity': the key is numbered by the server; 'server
-- time': the server's clock, in the theatre's time zone where the column has none).
CREATE TEMPORARY TABLE theatre_contract (
    ord      integer GENERATED ALWAYS AS IDENTITY,
    tbl      text NOT NULL,
    col      text NOT NULL,
    col_type text NOT NULL,
    not_null boolean NOT NULL,
    is_key   boolean NOT NULL DEFAULT false,
    dflt     text,
    usable   text[]
);
\set WHOLE '''{smallint,integer,bigint}'''
\set TEXT '''{text,"character varying"}'''
\set NUMBER '''{numeric,smallint,integer,bigint,real,"double precision"}'''
\set MOMENT '''{"timestamp without time zone","timestamp with time zone"}'''
INSERT INTO theatre_contract (tbl, col, col_type, not_null, is_key, dflt, usable) VALUES
    ('shows', 'show_id', 'integer', true, true, 'identity', :WHOLE),
    ('shows', 'title', 'text', true, false, NULL, :TEXT),
    ('halls', 'hall_id', 'integer', true, true, 'identity', :WHOLE),
    ('halls', 'name', 'text', true, false, NULL, :TEXT),
    ('seats', 'seat_id', 'integer', true, true, 'identity', :WHOLE),
    ('seats', 'hall_id', 'integer', true, false, NULL, :WHOLE),
    ('seats', 'row_number', 'integer', true, false, NULL, :WHOLE),
    ('seats', 'seat_number', 'integer', true, false, NULL, :WHOLE),
    ('seats', 'category', 'text', true, false, NULL, :TEXT),
    ('accounting', 'accounting_id', 'integer', true, true, 'identity', :WHOLE),
    ('accounting', 'manager_name', 'text', true, false, NULL, :TEXT),
    ('tickets', 'ticket_id', 'integer', true, true, 'identity', :WHOLE),
    ('tickets', 'show_id', 'integer', true, false, NULL, :WHOLE),
    ('tickets', 'seat_id', 'integer', true, false, NULL, :WHOLE),
    ('tickets', 'accounting_id', 'integer', true, false, NULL, :WHOLE),
    ('tickets', 'event_datetime', 'timestamp', true, false, NULL, :MOMENT),
    ('tickets', 'price', 'numeric(10,2)', true, false, NULL, :NUMBER),
    ('tickets', 'status', 'text', true, false, NULL, :TEXT),
    -- mid_name and is_active may hold no value; the client reads null as "none" and "not active".
    ('users', 'user_id', 'integer', true, true, 'identity', :WHOLE),
    ('users', 'last_name', 'text', true, false, NULL, :TEXT),
    ('users', 'name', 'text', true, false, NULL, :TEXT),
    ('users', 'mid_name', 'text', false, false, NULL, :TEXT),
    ('users', 'birthdate', 'date', false, false, NULL, '{date}'),
    ('users', 'phone', 'text', false, false, NULL, :TEXT),
    ('users', 'email', 'text', true, false, NULL, :TEXT),
    ('users', 'password_hash', 'text', true, false, NULL, :TEXT),
    ('users', 'role', 'text', true, false, NULL, :TEXT),
    ('users', 'is_active', 'boolean', false, false, 'true', '{boolean}'),
    ('users', 'created_at', 'timestamp', true, false, 'server time', :MOMENT),
    ('sales', 'sale_id', 'integer', true, true, 'identity', :WHOLE),
    ('sales', 'ticket_id', 'integer', true, false, NULL, :WHOLE),
    ('sales', 'user_id', 'integer', true, false, NULL, :WHOLE),
    ('sales', 'payment_method', 'text', true, false, NULL, :TEXT),
    ('sales', 'amount_paid', 'numeric(10,2)', false, false, NULL, :NUMBER),
    ('sales', 'sale_datetime', 'timestamp', true, false, 'server time', :MOMENT),
    -- Who changed which row, when, from where, and from what to what. The audit report shows
    -- only the first five columns. row_key is the changed row's key; old_row and new_row are
    -- the row before and after the change (none before an INSERT, none after a DELETE),
    -- without the password hash: a change of it shows only as password_hash_changed.
    ('audit_log', 'log_id', 'integer', true, true, 'identity', :WHOLE),
    ('audit_log', 'table_name', 'text', true, false, NULL, :TEXT),
    ('audit_log', 'operation', 'text', true, false, NULL, :TEXT),
    ('audit_log', 'changed_by', 'text', true, false, NULL, :TEXT),
    ('audit_log', 'changed_at', 'timestamptz', true, false, 'server time', :MOMENT),
    ('audit_log', 'row_key', 'integer', false, false, NULL, NULL),
    ('audit_log', 'old_row', 'jsonb', false, false, NULL, NULL),
    ('audit_log', 'new_row', 'jsonb', false, false, NULL, NULL),
    ('audit_log', 'client_addr', 'inet', false, false, 'inet_client_addr()', NULL);

-- psql -v move_tables=1: contract tables found only in the schema public are moved into
-- quillon_dz. psql -v replace_audit=1: the theatre's own audit triggers give way to ours.
\if :{?move_tables}
\else
    \set move_tables 0
\endif
\if :{?replace_audit}
\else
    \set replace_audit 0
\endif
SET LOCAL theatre.move_tables = :'move_tables';
SET LOCAL theatre.replace_audit = :'replace_audit';

-- The SECURITY DEFINER functions that were there before this step, which the report names.
CREATE TEMPORARY TABLE theatre_definers AS SELECT oid FROM pg_proc WHERE prosecdef;
SET LOCAL theatre.replaced_functions = '{}';

DO $$
DECLARE
    YES CONSTANT text[] := '{1,on,true,yes}';
    home text;
    problems text[];
    found_triggers text[];
    found_functions oid[];
    dropping text;
    found_table text;
BEGIN
    -- Where the program finds the tables: quillon_dz first, then public.
    SELECT n.nspname INTO home FROM pg_class c JOIN pg_namespace n ON n.oid = c.relnamespace
    WHERE c.relkind IN ('r', 'p') AND n.nspname IN ('quillon_dz', 'public')
      AND c.relname IN (SELECT tbl FROM theatre_contract)
    ORDER BY n.nspname = 'public' LIMIT 1;
    PERFORM set_config('theatre.tables_found', (home IS NOT NULL)::text, true);
    IF home IS NULL THEN
        RAISE NOTICE 'no tables of the theatre yet: making them';
        RETURN;
    END IF;
    RAISE NOTICE 'found the theatre''s tables in the schema %', home;

    SELECT array_agg(format('%s.%s%s', e.tbl, e.col,
               CASE WHEN a.atttypid IS NULL THEN ' (missing)'
                    ELSE format(' (%s; the program needs %s)', format_type(a.atttypid, a.atttypmod),
                                coalesce(array_to_string(e.usable, ', '), e.col_type)) END)
               ORDER BY e.ord)
    INTO problems
    FROM theatre_contract e
    LEFT JOIN (pg_attribute a JOIN pg_class c ON c.oid = a.attrelid AND c.relkind IN ('r', 'p')
               JOIN pg_namespace n ON n.oid = c.relnamespace AND n.nspname = home)
        ON c.relname = e.tbl AND a.attname = e.col AND NOT a.attisdropped AND a.attnum > 0
    WHERE (a.atttypid IS NULL AND e.usable IS NOT NULL)
       OR (a.atttypid IS NOT NULL AND NOT coalesce(format_type(a.atttypid, NULL) = ANY (e.usable),
                                                   format_type(a.atttypid, a.atttypmod) = format_type(e.col_type::regtype, NULL)));
    IF problems IS NOT NULL THEN
        RAISE EXCEPTION 'the database lacks what the program needs, so nothing was changed: %', array_to_string(problems, '; ')
            USING HINT = 'Add or mend these columns (the schema ' || home || '), then run this script again.';
    END IF;

    -- Triggers of the theatre's own that write to an audit log: with ours beside them, every
    -- write would leave two audit rows.
    SELECT array_agg(format('%I on %I (%s)', t.tgname, c.relname, t.tgfoid::regproc) ORDER BY c.relname, t.tgname),
           string_agg(format('DROP TRIGGER %I ON %I.%I', t.tgname, home, c.relname), '; '),
           array_agg(DISTINCT t.tgfoid)
    INTO found_triggers, dropping, found_functions
    FROM pg_trigger t JOIN pg_class c ON c.oid = t.tgrelid JOIN pg_namespace n ON n.oid = c.relnamespace
    JOIN pg_proc p ON p.oid = t.tgfoid JOIN pg_namespace pn ON pn.oid = p.pronamespace
    WHERE NOT t.tgisinternal AND n.nspname = home AND c.relname IN (SELECT tbl FROM theatre_contract)
      AND NOT (pn.nspname = 'quillon_dz' AND p.proname IN ('write_audit_log', 'guard_ticket_status', 'guard_sale'))
      AND p.prosrc ~* 'audit_log';
    IF found_triggers IS NOT NULL AND NOT current_setting('theatre.replace_audit') = ANY (YES) THEN
        RAISE EXCEPTION 'the tables have audit triggers of their own, so nothing was changed: %', array_to_string(found_triggers, ', ')
            USING HINT = 'Run this script with psql -v replace_audit=1 to replace them by the program''s audit trail '
                         '(their rows stay in audit_log), or drop them first.';
    END IF;
    IF home = 'public' AND NOT current_setting('theatre.move_tables') = ANY (YES) THEN
        RAISE EXCEPTION 'the tables are in the schema public, so nothing was changed: the program''s server functions keep them in quillon_dz'
            USING HINT = 'Run this script with psql -v move_tables=1 to move them into the schema quillon_dz with their rows, '
                         'keys, indexes, triggers and rights; the program finds them there as it did in public.';
    END IF;

    -- Every check has passed: from here on, things change.
    IF found_triggers IS NOT NULL THEN
        RAISE NOTICE 'replacing the audit triggers %, whose rows stay in audit_log', array_to_string(found_triggers, ', ');
        EXECUTE dropping;
        PERFORM set_config('theatre.replaced_functions', found_functions::text, true);
    END IF;
    IF home = 'public' THEN
        FOR found_table IN SELECT DISTINCT tbl FROM theatre_contract LOOP
            EXECUTE format('ALTER TABLE public.%I SET SCHEMA quillon_dz', found_table);
        END LOOP;
        -- The schema's owner may load and mend data outside the sale path: that is whoever
        -- owned the tables.
        IF (SELECT count(DISTINCT relowner) FROM pg_class WHERE oid = ANY (SELECT format('quillon_dz.%I', tbl)::regclass FROM theatre_contract)) = 1 THEN
            EXECUTE format('ALTER SCHEMA quillon_dz OWNER TO %I',
                           (SELECT relowner::regrole::text FROM pg_class WHERE oid = 'quillon_dz.tickets'::regclass));
        END IF;
        RAISE NOTICE 'moved the tables into the schema quillon_dz, owned by %',
            (SELECT nspowner::regrole FROM pg_namespace WHERE nspname = 'quillon_dz');
    END IF;
END
$$;
