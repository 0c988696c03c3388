-- The last schema step that upgrade.sql applies: read by upgrade.sql and by check.sql, so a
-- new step is numbered here once.
\set script_step 3
