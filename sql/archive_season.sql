-- Moves finished seasons out of the tables that the program reads: every ticket whose
-- performance is before the given date, with all its sales, into the schema
-- quillon_dz_archive, each row with its key and values. Run by psql as the schema's owner
-- or a superuser, when few sales are being made (sales wait while it runs):
--   psql -d dbwork -v before=2026-07-01 -f archive_season.sql
-- A date after today is refused unless -v allow_future=1 is given. One transaction; the
-- audit trail gets one row for the tickets and one for the sales that moved. The tables
-- are vacuumed and analysed afterwards. restore_season.sql brings seasons back.

\set ON_ERROR_STOP on
\set season_move archive
\if :{?before}
\else
    \set before ''
\endif
\if :{?allow_future}
\else
    \set allow_future 0
\endif
\set from ''
\ir season_move.sql
