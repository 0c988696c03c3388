-- Creates the first administrator account of the theatre database, so that somebody can
-- sign in on a database without the demo data. Run by psql as a superuser once
-- schema.sql is loaded; the hash comes from `theatre --hash-password`, so the password
-- itself is never typed on a command line nor stored:
--   theatre --hash-password > admin.hash
--   psql -d dbwork -v email=smirnova@theatre.example -v name='Смирнова Елена Викторовна' \
--        -v hash="$(cat admin.hash)" -f create_admin.sql
-- name: last name, first name and, when there is one, the middle name, separated by blanks.

\set ON_ERROR_STOP on

\if :{?email}
\else
    \set email ''
\endif
\if :{?name}
\else
    \set name ''
\endif
\if :{?hash}
\else
    \set hash ''
\endif

-- The values reach the server as literals of SET and are read back inside the block, so
-- none is pasted into a statement's text.
SET theatre.admin_email = :'email';
SET theatre.admin_name = :'name';
SET theatre.admin_hash = :'hash';

DO $$
DECLARE
    new_email text := btrim(current_setting('theatre.admin_email'));
    parts text[] := regexp_split_to_array(btrim(current_setting('theatre.admin_name')), '\s+');
    new_hash text := btrim(current_setting('theatre.admin_hash'));
BEGIN
    IF new_email !~ '^[^@\s]+@[^@\s]+$' THEN
        RAISE EXCEPTION 'give the account''s e-mail: psql -v email=... -v name=... -v hash=..., not "%"', new_email;
    END IF;
    IF cardinality(parts) < 2 OR cardinality(parts) > 3 THEN
        RAISE EXCEPTION 'name must be the last name, the first name and perhaps the middle name, not "%"',
            current_setting('theatre.admin_name');
    END IF;
    -- Only what the program itself writes and verifies: sign-in refuses any other scheme.
    IF new_hash !~ '^\$argon2id\$v=19\$m=[0-9]+,t=[0-9]+,p=[0-9]+\$[A-Za-z0-9+/]+\$[A-Za-z0-9+/]+$' THEN
        RAISE EXCEPTION 'hash must be an argon2id hash as printed by "theatre --hash-password", not a password or another scheme';
    END IF;
    IF EXISTS (SELECT FROM quillon_dz.users WHERE lower(email) = lower(new_email)) THEN
        RAISE EXCEPTION 'an account with the e-mail "%" exists already', new_email;
    END IF;
    INSERT INTO quillon_dz.users (last_name, name, mid_name, email, password_hash, role)
    VALUES (parts[1], parts[2], parts[3], new_email, new_hash, 'admin');
    RAISE NOTICE 'administrator % % can sign in as %', parts[1], parts[2], new_email;
END
$$;

RESET theatre.admin_hash;
