#!/usr/bin/env bash
# sql/check.sql on a private cluster of its own on the loopback, set up as the guide's single
# server is (TLS, WAL archiving, pg_hba lines for the office's groups on a network), then with
# a hot standby: a healthy database, new or adopted, prints nothing and exits 0; a database or
# server broken in one way prints the line for it and exits non-zero; the schema's owner, who
# may not read pg_hba.conf, and a run on the standby are told on the error output what was
# left out, and that alone fails nothing. About 25 s.
set -euo pipefail

THEATRE_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
# shellcheck source=tools/lib.sh
source "$THEATRE_ROOT/tools/lib.sh"
CHECK=$THEATRE_ROOT/sql/check.sql

failures=0
fail() { printf 'FAIL: %s\n' "$*" >&2; failures=$((failures + 1)); }
pass() { printf 'PASS: %s\n' "$*"; }

start_private_cluster check
make_test_certificates "$WORK/certs"
pg_enable_ssl "$PGDATA_DIR" "$WORK/certs"
ARCHIVE=$WORK/archive
mkdir -p "$ARCHIVE"
[ "$(id -u)" -eq 0 ] && chown postgres:postgres "$ARCHIVE"
cat >>"$PGDATA_DIR/postgresql.conf" <<CONF
archive_mode = on
archive_command = 'cp %p $ARCHIVE/%f'
archive_timeout = 60s
CONF
HBA=$PGDATA_DIR/pg_hba.conf
# The office's groups from a network: no line for the check.
printf '%s\n' 'hostssl all +ticket_office,+ticket_cashier,+ticket_admin 10.0.0.0/24 scram-sha-256' \
    'hostssl replication replicator 10.0.0.0/24 scram-sha-256' >>"$HBA"
cp "$HBA" "$WORK/pg_hba.conf.healthy"
pg_stop "$PGDATA_DIR"
pg_start "$PGDATA_DIR" "$PORT"

psql_db() { local db=$1; shift; psql_super "$PORT" "$SUPERPASS" -d "$db" "$@"; }
# An administrator's own psql settings, each of which would show in the output (made quietly).
printf '%s\n' '\set QUIET on' '\timing on' '\x on' '\pset format wrapped' '\pset footer on' '\pset null (none)' \
    '\set QUIET off' >"$WORK/psqlrc"
# run_check DB [LOGIN PASSWORD]: check.sql as an administrator runs it, with those settings
# (on the server at CHECK_PORT, by default the primary's);
# its output, its error output and its exit status in $WORK/out, $WORK/err and $status.
run_check() {
    local db=$1 login=${2:-postgres} password=${3:-$SUPERPASS}
    status=0
    PSQLRC=$WORK/psqlrc PGPASSWORD=$password psql -h 127.0.0.1 -p "${CHECK_PORT:-$PORT}" -U "$login" -d "$db" -v ON_ERROR_STOP=1 \
        "${CHECK_ARGS[@]}" -f "$CHECK" >"$WORK/out" 2>"$WORK/err" </dev/null || status=$?
}
# expect_healthy LABEL: nothing printed at all, exit status 0.
expect_healthy() {
    if [ "$status" -eq 0 ] && [ ! -s "$WORK/out" ] && [ ! -s "$WORK/err" ]; then
        pass "$1: nothing printed, exit status 0"
    else
        fail "$1: exit status $status, printed: $(cat "$WORK/out" "$WORK/err")"
    fi
}
# expect_line LABEL TEXT: a line of the output holds TEXT, and the exit status is not 0.
expect_line() {
    if [ "$status" -ne 0 ] && grep -qF -- "$2" "$WORK/out"; then
        pass "$1: named, exit status $status"
        grep -F -- "$2" "$WORK/out" | sed 's/^/    /'
    else
        fail "$1: exit status $status, no line with \"$2\" in: $(cat "$WORK/out" "$WORK/err")"
    fi
}
CHECK_ARGS=()
# set_server NAME VALUE: a server setting, from a reload on (VALUE empty: its default again;
# a time in the setting's own unit).
set_server() {
    if [ -n "$2" ]; then
        psql_db postgres -c "ALTER SYSTEM SET $1 = '$2'"
    else
        psql_db postgres -c "ALTER SYSTEM RESET $1"
    fi
    psql_db postgres -Atc "SELECT pg_reload_conf()" >/dev/null
    local wanted
    wanted=$(psql_db postgres -Atc "SELECT coalesce(nullif('$2', ''), boot_val) FROM pg_settings WHERE name = '$1'")
    for _ in $(seq 1 50); do
        [ "$(psql_db postgres -Atc "SELECT setting FROM pg_settings WHERE name = '$1'")" = "$wanted" ] && return 0
        sleep 0.2
    done
    die "the server did not take $1 = $2"
}
# wait_for_archiver failing|working: until the archiver's last try failed, or succeeded.
wait_for_archiver() {
    local condition
    case $1 in
        failing) condition="last_failed_time > coalesce(last_archived_time, '-infinity')" ;;
        working) condition="last_failed_time IS NULL OR last_archived_time > last_failed_time" ;;
    esac
    psql_db postgres -Atc "SELECT pg_current_xact_id()" -c "SELECT pg_switch_wal()" >/dev/null
    for _ in $(seq 1 450); do
        [ "$(psql_db postgres -Atc "SELECT $condition FROM pg_stat_archiver")" = t ] && return 0
        sleep 0.2
    done
    die "the archiver is not $1 after 90 s"
}
# make_archiving_late: archiving that neither fails nor keeps up, and a check told to call
# a second past archive_timeout late.
make_archiving_late() {
    set_server archive_timeout 1
    set_server archive_command "sleep 10 && cp %p $ARCHIVE/%f"
    psql_db postgres -Atc "SELECT pg_current_xact_id()" -c "SELECT pg_switch_wal()" >/dev/null
    for _ in $(seq 1 50); do
        [ "$(psql_db postgres -Atc "SELECT now() - last_archived_time > interval '3 seconds' FROM pg_stat_archiver")" = t ] && break
        sleep 0.2
    done
    CHECK_ARGS=(-v archive_late_after='1 second')
}
hba_add() { printf '%s\n' "$1" >>"$HBA"; }
hba_restore() { cp "$WORK/pg_hba.conf.healthy" "$HBA"; }

echo "--- a healthy new database"
create_theatre_db "$PORT" "$SUPERPASS" healthy demo
wait_for_archiver working
run_check healthy
expect_healthy "a new database with the demo data"

echo "--- a database broken in one way"
# Each case: what is broken | how (shell, run with $db the case's database) | how it is
# undone, for what outlives the database (roles, the server's settings) | a text of its line
cases=(
    "PUBLIC granted on a table|in_db 'GRANT SELECT, UPDATE (password_hash) ON quillon_dz.users TO PUBLIC'||PUBLIC, that is every role, holds rights on the program's objects: SELECT, UPDATE (password_hash) on TABLE quillon_dz.users: REVOKE SELECT, UPDATE (password_hash) ON TABLE quillon_dz.users FROM PUBLIC"
    "PUBLIC granted on a function|in_db 'GRANT EXECUTE ON FUNCTION quillon_dz.trusted_session() TO PUBLIC'||EXECUTE on FUNCTION quillon_dz.trusted_session(): REVOKE EXECUTE ON FUNCTION quillon_dz.trusted_session() FROM PUBLIC"
    "PUBLIC granted on a sequence|in_db 'GRANT UPDATE ON SEQUENCE quillon_dz.tickets_ticket_id_seq TO PUBLIC'||UPDATE on SEQUENCE quillon_dz.tickets_ticket_id_seq"
    "CREATE granted on the schema to PUBLIC|in_db 'GRANT CREATE ON SCHEMA quillon_dz_archive TO PUBLIC'||PUBLIC, that is every role, may create objects in the schema quillon_dz_archive, which the program's logins would then use: REVOKE CREATE ON SCHEMA quillon_dz_archive FROM PUBLIC"
    "CREATE granted on the schema|in_db 'GRANT CREATE ON SCHEMA quillon_dz TO ticket_cashier'||the role ticket_cashier may create objects in the schema quillon_dz, which the program's logins would then use: REVOKE CREATE ON SCHEMA quillon_dz FROM ticket_cashier"
    "a group with a right upgrade.sql does not give|in_db 'GRANT TRUNCATE ON quillon_dz.sales TO ticket_cashier; GRANT UPDATE (role) ON quillon_dz.users TO ticket_admin'||the group role ticket_admin holds rights that upgrade.sql does not give it: UPDATE (role) on TABLE quillon_dz.users: REVOKE UPDATE (role) ON TABLE quillon_dz.users FROM ticket_admin"
    "a login with rights of its own|in_db 'CREATE ROLE clerk_own LOGIN; GRANT SELECT ON quillon_dz.tickets TO clerk_own'|in_db 'DROP OWNED BY clerk_own; DROP ROLE clerk_own'|the role clerk_own holds rights of its own on the program's objects: SELECT on TABLE quillon_dz.tickets: put its login in a group"
    "a login in the schema owner's role|in_db 'CREATE ROLE clerk_trusted LOGIN IN ROLE postgres'|in_db 'DROP ROLE clerk_trusted'|the login clerk_trusted is a member of the schema's owner postgres, so the sale guard does not hold it"
    "a group with an attribute|in_db 'ALTER ROLE ticket_admin CREATEDB'|in_db 'ALTER ROLE ticket_admin NOCREATEDB'|the group role ticket_admin has the attributes CREATEDB, which any login in it may take by SET ROLE: ALTER ROLE ticket_admin NOCREATEDB"
    "a group in another role|in_db 'GRANT pg_read_server_files TO ticket_office'|in_db 'REVOKE pg_read_server_files FROM ticket_office'|the group role ticket_office is a member of pg_read_server_files"
    "a group's setting in the database|in_db \"ALTER ROLE ticket_cashier IN DATABASE \$db SET search_path = public\"||has settings of its own in this database (search_path=public): ALTER ROLE ticket_cashier IN DATABASE"
    "a login's setting|in_db 'CREATE ROLE kassa_set LOGIN IN ROLE ticket_office; ALTER ROLE kassa_set SET default_transaction_read_only = on'|in_db 'DROP ROLE kassa_set'|the login kassa_set has settings of its own (default_transaction_read_only=on): ALTER ROLE kassa_set RESET ALL"
    "a CHECK for new rows only, with a bad row|in_db 'ALTER TABLE quillon_dz.tickets DROP CONSTRAINT tickets_price_check; UPDATE quillon_dz.tickets SET price = -5 WHERE ticket_id IN (3, 1); ALTER TABLE quillon_dz.tickets ADD CONSTRAINT tickets_price_check CHECK (price >= 0) NOT VALID'||quillon_dz.tickets: the rule tickets_price_check holds for new rows only (NOT VALID), and the rows ticket_id = 1, 3 break it: mend them, then ALTER TABLE quillon_dz.tickets VALIDATE CONSTRAINT tickets_price_check"
    "a reference for new rows only, with a bad row|in_db 'ALTER TABLE quillon_dz.tickets DROP CONSTRAINT tickets_show_id_fkey; UPDATE quillon_dz.tickets SET show_id = 9999 WHERE ticket_id = 2; ALTER TABLE quillon_dz.tickets ADD CONSTRAINT tickets_show_id_fkey FOREIGN KEY (show_id) REFERENCES quillon_dz.shows NOT VALID'||the rule tickets_show_id_fkey holds for new rows only (NOT VALID), and the rows ticket_id = 2 break it"
    "a rule for new rows only that nothing breaks|in_db 'ALTER TABLE quillon_dz.sales DROP CONSTRAINT sales_amount_paid_check, ADD CONSTRAINT sales_amount_paid_check CHECK (amount_paid >= 0) NOT VALID'||quillon_dz.sales: the rule sales_amount_paid_check holds for new rows only (NOT VALID), though no row breaks it: ALTER TABLE quillon_dz.sales VALIDATE CONSTRAINT sales_amount_paid_check"
    "a password as typed|in_db \"UPDATE quillon_dz.users SET password_hash = 'admin123' WHERE user_id = 1\"||accounts keep their password as typed, not as an argon2id hash (user_id = 1): run theatre --rehash-passwords as the guide says"
    "a hash of another kind|in_db \"UPDATE quillon_dz.users SET password_hash = '\\\$2b\\\$10\\\$N9qo8uLOickgx2ZMRZoMyeIjZAgcfl7p92ldGxad68LJZdL17lhWy' WHERE user_id = 2\"||accounts cannot sign in, as their password_hash is a hash of another kind than argon2id (user_id = 2)"
    "an argon2id hash beyond sign-in's costs|in_db \"UPDATE quillon_dz.users SET password_hash = replace(password_hash, 'm=65536', 'm=1048576') WHERE user_id = 2\"||accounts cannot sign in, as their argon2id hash asks more than sign-in allows"
    "an account whose is_active is null|in_db 'UPDATE quillon_dz.users SET is_active = NULL WHERE user_id IN (2, 3)'||accounts cannot sign in, as is_active is null, which the program takes for blocked (user_id = 2, 3)"
    "an account of a role the program does not know|in_db \"ALTER TABLE quillon_dz.users DROP CONSTRAINT users_role_check; UPDATE quillon_dz.users SET role = 'manager' WHERE user_id = 3; ALTER TABLE quillon_dz.users ADD CONSTRAINT users_role_check CHECK (role IN ('admin', 'cashier', 'buyer')) NOT VALID\"||accounts have a role that the program does not know ('manager'; user_id = 3), so they get the tickets tab alone"
    "an older schema step|in_db 'DELETE FROM quillon_dz.schema_steps WHERE step = (SELECT max(step) FROM quillon_dz.schema_steps)'||older than these scripts' step"
    "no schema at all|in_db 'DROP SCHEMA quillon_dz CASCADE'||the database holds no schema of the theatre (no step in quillon_dz.schema_steps)"
    "a pg_hba line for a superuser from a network|hba_add 'host all postgres 10.1.0.0/16 scram-sha-256'|hba_restore|(host all postgres 10.1.0.0/16 scram-sha-256) lets postgres in from the network"
    "a pg_hba line for everybody from anywhere|hba_add 'hostssl all all 0.0.0.0/0 scram-sha-256'|hba_restore|(hostssl all all 0.0.0.0/0 scram-sha-256) lets postgres in from the network"
    "TLS off|set_server ssl off|set_server ssl on|TLS is off (ssl = off)"
    "a replication slot with no standby|in_db \"SELECT pg_create_physical_replication_slot('db2')\"|in_db \"SELECT pg_drop_replication_slot('db2')\"|the replication slot db2 has no standby connected"
    "WAL archiving late|make_archiving_late|CHECK_ARGS=(); set_server archive_command 'cp %p $ARCHIVE/%f'; set_server archive_timeout 60|WAL archiving is late: the last WAL file archived, "
    "a failing archive_command|set_server archive_command false; wait_for_archiver failing|set_server archive_command 'cp %p $ARCHIVE/%f'; wait_for_archiver working|WAL archiving fails: its last try, of "
    # Last: while it is set, a commit on this server waits for ever.
    "a missing synchronous standby|set_server synchronous_standby_names 'FIRST 1 (db2)'|set_server synchronous_standby_names ''|synchronous_standby_names is 'FIRST 1 (db2)', but 0 of the 1 standbys it asks for streams as synchronous (no standby is connected)"
)
case_number=0
for entry in "${cases[@]}"; do
    IFS='|' read -r label break undo expected <<<"$entry"
    case_number=$((case_number + 1))
    db=broken_$case_number
    psql_db postgres -c "CREATE DATABASE $db TEMPLATE healthy"
    in_db() { PGOPTIONS="-c client_min_messages=warning" psql_db "$db" -c "$1" >/dev/null; }
    eval "$break"
    run_check "$db"
    expect_line "$label" "$expected"
    [ "$(wc -l <"$WORK/out")" -eq "$(grep -c . "$WORK/out")" ] || fail "$label: an empty line in the output"
    [ -z "$undo" ] || eval "$undo"
    psql_db postgres -c "DROP DATABASE $db"
done
# Everything undone: the cluster is healthy again.
run_check healthy
expect_healthy "the new database, once every case is undone"

echo "--- with a hot standby"
STANDBY=$WORK/standby
free_port STANDBY_PORT
trap 'pg_stop "$STANDBY"; pg_stop "$PGDATA_DIR"; rm -rf "$WORK"' EXIT
mkdir -p -m 700 "$STANDBY"
[ "$(id -u)" -eq 0 ] && chown postgres:postgres "$STANDBY"
as_pg_owner env PGPASSWORD="$SUPERPASS" "$PG_BIN/pg_basebackup" -h 127.0.0.1 -p "$PORT" -U postgres -D "$STANDBY" -R \
    2>"$WORK/basebackup.log" || { cat "$WORK/basebackup.log" >&2; die "pg_basebackup failed"; }
# The walreceiver gives the cluster's name as its application_name.
echo "cluster_name = 'db2'" >>"$STANDBY/postgresql.conf"
pg_start "$STANDBY" "$STANDBY_PORT"
# wait_for_standby SYNC_STATE: until db2 streams in that state.
wait_for_standby() {
    for _ in $(seq 1 150); do
        [ "$(psql_db postgres -Atc "SELECT count(*) FROM pg_stat_replication WHERE application_name = 'db2' AND state = 'streaming' AND sync_state = '$1'")" = 1 ] && return 0
        sleep 0.2
    done
    die "the standby db2 does not stream as $1"
}
wait_for_standby async
set_server synchronous_standby_names 'FIRST 1 (db2)'
wait_for_standby sync
run_check healthy
expect_healthy "the synchronous standby asked for, streaming"
# Each case: what synchronous_standby_names asks for | the state db2 then streams in | a text of its line
standby_cases=(
    "FIRST 1 (db3)|async|synchronous_standby_names is 'FIRST 1 (db3)', but 0 of the 1 standbys it asks for streams as synchronous (connected: db2 streaming async)"
    "ANY 2 (db2, db3)|quorum|synchronous_standby_names is 'ANY 2 (db2, db3)', but 1 of the 2 standbys it asks for streams as synchronous (connected: db2 streaming quorum)"
)
for entry in "${standby_cases[@]}"; do
    IFS='|' read -r names state expected <<<"$entry"
    set_server synchronous_standby_names "$names"
    wait_for_standby "$state"
    run_check healthy
    expect_line "a standby streaming, but $names asked for" "$expected"
done
# A standby that replays late, and a check told that a second is too late (the standby
# synchronous again, so that the writes below do not wait for one that is not there).
set_server synchronous_standby_names 'FIRST 1 (db2)'
wait_for_standby sync
PGPASSWORD=$SUPERPASS psql -X -q -h 127.0.0.1 -p "$STANDBY_PORT" -U postgres -d postgres \
    -c "ALTER SYSTEM SET recovery_min_apply_delay = '3s'" -c "SELECT pg_reload_conf()" >/dev/null
for _ in $(seq 1 100); do
    psql_db healthy -c "SET synchronous_commit = local" -c "UPDATE quillon_dz.shows SET title = title WHERE show_id = 1" >/dev/null
    [ "$(psql_db postgres -Atc "SELECT replay_lag > interval '2 seconds' FROM pg_stat_replication WHERE application_name = 'db2'")" = t ] && break
    sleep 0.2
done
CHECK_ARGS=(-v replay_lag_bound='1 second')
run_check healthy
CHECK_ARGS=()
expect_line "a standby that replays late" "the standby db2 replays 00:00:0"
set_server synchronous_standby_names ''
CHECK_PORT=$STANDBY_PORT run_check healthy
if [ "$status" -eq 0 ] && [ ! -s "$WORK/out" ] && grep -q "^not checked on a standby: WAL archiving and the standbys" "$WORK/err"; then
    pass "on the standby: the database checked, and what is the primary's to tell named on the error output"
else
    fail "on the standby: exit status $status, printed: $(cat "$WORK/out" "$WORK/err")"
fi
pg_stop "$STANDBY"

echo "--- a theatre's own database, adopted, then mended"
OWNER_PASS=$(random_secret)
psql_db postgres -c "CREATE ROLE theatre_owner LOGIN PASSWORD '$OWNER_PASS'" -c "CREATE ROLE office_clerk LOGIN" \
    -c "CREATE DATABASE own OWNER theatre_owner"
psql_db own -f "$THEATRE_ROOT/tests/sql/upgrade/theatre_own.sql" >/dev/null
psql_db own -v move_tables=1 -v replace_audit=1 -f "$THEATRE_ROOT/sql/upgrade.sql" >/dev/null 2>&1
run_check own
for expected in \
    "the role office_clerk holds rights of its own on the program's objects: USAGE on SCHEMA quillon_dz; SELECT, UPDATE, USAGE on SEQUENCE quillon_dz.accounting_accounting_id_seq;" \
    "DELETE, INSERT, REFERENCES, SELECT, UPDATE on TABLE quillon_dz.accounting; REFERENCES, SELECT on TABLE quillon_dz.audit_log;" \
    "quillon_dz.tickets: the rule tickets_price_check holds for new rows only (NOT VALID), and the rows ticket_id = 4 break it" \
    "quillon_dz.tickets: the rule tickets_show_id_not_null holds for new rows only (NOT VALID), and the rows ticket_id = 5 break it" \
    "quillon_dz.tickets: the rule tickets_status_check holds for new rows only (NOT VALID), and the rows ticket_id = 6 break it" \
    "accounts keep their password as typed, not as an argon2id hash (user_id = 1, 2, 3)"; do
    expect_line "adopted: $expected" "$expected"
done
[ "$(wc -l <"$WORK/out")" -eq 5 ] && pass "adopted: no other line" || fail "adopted: other lines: $(cat "$WORK/out")"
# Mended as the lines say; the passwords get a hash of the form theatre --hash-password writes.
ARGON2ID='$argon2id$v=19$m=65536,t=2,p=1$BlNyewT2t3qgI5ugcUb67g$dPMgp1CDWB6COILYpEoRM7TCCDpjRdtZ7dbtiyCfzNQ'
psql_db own -v hash="$ARGON2ID" >/dev/null <<'SQL'
GRANT ticket_office TO office_clerk;
REVOKE ALL ON ALL TABLES IN SCHEMA quillon_dz, quillon_dz_archive FROM office_clerk;
REVOKE ALL ON ALL SEQUENCES IN SCHEMA quillon_dz, quillon_dz_archive FROM office_clerk;
REVOKE ALL ON ALL FUNCTIONS IN SCHEMA quillon_dz, quillon_dz_archive FROM office_clerk;
REVOKE ALL ON SCHEMA quillon_dz, quillon_dz_archive FROM office_clerk;
UPDATE quillon_dz.tickets SET price = 100 WHERE ticket_id = 4;
UPDATE quillon_dz.tickets SET show_id = 1 WHERE ticket_id = 5;
UPDATE quillon_dz.tickets SET status = 'бронь' WHERE ticket_id = 6;
ALTER TABLE quillon_dz.tickets VALIDATE CONSTRAINT tickets_price_check;
ALTER TABLE quillon_dz.tickets VALIDATE CONSTRAINT tickets_show_id_not_null;
ALTER TABLE quillon_dz.tickets VALIDATE CONSTRAINT tickets_status_check;
UPDATE quillon_dz.users SET password_hash = :'hash';
SQL
run_check own
expect_healthy "the adopted database, mended, as a superuser"
run_check own theatre_owner "$OWNER_PASS"
if [ "$status" -eq 0 ] && [ ! -s "$WORK/out" ] && grep -q "^not checked: which pg_hba.conf lines" "$WORK/err" &&
    grep -q "^not checked: whether the standbys stream" "$WORK/err"; then
    pass "the adopted database, mended, as the schema's owner: what it may not read is named on the error output alone"
else
    fail "as the schema's owner: exit status $status, printed: $(cat "$WORK/out" "$WORK/err")"
fi
hba_add 'hostssl all +ticket_office,+ticket_cashier,+ticket_admin,theatre_owner 10.0.0.0/24 scram-sha-256'
run_check own
expect_line "the owner's own line on the office's network" \
    "(hostssl all +ticket_office,+ticket_cashier,+ticket_admin,theatre_owner 10.0.0.0/24 scram-sha-256) lets theatre_owner in from the network"
hba_restore

if [ "$failures" -gt 0 ]; then
    echo "$failures check(s) failed" >&2
    exit 1
fi
echo "all checks passed"
