-- Adds a hall with its seats. Run by psql as a superuser once schema.sql is loaded:
--   psql -d dbwork -v hall='Основная сцена' -v rows='1-10:партер,11-14:амфитеатр:20,15:балкон:8' \
--        -v seats=18 -f add_hall.sql
-- rows: blocks of rows separated by commas, each FIRST-LAST (or one row number), a colon
-- and the seat category, and optionally another colon and the seats in each of those rows;
-- seats: the seats in a row where a block does not say. Seats are numbered from 1 in
-- every row. Nothing is added when any part is wrong.

\set ON_ERROR_STOP on

\if :{?hall}
\else
    \set hall ''
\endif
\if :{?rows}
\else
    \set rows ''
\endif
\if :{?seats}
\else
    \set seats ''
\endif

SET theatre.hall_name = :'hall';
SET theatre.hall_rows = :'rows';
SET theatre.hall_seats = :'seats';

DO $$
DECLARE
    hall_name text := btrim(current_setting('theatre.hall_name'));
    default_seats text := btrim(current_setting('theatre.hall_seats'));
    block text;
    parts text[];
    first_row integer;
    last_row integer;
    row_seats integer;
    taken integer[] := '{}';
    new_hall integer;
    added integer := 0;
BEGIN
    IF hall_name = '' THEN
        RAISE EXCEPTION 'give the hall''s name: psql -v hall=... -v rows=... -v seats=...';
    END IF;
    IF EXISTS (SELECT FROM quillon_dz.halls WHERE name = hall_name) THEN
        RAISE EXCEPTION 'a hall named "%" exists already', hall_name;
    END IF;
    IF btrim(current_setting('theatre.hall_rows')) = '' THEN
        RAISE EXCEPTION 'give the rows, for example rows=''1-10:партер,11-14:амфитеатр''';
    END IF;
    INSERT INTO quillon_dz.halls (name) VALUES (hall_name) RETURNING hall_id INTO new_hall;
    FOREACH block IN ARRAY regexp_split_to_array(btrim(current_setting('theatre.hall_rows')), '\s*,\s*') LOOP
        parts := regexp_match(block, '^([0-9]{1,3})(?:\s*-\s*([0-9]{1,3}))?\s*:\s*([^:]*[^:\s])\s*(?::\s*([0-9]{1,4}))?$');
        IF parts IS NULL THEN
            RAISE EXCEPTION 'rows: "%" is not FIRST-LAST:category or FIRST-LAST:category:seats', block;
        END IF;
        first_row := parts[1]::integer;
        last_row := coalesce(parts[2]::integer, first_row);
        IF parts[4] IS NOT NULL THEN
            row_seats := parts[4]::integer;
        ELSIF default_seats ~ '^[0-9]{1,4}$' THEN
            row_seats := default_seats::integer;
        ELSE
            RAISE EXCEPTION 'rows: "%" says no number of seats, and seats=% is not a number', block, default_seats;
        END IF;
        IF first_row < 1 OR last_row < first_row THEN
            RAISE EXCEPTION 'rows: "%" must run from row 1 or later upwards', block;
        END IF;
        IF row_seats < 1 OR row_seats > 500 THEN
            RAISE EXCEPTION 'rows: "%" gives % seats a row; a row has 1 to 500', block, row_seats;
        END IF;
        IF taken && ARRAY(SELECT generate_series(first_row, last_row)) THEN
            RAISE EXCEPTION 'rows: "%" repeats a row of an earlier block', block;
        END IF;
        taken := taken || ARRAY(SELECT generate_series(first_row, last_row));
        INSERT INTO quillon_dz.seats (hall_id, row_number, seat_number, category)
        SELECT new_hall, r, s, parts[3]
        FROM generate_series(first_row, last_row) AS r, generate_series(1, row_seats) AS s
        ORDER BY r, s;
        added := added + (last_row - first_row + 1) * row_seats;
    END LOOP;
    RAISE NOTICE 'hall "%" added with % seats in % rows', hall_name, added, cardinality(taken);
END
$$;
