-- Brings archived seasons back into the tables that the program reads, every row with the
-- key and values it had: the tickets whose performance is on or after "from" and before
-- "before" (either may be left out), with all their sales. Run by psql as the schema's
-- owner or a superuser:
--   psql -d dbwork -v from=2025-09-01 -v before=2026-07-01 -f restore_season.sql
-- One transaction; refused, with nothing moved, when a ticket of the same key or the same
-- seat and time is in the live tables. The audit trail gets one row for the tickets and
-- one for the sales that came back.

\set ON_ERROR_STOP on
\set season_move restore
\if :{?from}
\else
    \set from ''
\endif
\if :{?before}
\else
    \set before ''
\endif
\set allow_future 0
\ir season_move.sql
