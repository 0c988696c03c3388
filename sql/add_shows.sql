-- Adds shows to the repertoire and accounting records (the managers that tickets are
-- booked to). Run by psql as a superuser once schema.sql is loaded:
--   psql -d dbwork -v shows='Вишнёвый сад|Чайка' -v accounting='Кузнецова О. П.' -f add_shows.sql
-- Each variable is a list separated by "|" (titles may hold commas); either may be left
-- out. A title or a manager already in the database is refused, and then nothing is added.

\set ON_ERROR_STOP on

\if :{?shows}
\else
    \set shows ''
\endif
\if :{?accounting}
\else
    \set accounting ''
\endif

SET theatre.new_shows = :'shows';
SET theatre.new_accounting = :'accounting';

DO $$
DECLARE
    titles text[] := array_remove(regexp_split_to_array(btrim(current_setting('theatre.new_shows')), '\s*\|\s*'), '');
    managers text[] := array_remove(regexp_split_to_array(btrim(current_setting('theatre.new_accounting')), '\s*\|\s*'), '');
    repeated text;
BEGIN
    IF cardinality(titles) = 0 AND cardinality(managers) = 0 THEN
        RAISE EXCEPTION 'give shows=''title|title...'' or accounting=''manager|manager...'' (or both)';
    END IF;
    SELECT t INTO repeated FROM unnest(titles) AS t
    WHERE t IN (SELECT title FROM quillon_dz.shows) OR (SELECT count(*) FROM unnest(titles) AS u WHERE u = t) > 1
    LIMIT 1;
    IF repeated IS NOT NULL THEN
        RAISE EXCEPTION 'the show "%" is already in the repertoire or given twice', repeated;
    END IF;
    SELECT m INTO repeated FROM unnest(managers) AS m
    WHERE m IN (SELECT manager_name FROM quillon_dz.accounting) OR (SELECT count(*) FROM unnest(managers) AS u WHERE u = m) > 1
    LIMIT 1;
    IF repeated IS NOT NULL THEN
        RAISE EXCEPTION 'the accounting record "%" exists already or is given twice', repeated;
    END IF;
    INSERT INTO quillon_dz.shows (title) SELECT t FROM unnest(titles) WITH ORDINALITY AS x (t, n) ORDER BY n;
    INSERT INTO quillon_dz.accounting (manager_name) SELECT m FROM unnest(managers) WITH ORDINALITY AS x (m, n) ORDER BY n;
    RAISE NOTICE '% shows and % accounting records added', cardinality(titles), cardinality(managers);
END
$$;
