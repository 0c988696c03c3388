-- Creates the first administrator account of the theatre database, so that somebody can
-- sign in on a database without the demo data. Run by psql as a superuser once
-- upgrade.sql is loaded; the hash comes from `theatre --hash-password`, so the password
-- itself is never typed on a command line nor stored. The hash goes on standard input:
-- it is then on no command line, and reaches the server as COPY data, which no setting of
-- the server's log writes out.
--   (umask 077 && theatre --hash-password >admin.hash)
--   psql -d dbwork -v email=smirnova@theatre.example -v name='Смирнова Елена Викторовна' \
--        -f create_admin.sql <admin.hash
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
    DO $$ BEGIN RAISE EXCEPTION 'give no -v hash=...: the hash goes on standard input (psql ... -f create_admin.sql <admin.hash), so that no command line or log shows it'; END $$;
\endif

BEGIN;
-- The e-mail and the name reach the server as literals of SET and are read back inside the
-- block, so neither is pasted into a statement's text.
SET LOCAL theatre.admin_email = :'email';
SET LOCAL theatre.admin_name = :'name';
CREATE TEMPORARY TABLE admin_hash_input (hash text) ON COMMIT DROP;
\copy admin_hash_input FROM pstdin

DO $$
DECLARE
    new_email text := btrim(current_setting('theatre.admin_email'));
    parts text[] := regexp_split_to_array(btrim(current_setting('theatre.admin_name')), '\s+');
    new_hash text;
    cost numeric[];
BEGIN
    IF new_email !~ '^[^@\s]+@[^@\s]+$' THEN
        RAISE EXCEPTION 'give the account''s e-mail: psql -v email=... -v name=... -f create_admin.sql <admin.hash, not "%"', new_email;
    END IF;
    IF cardinality(parts) < 2 OR cardinality(parts) > 3 THEN
        RAISE EXCEPTION 'name must be the last name, the first name and perhaps the middle name, not "%"',
            current_setting('theatre.admin_name');
    END IF;
    IF (SELECT count(*) FROM admin_hash_input WHERE btrim(hash) <> '') <> 1 THEN
        RAISE EXCEPTION 'give the hash as the one line of standard input: psql ... -f create_admin.sql <admin.hash';
    END IF;
    SELECT btrim(hash) INTO new_hash FROM admin_hash_input WHERE btrim(hash) <> '';
    -- Only what the program itself writes and verifies: sign-in refuses any other scheme,
    -- and a cost beyond what it reads as ten digits.
    cost := regexp_match(new_hash, '^\$argon2id\$v=19\$m=([0-9]{1,10}),t=([0-9]{1,10}),p=([0-9]{1,10})\$[A-Za-z0-9+/]+\$[A-Za-z0-9+/]+$');
    IF cost IS NULL THEN
        RAISE EXCEPTION 'hash must be an argon2id hash as printed by "theatre --hash-password", not a password or another scheme';
    END IF;
    -- Sign-in verifies no hash that asks for more than libsodium's moderate cost (memory in
    -- KiB, memory times passes, lanes), nor one below Argon2's least, which no verification
    -- takes: an administrator made with either could never sign in.
    IF cost[1] > 262144 OR cost[1] * cost[2] > 262144 * 3 OR cost[3] > 16
       OR cost[2] < 1 OR cost[3] < 1 OR cost[1] < 8 * cost[3] THEN
        RAISE EXCEPTION 'hash asks for a cost that sign-in refuses (m=%, t=%, p=%): at most m=262144 KiB, m times t of 786432 and p=16, at least t=1, p=1 and m=8*p',
            cost[1], cost[2], cost[3];
    END IF;
    IF EXISTS (SELECT FROM quillon_dz.users WHERE lower(email) = lower(new_email)) THEN
        RAISE EXCEPTION 'an account with the e-mail "%" exists already', new_email;
    END IF;
    INSERT INTO quillon_dz.users (last_name, name, mid_name, email, password_hash, role)
    VALUES (parts[1], parts[2], parts[3], new_email, new_hash, 'admin');
    RAISE NOTICE 'administrator % % can sign in as %', parts[1], parts[2], new_email;
END
$$;
COMMIT;
