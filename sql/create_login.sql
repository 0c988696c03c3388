-- Adds one PostgreSQL login to a group role of the theatre database. Run by psql as a
-- superuser (or a role with CREATEROLE) once sql/schema.sql has created the groups:
--   psql -v login=ivanova -v group=ticket_cashier -f sql/create_login.sql
-- psql then asks for the new login's password twice (on the terminal, or as two lines on
-- standard input when there is none) and turns it into a SCRAM verifier itself, so the
-- clear text appears on no command line and reaches neither the server nor its log.
-- group: ticket_cashier (tickets, sales and reports), ticket_admin (also adds accounts and
-- blocks or unblocks them) or ticket_office (the login that a whole office shares).

\set ON_ERROR_STOP on

-- A missing variable is refused below with a plain message rather than a syntax error.
\if :{?login}
\else
    \set login ''
\endif
\if :{?group}
\else
    \set group ''
\endif
\if :{?password}
    DO $$ BEGIN RAISE EXCEPTION 'give no -v password=...: psql asks for the password, so that no command line or log shows it'; END $$;
\endif

-- The values reach the server as literals of SET; the block reads them back, so none is
-- ever pasted into the text of a statement unquoted. The role, made without a password,
-- gets its verifier in the same transaction, so a failed or mistyped password leaves no
-- login behind.
BEGIN;
SET LOCAL theatre.new_login = :'login';
SET LOCAL theatre.new_login_group = :'group';
SET LOCAL password_encryption = 'scram-sha-256';

DO $$
DECLARE
    login text := current_setting('theatre.new_login');
    group_role text := current_setting('theatre.new_login_group');
BEGIN
    IF login = '' THEN
        RAISE EXCEPTION 'give the login and its group: psql -v login=... -v group=... -f create_login.sql';
    END IF;
    IF group_role NOT IN ('ticket_cashier', 'ticket_admin', 'ticket_office') THEN
        RAISE EXCEPTION 'group must be ticket_cashier, ticket_admin or ticket_office, not "%"', group_role;
    END IF;
    EXECUTE format('CREATE ROLE %I LOGIN IN ROLE %I', login, group_role);
END
$$;

-- The verifier that \password sends is a secret too. Every setting that would show its
-- statement in the server's log is turned off for this transaction where this role may (a
-- superuser may; another role once granted SET on it); any left on is named in a warning.
DO $$
DECLARE
    quiet CONSTANT text[] := ARRAY[['log_statement', 'none'], ['log_min_duration_statement', '-1'],
                                   ['log_min_duration_sample', '-1'], ['log_transaction_sample_rate', '0'],
                                   ['log_min_error_statement', 'panic']];
    left_on text[] := '{}';
BEGIN
    FOR i IN 1 .. array_length(quiet, 1) LOOP
        IF has_parameter_privilege(quiet[i][1], 'SET') THEN
            PERFORM set_config(quiet[i][1], quiet[i][2], true);
        -- Only a failed statement is logged by the last one.
        ELSIF current_setting(quiet[i][1]) <> quiet[i][2] AND quiet[i][1] <> 'log_min_error_statement' THEN
            left_on := left_on || format('%s = %s', quiet[i][1], current_setting(quiet[i][1]));
        END IF;
    END LOOP;
    IF left_on <> '{}' THEN
        RAISE WARNING 'the server''s log may show the new login''s SCRAM verifier: % stay as they are for %',
            array_to_string(left_on, ', '), current_user
            USING HINT = 'Run this script as a superuser, or let a superuser GRANT SET ON PARAMETER on them to this role.';
    END IF;
END
$$;
\password :"login"
-- An empty answer clears the password instead of setting one (only a superuser can see;
-- the inner query is not even planned for another role, which may not read pg_authid).
DO $$
BEGIN
    IF has_table_privilege('pg_authid', 'SELECT') THEN
        IF (SELECT rolpassword FROM pg_authid WHERE rolname = current_setting('theatre.new_login')) IS NULL THEN
            RAISE EXCEPTION 'the password must not be empty';
        END IF;
    END IF;
END
$$;
COMMIT;
