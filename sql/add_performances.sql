-- Puts performances on sale: one ticket, "доступен", for every seat of a hall, for one show
-- at each of the given times, priced by the seat's category and booked to one accounting
-- record. Run by psql as the schema's owner or a superuser:
--   psql -d dbwork -v show='Вишнёвый сад' -v hall='Основная сцена' \
--        -v times='2027-01-10 19:00,2027-01-11 19:00' \
--        -v prices='партер:1500,амфитеатр:1000,балкон:700' -v accounting='Смирнова О.' \
--        -f add_performances.sql
-- times: YYYY-MM-DD HH:MM, separated by commas; prices: category:price, separated by
-- commas, one for every category of the hall. All of it in one transaction: when any part
-- is wrong, or a time of that hall already has tickets (live or archived), nothing is
-- added. Prints the tickets made per performance and category.

\set ON_ERROR_STOP on

\if :{?show}
\else
    \set show ''
\endif
\if :{?hall}
\else
    \set hall ''
\endif
\if :{?times}
\else
    \set times ''
\endif
\if :{?prices}
\else
    \set prices ''
\endif
\if :{?accounting}
\else
    \set accounting ''
\endif

BEGIN;
SET LOCAL theatre.show_title = :'show';
SET LOCAL theatre.hall_name = :'hall';
SET LOCAL theatre.times = :'times';
SET LOCAL theatre.prices = :'prices';
SET LOCAL theatre.manager = :'accounting';

DO $$
DECLARE
    show_title text := btrim(current_setting('theatre.show_title'));
    hall_name text := btrim(current_setting('theatre.hall_name'));
    manager text := btrim(current_setting('theatre.manager'));
    time_list text := btrim(current_setting('theatre.times'));
    price_list text := btrim(current_setting('theatre.prices'));
    the_show integer;
    the_hall integer;
    the_accounting integer;
    named record;
    found_key integer;
    matches bigint;
    item text;
    parts text[];
    performance timestamp;
    performances timestamp[] := '{}';
    categories text[] := '{}';
    prices numeric[] := '{}';
    missing text;
    taken timestamp;
    report jsonb;
BEGIN
    IF show_title = '' OR hall_name = '' OR time_list = '' OR price_list = '' OR manager = '' THEN
        RAISE EXCEPTION 'give show=..., hall=..., times=''YYYY-MM-DD HH:MM,...'', prices=''category:price,...'' and accounting=...';
    END IF;

    -- Each name must pick exactly one row; a name held twice would book tickets at random.
    FOR named IN SELECT * FROM (VALUES
            ('show', 'shows', 'show_id', 'title', show_title, 'is not in the repertoire'),
            ('hall', 'halls', 'hall_id', 'name', hall_name, 'is not a hall'),
            ('accounting', 'accounting', 'accounting_id', 'manager_name', manager, 'is not an accounting record'))
            AS v (variable, tbl, key, col, given, unknown) LOOP
        EXECUTE format('SELECT min(%I), count(*) FROM quillon_dz.%I WHERE %I = $1', named.key, named.tbl, named.col)
            INTO found_key, matches USING named.given;
        IF matches <> 1 THEN
            RAISE EXCEPTION '%: "%" %', named.variable, named.given,
                CASE matches WHEN 0 THEN named.unknown ELSE format('names %s rows of %s', matches, named.tbl) END;
        END IF;
        CASE named.variable
            WHEN 'show' THEN the_show := found_key;
            WHEN 'hall' THEN the_hall := found_key;
            ELSE the_accounting := found_key;
        END CASE;
    END LOOP;

    FOREACH item IN ARRAY regexp_split_to_array(time_list, '\s*,\s*') LOOP
        performance := NULL;
        IF item ~ '^[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{1,2}:[0-9]{2}$' THEN
            BEGIN
                performance := item::timestamp;
            EXCEPTION WHEN datetime_field_overflow OR invalid_datetime_format THEN
                NULL;
            END;
        END IF;
        IF performance IS NULL THEN
            RAISE EXCEPTION 'times: "%" is not a time YYYY-MM-DD HH:MM', item;
        END IF;
        IF performance = ANY (performances) THEN
            RAISE EXCEPTION 'times: "%" is given twice', item;
        END IF;
        performances := performances || performance;
    END LOOP;

    FOREACH item IN ARRAY regexp_split_to_array(price_list, '\s*,\s*') LOOP
        parts := regexp_match(item, '^([^:]*[^:\s])\s*:\s*(.*)$');
        IF parts IS NULL THEN
            RAISE EXCEPTION 'prices: "%" is not category:price', item;
        END IF;
        -- What a ticket's price may hold: a finite amount of at least zero, to the kopeck.
        IF parts[2] !~ '^[0-9]{1,8}([.][0-9]{1,2})?$' THEN
            RAISE EXCEPTION 'prices: "%" for "%" is not a finite number of at least zero (at most 99999999.99)',
                parts[2], parts[1];
        END IF;
        IF parts[1] = ANY (categories) THEN
            RAISE EXCEPTION 'prices: the category "%" is given twice', parts[1];
        END IF;
        categories := categories || parts[1];
        prices := prices || parts[2]::numeric;
    END LOOP;

    SELECT string_agg(DISTINCT category, '", "') INTO missing
    FROM quillon_dz.seats WHERE hall_id = the_hall AND category <> ALL (categories);
    IF missing IS NOT NULL THEN
        RAISE EXCEPTION 'prices: no price for the category "%" of the hall "%"', missing, hall_name;
    END IF;
    IF NOT EXISTS (SELECT FROM quillon_dz.seats WHERE hall_id = the_hall) THEN
        RAISE EXCEPTION 'hall: "%" has no seats', hall_name;
    END IF;

    SELECT min(t.event_datetime) INTO taken
    FROM (SELECT seat_id, event_datetime FROM quillon_dz.tickets
          UNION ALL SELECT seat_id, event_datetime FROM quillon_dz_archive.tickets) AS t
    JOIN quillon_dz.seats s USING (seat_id)
    WHERE s.hall_id = the_hall AND t.event_datetime = ANY (performances);
    IF taken IS NOT NULL THEN
        RAISE EXCEPTION 'times: the hall "%" already has tickets at %', hall_name, to_char(taken, 'YYYY-MM-DD HH24:MI');
    END IF;

    -- What was made, per performance and category, for the report below.
    WITH made AS (
        INSERT INTO quillon_dz.tickets (show_id, seat_id, accounting_id, event_datetime, price, status)
        SELECT the_show, s.seat_id, the_accounting, p.at, c.price, 'доступен'
        FROM unnest(performances) WITH ORDINALITY AS p (at, n)
        CROSS JOIN quillon_dz.seats s
        JOIN unnest(categories, prices) AS c (category, price) ON c.category = s.category
        WHERE s.hall_id = the_hall
        ORDER BY p.n, s.row_number, s.seat_number
        RETURNING event_datetime, seat_id, price
    )
    SELECT jsonb_agg(jsonb_build_object('performance', to_char(event_datetime, 'YYYY-MM-DD HH24:MI'),
                                        'category', category, 'tickets', tickets, 'price', price)
                     ORDER BY event_datetime, first_row, category)
    INTO report
    FROM (SELECT m.event_datetime, s.category, m.price, count(*) AS tickets, min(s.row_number) AS first_row
          FROM made m JOIN quillon_dz.seats s USING (seat_id)
          GROUP BY m.event_datetime, s.category, m.price) AS per_category;
    PERFORM set_config('theatre.made', report::text, true);
END
$$;

SELECT performance, category, tickets, price
FROM ROWS FROM (jsonb_to_recordset(current_setting('theatre.made')::jsonb)
               AS (performance text, category text, tickets bigint, price numeric(10,2)))
     WITH ORDINALITY AS made (performance, category, tickets, price, n)
ORDER BY n;

COMMIT;
