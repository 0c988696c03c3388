-- Adds one PostgreSQL login to a group role of the theatre database. Run by psql as a
-- superuser (or a role with CREATEROLE) once sql/schema.sql has created the groups:
--   psql -v login=ivanova -v password='…' -v group=ticket_cashier -f sql/create_login.sql
-- group: ticket_cashier (tickets, sales and reports), ticket_admin (also adds accounts and
-- blocks or unblocks them) or ticket_office (the login that a whole office shares).

\set ON_ERROR_STOP on

-- A missing variable is refused below with a plain message rather than a syntax error.
\if :{?login}
\else
    \set login ''
\endif
\if :{?password}
\else
    \set password ''
\endif
\if :{?group}
\else
    \set group ''
\endif

-- The values reach the server as literals of SET; the block reads them back, so none is
-- ever pasted into the text of a statement unquoted.
SET theatre.new_login = :'login';
SET theatre.new_login_password = :'password';
SET theatre.new_login_group = :'group';

DO $$
DECLARE
    login text := current_setting('theatre.new_login');
    group_role text := current_setting('theatre.new_login_group');
BEGIN
    IF login = '' OR current_setting('theatre.new_login_password') = '' THEN
        RAISE EXCEPTION 'give the login and its password: psql -v login=... -v password=... -v group=...';
    END IF;
    IF group_role NOT IN ('ticket_cashier', 'ticket_admin', 'ticket_office') THEN
        RAISE EXCEPTION 'group must be ticket_cashier, ticket_admin or ticket_office, not "%"', group_role;
    END IF;
    EXECUTE format('CREATE ROLE %I LOGIN PASSWORD %L IN ROLE %I',
                   login, current_setting('theatre.new_login_password'), group_role);
END
$$;

RESET theatre.new_login_password;
