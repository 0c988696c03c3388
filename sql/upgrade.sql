-- Makes the theatre database, or brings it to the schema of this release, whatever it holds:
-- nothing yet, a database made by an earlier release, or the theatre's own database.
-- Run by psql as a superuser in the theatre's database:
--   psql -v ON_ERROR_STOP=1 -d dbwork -f /usr/share/theatre/upgrade.sql
-- The database records the steps it holds in quillon_dz.schema_steps; each step of
-- upgrade/ is applied once, in order, and all of them in one transaction, so a run that
-- stops leaves the database as it was. A later release adds its changes as new steps.

\set ON_ERROR_STOP on

-- psql -v adopt_roles=1: take existing group roles of our names as they are.
\if :{?adopt_roles}
\else
    \set adopt_roles 0
\endif
-- psql -v adopt_roles_unsafe=1 as well: even one whose logins would pass the sale guard by.
\if :{?adopt_roles_unsafe}
\else
    \set adopt_roles_unsafe 0
\endif

BEGIN;
-- A second run at the same time waits here, then finds the steps applied.
SELECT pg_advisory_xact_lock(hashtext('theatre schema upgrade')) \gset
SET LOCAL theatre.adopt_roles = :'adopt_roles';
SET LOCAL theatre.adopt_roles_unsafe = :'adopt_roles_unsafe';

SET LOCAL client_min_messages = warning;  -- no notice that they exist already
CREATE SCHEMA IF NOT EXISTS quillon_dz;
CREATE TABLE IF NOT EXISTS quillon_dz.schema_steps (
    step       integer PRIMARY KEY,
    name       text NOT NULL,
    applied_at timestamptz NOT NULL DEFAULT now(),
    applied_by text NOT NULL DEFAULT session_user
);
RESET client_min_messages;

-- The last step this script knows.
\ir upgrade/last_step.sql
SELECT coalesce(max(step), 0) AS held_step FROM quillon_dz.schema_steps \gset
SELECT :held_step > :script_step AS too_new \gset
\if :too_new
    SET LOCAL theatre.held_step = :'held_step';
    SET LOCAL theatre.script_step = :'script_step';
    DO $$
    BEGIN
        RAISE EXCEPTION 'this database holds schema step %, newer than this script knows (%): nothing was changed',
            current_setting('theatre.held_step'), current_setting('theatre.script_step')
            USING HINT = 'Run the upgrade.sql of the release that made it, or a later one.';
    END
    $$;
\endif

-- Step 1 makes the program's schema, or brings any database to it. Step 3 is step 1 once
-- more for a database that holds it from an earlier release: step 1 changed in release
-- 1.2.0, and makes what is missing, replaces what differs and keeps what is extra, so it is
-- run again as this release has it.
SELECT :held_step < 3 AS pending \gset
\if :pending
    \ir upgrade/step1_baseline.sql
\endif

SELECT :held_step < 2 AS pending \gset
SELECT :held_step = 2 AS archive_held \gset
\if :pending
    \ir upgrade/step2_archive.sql
\elif :archive_held
    -- Release 1.1.0 gave the archive to whoever ran the upgrade.
    \ir upgrade/step2_archive_owner.sql
\endif

INSERT INTO quillon_dz.schema_steps (step, name)
SELECT step, name FROM (VALUES (1, 'baseline'), (2, 'archive'), (3, 'baseline of release 1.2.0')) AS s (step, name)
WHERE step > :held_step;

COMMIT;
