-- Runs sql/add_performances.sql (with the same -v variables) and prints, before and after
-- it, the server process's CPU clock ticks and the wall clock, then the tickets made.
-- The server must run on this machine as this user (the benchmark's private cluster).
SELECT pg_backend_pid() AS backend \gset
\setenv BENCH_BACKEND :backend
\! awk '{ printf "%d ", $14 + $15 }' /proc/$BENCH_BACKEND/stat; date +%s.%N
\o /dev/null
\ir ../sql/add_performances.sql
\o
\! awk '{ printf "%d ", $14 + $15 }' /proc/$BENCH_BACKEND/stat; date +%s.%N
SELECT count(*) FROM quillon_dz.tickets;
