-- The move of archive_season.sql and restore_season.sql, which set season_move (archive or
-- restore), from, before and allow_future and include this file; it does not run alone.
--
-- The rows move as they are, so the row triggers of the live tables are paused for the
-- move: the audit trail gets one summary row per table instead of one per ticket and
-- sale, and the sale guard, which lets the owner through anyway, is not asked a million
-- times. That is safe because the tables are first locked against every other writer
-- (SHARE ROW EXCLUSIVE: the lists can still be read, a sale waits), the triggers are
-- switched on again before the commit, and the switch is part of the transaction: no
-- other session ever writes while they are off, and a run that fails changes nothing.
-- Only the tables' owner may switch triggers, so only the owner or a superuser can run it.

\if :{?season_move}
\else
    \echo 'run archive_season.sql or restore_season.sql, which include this file'
    \quit
\endif

BEGIN;
SET LOCAL theatre.season_move = :'season_move';
SET LOCAL theatre.season_from = :'from';
SET LOCAL theatre.season_before = :'before';
SET LOCAL theatre.allow_future = :'allow_future';

DO $$
DECLARE
    LIVE CONSTANT text := 'quillon_dz';
    ARCHIVE CONSTANT text := 'quillon_dz_archive';
    direction CONSTANT text := current_setting('theatre.season_move');
    allow_future CONSTANT boolean := current_setting('theatre.allow_future') NOT IN ('', '0', 'off', 'false');
    source text := CASE direction WHEN 'archive' THEN LIVE ELSE ARCHIVE END;
    target text := CASE direction WHEN 'archive' THEN ARCHIVE ELSE LIVE END;
    bound record;
    from_day date;
    before_day date;
    lower_end timestamp;
    upper_end timestamp;
    differing text;
    clash record;
    paused_trigger record;
    paused text[] := '{}';
    statement text;
    tickets_moved bigint;
    tickets_deleted bigint;
    first_performance timestamp;
    last_performance timestamp;
    sales_moved bigint;
    amount_moved numeric;
BEGIN
    IF NOT pg_has_role(current_user, (SELECT relowner FROM pg_class WHERE oid = 'quillon_dz.tickets'::regclass), 'USAGE') THEN
        RAISE EXCEPTION 'run this as the owner of the schema quillon_dz or a superuser, not as %', current_user
            USING ERRCODE = 'insufficient_privilege';
    END IF;

    FOR bound IN SELECT * FROM (VALUES ('from', btrim(current_setting('theatre.season_from'))),
                                       ('before', btrim(current_setting('theatre.season_before')))) AS b (name, given)
                 WHERE given <> '' LOOP
        BEGIN
            IF bound.given !~ '^[0-9]{4}-[0-9]{2}-[0-9]{2}$' THEN
                RAISE invalid_datetime_format;
            END IF;
            IF bound.name = 'from' THEN
                from_day := bound.given::date;
            ELSE
                before_day := bound.given::date;
            END IF;
        EXCEPTION WHEN invalid_datetime_format OR datetime_field_overflow THEN
            RAISE EXCEPTION '%: "%" is not a date YYYY-MM-DD', bound.name, bound.given;
        END;
    END LOOP;
    IF direction = 'archive' AND before_day IS NULL THEN
        RAISE EXCEPTION 'give the first day to keep: psql -v before=YYYY-MM-DD -f archive_season.sql';
    END IF;
    IF direction = 'archive' AND before_day > current_date AND NOT allow_future THEN
        RAISE EXCEPTION 'before: % is after today (%), so performances still to come would leave the program', before_day, current_date
            USING HINT = 'Add -v allow_future=1 if that is meant.';
    END IF;
    IF from_day >= before_day THEN
        RAISE EXCEPTION 'from: % is not before %', from_day, before_day;
    END IF;
    lower_end := coalesce(from_day::timestamp, '-infinity');
    upper_end := coalesce(before_day::timestamp, 'infinity');

    -- Rows move column by column as they are: both sides must have the same columns.
    SELECT string_agg(tbl, ', ') INTO differing
    FROM unnest(ARRAY['tickets', 'sales']) AS tbl
    WHERE (SELECT array_agg(attname || ' ' || format_type(atttypid, atttypmod) ORDER BY attnum)
           FROM pg_attribute WHERE attrelid = format('%I.%I', LIVE, tbl)::regclass AND attnum > 0 AND NOT attisdropped)
          IS DISTINCT FROM
          (SELECT array_agg(attname || ' ' || format_type(atttypid, atttypmod) ORDER BY attnum)
           FROM pg_attribute WHERE attrelid = format('%I.%I', ARCHIVE, tbl)::regclass AND attnum > 0 AND NOT attisdropped);
    IF differing IS NOT NULL THEN
        RAISE EXCEPTION 'the columns of % differ between % and %: nothing was moved', differing, LIVE, ARCHIVE
            USING HINT = 'Bring the database to this release with upgrade.sql first.';
    END IF;

    EXECUTE format('LOCK TABLE %1$I.tickets, %1$I.sales, %2$I.tickets, %2$I.sales IN SHARE ROW EXCLUSIVE MODE', LIVE, ARCHIVE);

    -- A ticket of the same key, or for the same seat and time, on the other side.
    EXECUTE format('SELECT m.ticket_id AS moving, h.ticket_id AS held, h.event_datetime
                    FROM %1$I.tickets m JOIN %2$I.tickets h ON h.ticket_id = m.ticket_id
                    WHERE m.event_datetime >= $1 AND m.event_datetime < $2
                    UNION ALL
                    SELECT m.ticket_id, h.ticket_id, h.event_datetime
                    FROM %1$I.tickets m JOIN %2$I.tickets h ON h.seat_id = m.seat_id AND h.event_datetime = m.event_datetime
                    WHERE m.event_datetime >= $1 AND m.event_datetime < $2
                    LIMIT 1', source, target)
        INTO clash USING lower_end, upper_end;
    IF clash IS NOT NULL THEN
        RAISE EXCEPTION 'the ticket % cannot move: % holds ticket % for that key or for the same seat at %; nothing was moved',
            clash.moving, target, clash.held, to_char(clash.event_datetime, 'YYYY-MM-DD HH24:MI');
    END IF;

    FOR paused_trigger IN
        SELECT tgrelid::regclass AS tbl, tgname FROM pg_trigger
        WHERE tgrelid IN (format('%I.tickets', LIVE)::regclass, format('%I.sales', LIVE)::regclass)
          AND NOT tgisinternal AND tgenabled <> 'D'
    LOOP
        EXECUTE format('ALTER TABLE %s DISABLE TRIGGER %I', paused_trigger.tbl, paused_trigger.tgname);
        paused := paused || format('ALTER TABLE %s ENABLE TRIGGER %I', paused_trigger.tbl, paused_trigger.tgname);
    END LOOP;

    -- Tickets first on the target side and last off the source side: the sales refer to them.
    EXECUTE format('WITH put AS (INSERT INTO %2$I.tickets SELECT * FROM %1$I.tickets
                                 WHERE event_datetime >= $1 AND event_datetime < $2 RETURNING event_datetime)
                    SELECT count(*), min(event_datetime), max(event_datetime) FROM put', source, target)
        INTO tickets_moved, first_performance, last_performance USING lower_end, upper_end;
    EXECUTE format('WITH taken AS (DELETE FROM %1$I.sales WHERE ticket_id IN
                                       (SELECT ticket_id FROM %1$I.tickets WHERE event_datetime >= $1 AND event_datetime < $2)
                                   RETURNING *),
                         put AS (INSERT INTO %2$I.sales SELECT * FROM taken RETURNING amount_paid)
                    SELECT count(*), coalesce(sum(amount_paid), 0) FROM put', source, target)
        INTO sales_moved, amount_moved USING lower_end, upper_end;
    EXECUTE format('DELETE FROM %I.tickets WHERE event_datetime >= $1 AND event_datetime < $2', source)
        USING lower_end, upper_end;
    GET DIAGNOSTICS tickets_deleted = ROW_COUNT;
    IF tickets_deleted <> tickets_moved THEN
        RAISE EXCEPTION 'moved % tickets but took % away: nothing was moved', tickets_moved, tickets_deleted;
    END IF;

    FOREACH statement IN ARRAY paused LOOP
        EXECUTE statement;
    END LOOP;

    INSERT INTO quillon_dz.audit_log (table_name, operation, changed_by, changed_at, new_row)
    VALUES ('tickets', upper(direction), session_user, DEFAULT,
            jsonb_strip_nulls(jsonb_build_object('from', source, 'to', target, 'performances_from', from_day,
                                                 'performances_before', before_day, 'rows', tickets_moved,
                                                 'first_performance', first_performance, 'last_performance', last_performance))),
           ('sales', upper(direction), session_user, DEFAULT,
            jsonb_build_object('from', source, 'to', target, 'rows', sales_moved, 'amount_paid', amount_moved));

    PERFORM set_config('theatre.season_moved', jsonb_build_array(
        jsonb_build_object('moved', 'tickets', 'way', source || ' → ' || target, 'rows', tickets_moved,
                           'performances', to_char(first_performance, 'YYYY-MM-DD HH24:MI')
                                           || ' … ' || to_char(last_performance, 'YYYY-MM-DD HH24:MI')),
        jsonb_build_object('moved', 'sales', 'way', source || ' → ' || target, 'rows', sales_moved, 'amount_paid', amount_moved))::text, true);
END
$$;

SELECT moved, way AS "from → to", rows, amount_paid, performances
FROM jsonb_to_recordset(current_setting('theatre.season_moved')::jsonb)
     AS moved (moved text, way text, rows bigint, amount_paid numeric(12,2), performances text);

COMMIT;

-- The rows that left one side are dead space there until vacuumed, and the planner
-- must learn both sides' new sizes; neither can run inside the transaction.
VACUUM (ANALYZE) quillon_dz.tickets, quillon_dz.sales, quillon_dz_archive.tickets, quillon_dz_archive.sales;
