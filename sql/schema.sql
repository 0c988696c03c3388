-- Kept for the scripts and habits that name it: upgrade.sql makes the schema on an empty
-- database and brings any other to this release, so the two cannot drift apart.
\ir upgrade.sql
