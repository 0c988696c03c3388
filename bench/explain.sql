-- Server time of each of the program's statements on a database filled by generate.sql:
-- the median of :runs runs (default 5) of EXPLAIN ANALYZE, with min and max, printed as a
-- Markdown table. Every run is undone, so the sale and the delete find the same ticket
-- each time and the database is left as it was.
-- Run by psql as a superuser: psql -X -q -v runs=5 -f explain.sql
-- The texts are the ones the program sends (db/*.cpp), with their parameters as parameters.

\set ON_ERROR_STOP on
\if :{?runs}
\else
\set runs 5
\endif
SET search_path = quillon_dz;
-- The program sends each statement unprepared, so each is planned for its values.
SET plan_cache_mode = force_custom_plan;

-- One show's title: about one ticket in thirty.
SELECT (SELECT title FROM shows ORDER BY show_id DESC LIMIT 1) AS show_title,
       -- An available ticket halfway down the list, one more for the delete, and a buyer.
       (SELECT min(ticket_id) FROM tickets WHERE status = 'доступен'
            AND ticket_id > (SELECT max(ticket_id) / 2 FROM tickets)) AS sale_ticket,
       (SELECT min(ticket_id) FROM tickets WHERE status = 'доступен'
            AND ticket_id > (SELECT max(ticket_id) / 2 + 100 FROM tickets)) AS delete_ticket,
       (SELECT max(user_id) FROM users WHERE role = 'buyer') AS buyer,
       (SELECT email FROM users WHERE user_id = (SELECT max(user_id) / 2 FROM users)) AS email
\gset

PREPARE tickets_all AS
    SELECT t.ticket_id, sh.title AS show_title, t.event_datetime, h.name AS hall,
           se.row_number, se.seat_number, se.category, t.price, t.status
    FROM tickets t
    JOIN shows sh ON sh.show_id = t.show_id
    JOIN seats se ON se.seat_id = t.seat_id
    JOIN halls h ON h.hall_id = se.hall_id
    JOIN accounting a ON a.accounting_id = t.accounting_id
    ORDER BY t.event_datetime DESC, t.ticket_id;
PREPARE tickets_search (text, text) AS
    SELECT t.ticket_id, sh.title AS show_title, t.event_datetime, h.name AS hall,
           se.row_number, se.seat_number, se.category, t.price, t.status
    FROM tickets t
    JOIN shows sh ON sh.show_id = t.show_id
    JOIN seats se ON se.seat_id = t.seat_id
    JOIN halls h ON h.hall_id = se.hall_id
    JOIN accounting a ON a.accounting_id = t.accounting_id
    WHERE (t.show_id = ANY (ARRAY(SELECT show_id FROM shows WHERE title ILIKE $1))
           OR t.seat_id = ANY (ARRAY(SELECT seat_id FROM seats WHERE category ILIKE $2)))
    ORDER BY t.event_datetime DESC, t.ticket_id;
PREPARE tickets_status (text) AS
    SELECT t.ticket_id, sh.title AS show_title, t.event_datetime, h.name AS hall,
           se.row_number, se.seat_number, se.category, t.price, t.status
    FROM tickets t
    JOIN shows sh ON sh.show_id = t.show_id
    JOIN seats se ON se.seat_id = t.seat_id
    JOIN halls h ON h.hall_id = se.hall_id
    JOIN accounting a ON a.accounting_id = t.accounting_id
    WHERE t.status = $1
    ORDER BY t.event_datetime DESC, t.ticket_id;
PREPARE sign_in (text) AS
    SELECT user_id, last_name, name, mid_name, role, is_active, password_hash FROM users WHERE email = $1;
PREPARE users_all AS
    SELECT user_id, last_name, name, mid_name, birthdate, phone, email, role, is_active, created_at FROM users
    ORDER BY last_name, name, mid_name;
PREPARE sale (integer, integer, text, text, text) AS
    WITH sold AS (
        UPDATE tickets SET status = $4 WHERE ticket_id = $1 AND status = $5 RETURNING ticket_id, price)
    INSERT INTO sales (ticket_id, user_id, payment_method, amount_paid)
    SELECT ticket_id, $2, $3, price FROM sold;
PREPARE delete_ticket (integer, text) AS
    DELETE FROM tickets WHERE ticket_id = $1 AND status IS DISTINCT FROM $2 RETURNING ticket_id;
PREPARE sales_all AS
    SELECT s.sale_id, u.last_name || ' ' || u.name || ' ' || u.mid_name AS buyer, u.email,
           sh.title AS show_title, t.event_datetime, t.price, s.amount_paid, s.payment_method, s.sale_datetime
    FROM sales s
    JOIN users u ON u.user_id = s.user_id
    JOIN tickets t ON t.ticket_id = s.ticket_id
    JOIN shows sh ON sh.show_id = t.show_id
    ORDER BY s.sale_datetime DESC;
PREPARE revenue AS
    SELECT sh.title, COUNT(*) AS sold, SUM(s.amount_paid) AS revenue
    FROM sales s
    JOIN tickets t ON t.ticket_id = s.ticket_id
    JOIN shows sh ON sh.show_id = t.show_id
    GROUP BY sh.title
    ORDER BY revenue DESC;
PREPARE audit_newest (bigint) AS
    SELECT * FROM audit_log ORDER BY changed_at DESC LIMIT $1;

-- Runs one EXECUTE under EXPLAIN ANALYZE :runs times, each time in a subtransaction that
-- is rolled back; per-node timing is off, so only the statement's own time is counted.
CREATE FUNCTION pg_temp.server_time(label text, call text, runs integer)
RETURNS TABLE (line text)
LANGUAGE plpgsql AS $$
DECLARE
    plan json;
    times numeric[] := '{}';
    result_rows bigint;
    blocks bigint;
BEGIN
    FOR i IN 1 .. runs LOOP
        BEGIN
            EXECUTE 'EXPLAIN (ANALYZE, BUFFERS, TIMING OFF, FORMAT JSON) ' || call INTO plan;
            times := times || ((plan -> 0 ->> 'Planning Time')::numeric + (plan -> 0 ->> 'Execution Time')::numeric);
            result_rows := (plan -> 0 -> 'Plan' ->> 'Actual Rows')::bigint;
            blocks := (plan -> 0 -> 'Plan' ->> 'Shared Hit Blocks')::bigint
                      + (plan -> 0 -> 'Plan' ->> 'Shared Read Blocks')::bigint;
            RAISE EXCEPTION USING ERRCODE = 'TB001', MESSAGE = 'undo this run';
        EXCEPTION WHEN SQLSTATE 'TB001' THEN
            NULL;
        END;
    END LOOP;
    SELECT array_agg(x ORDER BY x) INTO times FROM unnest(times) AS x;
    line := format('| %s | %s | %s | %s | %s–%s |', label, result_rows, blocks,
                   round(times[(runs + 1) / 2], 2), round(times[1], 2), round(times[runs], 2));
    RETURN NEXT;
END
$$;

\pset format unaligned
\pset tuples_only on
SELECT format('Server time per statement: planning plus execution, median of %s runs of EXPLAIN ANALYZE'
              ' (per-node timing off), in ms; rows and shared buffers of the top plan node.', :runs);
SELECT '';
SELECT '| statement | rows | buffers | median ms | min–max ms |';
SELECT '|---|---:|---:|---:|---:|';
SELECT line FROM pg_temp.server_time('tickets list, all', 'EXECUTE tickets_all', :runs);
-- The search's transaction runs without parallel workers, as the program sets it.
SET max_parallel_workers_per_gather = 0;
SELECT line FROM pg_temp.server_time('tickets list, one show''s title',
    format('EXECUTE tickets_search(%L, %L)', '%' || :'show_title' || '%', '%' || :'show_title' || '%'), :runs);
RESET max_parallel_workers_per_gather;
SELECT line FROM pg_temp.server_time('tickets list, status "доступен"',
    format('EXECUTE tickets_status(%L)', 'доступен'), :runs);
SELECT line FROM pg_temp.server_time('sign-in lookup', format('EXECUTE sign_in(%L)', :'email'), :runs);
SELECT line FROM pg_temp.server_time('users list, all', 'EXECUTE users_all', :runs);
SELECT line FROM pg_temp.server_time('sale (update and insert)',
    format('EXECUTE sale(%s, %s, %L, %L, %L)', :sale_ticket, :buyer, 'карта', 'продан', 'доступен'), :runs);
SELECT line FROM pg_temp.server_time('delete a ticket', format('EXECUTE delete_ticket(%s, %L)', :delete_ticket, 'продан'),
    :runs);
SELECT line FROM pg_temp.server_time('sales list, all', 'EXECUTE sales_all', :runs);
SELECT line FROM pg_temp.server_time('revenue by show', 'EXECUTE revenue', :runs);
SELECT line FROM pg_temp.server_time('audit log, 50 newest', 'EXECUTE audit_newest(50)', :runs);
