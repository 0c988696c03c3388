#!/usr/bin/env bash
# What the SQL scripts and the shared shell helpers leave behind, on a private cluster of
# its own on the loopback: folders and secret files that nobody else can read, a package
# install that leaves no setting behind (also when it fails or is stopped), group roles
# checked before the schema uses them, demo data only into an empty database, and a login
# password that never reaches the server's log.
set -euo pipefail
umask 022  # as open as a usual login: nothing below may rely on the caller's umask

THEATRE_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
# shellcheck source=tools/lib.sh
source "$THEATRE_ROOT/tools/lib.sh"

failures=0
fail() { printf 'FAIL: %s\n' "$*" >&2; failures=$((failures + 1)); }
pass() { printf 'PASS: %s\n' "$*"; }

# Secrets are the owner's alone; folders that the postgres OS user must pass through
# may let its group in, but never everybody.
mode_of() { stat -c %a "$1"; }
private_to_owner() { [ $(("0$(mode_of "$1")" & 077)) -eq 0 ]; }
closed_to_others() { [ $(("0$(mode_of "$1")" & 007)) -eq 0 ]; }

start_private_cluster sqlscripts
psql_db() { local db=$1; shift; psql_super "$PORT" "$SUPERPASS" -d "$db" "$@"; }

echo "--- private folders and secret files"
closed_to_others "$WORK" && pass "the work folder" || fail "the work folder is open to others ($(mode_of "$WORK"))"
private_to_owner "$PGDATA_DIR" && pass "the cluster's folder" || fail "the cluster's folder is $(mode_of "$PGDATA_DIR")"
make_test_certificates "$WORK/certs"
closed_to_others "$WORK/certs" || fail "the certificates' folder is $(mode_of "$WORK/certs")"
for key in "$WORK"/certs/*.key; do
    private_to_owner "$key" || fail "$(basename "$key") is $(mode_of "$key")"
done
pass "certificate keys"
# Not even for a moment: every command run once the user list exists notes its mode.
SNOOP=$WORK/snoop
mkdir "$SNOOP"
for tool in cat chown; do
    printf '#!/bin/sh
[ -e "$SNOOP_FILE" ] && stat -c %%a "$SNOOP_FILE" >>"$SNOOP_LOG"
exec %s "$@"
' \
        "$(command -v "$tool")" >"$SNOOP/$tool"
    chmod +x "$SNOOP/$tool"
done
free_port BOUNCER_PORT
PATH="$SNOOP:$PATH" SNOOP_FILE=$WORK/bouncer/userlist.txt SNOOP_LOG=$WORK/snoop.log \
    pgbouncer_start "$WORK/bouncer" "$BOUNCER_PORT" "$PORT" postgres kassa "$(random_secret)"
pgbouncer_stop "$WORK/bouncer"
private_to_owner "$WORK/bouncer" || fail "PgBouncer's folder is $(mode_of "$WORK/bouncer")"
[ -s "$WORK/snoop.log" ] || fail "no command ran after the user list was written: the check proves nothing"
if grep -qv '^[4-7]00$' "$WORK/snoop.log" || ! private_to_owner "$WORK/bouncer/userlist.txt"; then
    fail "PgBouncer's user list was readable by others: modes $(sort -u "$WORK/snoop.log" | tr '\n' ' ')"
else
    pass "PgBouncer's user list"
fi

echo "--- PgBouncer that is slow to listen, or never does"
# Stand-ins for PgBouncer: one starts the real one only after 15 s, as on a busy machine
# (longer than a wait of a few seconds may last), and only while its settings are still
# there, so none is left running after this test; the other writes a line to its log and
# never listens.
SLOW=$WORK/slow-pgbouncer DEAD=$WORK/dead-pgbouncer
mkdir -p "$SLOW" "$DEAD"
printf '#!/bin/sh\n(sleep 15; [ -f "$3" ] && exec %s "$@") >/dev/null 2>&1 &\n' "$(command -v pgbouncer)" >"$SLOW/pgbouncer"
printf '#!/bin/sh\necho "stand-in: cannot listen" >>"$(sed -n "s/^logfile = //p" "$3")"\n' >"$DEAD/pgbouncer"
chmod 755 "$SLOW" "$DEAD" "$SLOW/pgbouncer" "$DEAD/pgbouncer"
free_port SLOW_PORT
free_port DEAD_PORT
if output=$(PATH="$SLOW:$PATH" pgbouncer_start "$WORK/slow" "$SLOW_PORT" "$PORT" postgres kassa "$(random_secret)" 2>&1); then
    pass "PgBouncer awaited while it starts"
else
    fail "a slow PgBouncer was given up: $output"
fi
pgbouncer_stop "$WORK/slow"
if output=$(PATH="$DEAD:$PATH" THEATRE_PORT_WAIT_SECONDS=1 \
            pgbouncer_start "$WORK/dead" "$DEAD_PORT" "$PORT" postgres kassa "$(random_secret)" 2>&1); then
    fail "PgBouncer that never listens was taken as started"
else
    grep -q 'stand-in: cannot listen' <<<"$output" && pass "PgBouncer that never listens, with its log" \
        || fail "no log shown: $output"
fi

echo "--- the package install leaves no setting behind"
# ensure_packages with stand-ins for the package tools: one package is missing, and
# apt-get notes whether the setting that stops a default cluster is there while it runs,
# and whether the policy that keeps services from starting is.
STUBS=$WORK/stubs
mkdir -p "$STUBS"
cat >"$STUBS/dpkg-query" <<'EOF'
#!/bin/sh
exit 1
EOF
cat >"$STUBS/sudo" <<'EOF'
#!/bin/sh
exec "$@"
EOF
cat >"$STUBS/apt-get" <<'EOF'
#!/bin/sh
[ "$1" = update ] && exit 0
grep -qx 'create_main_cluster = false' "$THEATRE_CREATECLUSTER_DIR/theatre-no-main.conf" && echo set >>"$APT_LOG"
"$THEATRE_POLICY_RC" etcd start 2>/dev/null || [ $? -ne 101 ] || echo denied >>"$APT_LOG"
case $APT_OUTCOME in
    fail) exit 100 ;;
    hang) touch "$APT_LOG.running"; exec sleep 60 ;;
esac
EOF
chmod +x "$STUBS"/*
# run_install OUTCOME DIR [background]: ensure_packages with apt-get ending as OUTCOME.
run_install() {
    APT_OUTCOME=$1 THEATRE_CREATECLUSTER_DIR=$2 THEATRE_POLICY_RC=$WORK/policy-rc.d APT_LOG=$WORK/apt.log PATH="$STUBS:$PATH" \
        bash -c 'source "$1/tools/lib.sh"; THEATRE_PACKAGES=(postgresql-15); ensure_packages' install "$THEATRE_ROOT" \
        >/dev/null 2>&1
}
# Each case: apt-get's outcome, whether the settings folder was there before, whether
# an older version's setting was left in it.
for case in "ok new -" "fail new -" "ok existing -" "ok existing left" "hang new -"; do
    read -r outcome folder left <<<"$case"
    dir=$WORK/createcluster-$outcome-$folder-$left
    rm -f "$WORK/apt.log" "$WORK/apt.log.running"
    if [ "$folder" = existing ]; then
        mkdir "$dir"
        echo 'other = 1' >"$dir/local.conf"
        [ "$left" = left ] && echo 'create_main_cluster = false' >"$dir/theatre-no-main.conf"
    fi
    if [ "$outcome" = hang ]; then
        # Stopped from the keyboard: the whole process group gets the signal.
        setsid bash -c "$(declare -f run_install); STUBS=$STUBS WORK=$WORK THEATRE_ROOT=$THEATRE_ROOT run_install hang $dir" &
        runner=$!
        for _ in $(seq 1 100); do [ -e "$WORK/apt.log.running" ] && break; sleep 0.1; done
        # Only the group that setsid made, never one that this script shares.
        if [ "$(ps -o pgid= -p "$runner" | tr -d ' ')" = "$runner" ]; then
            kill -TERM -- "-$runner" 2>/dev/null || true
        else
            fail "the install did not get a process group of its own"
            kill -TERM "$runner" 2>/dev/null || true
        fi
        wait "$runner" && status=0 || status=$?
        # The install's own clean-up may still be running after its caller has gone.
        for _ in $(seq 1 50); do [ -e "$dir" ] || break; sleep 0.1; done
    else
        run_install "$outcome" "$dir" && status=0 || status=$?
    fi
    label="install $outcome, settings folder $folder"
    [ "$left" = left ] && label+=", an older setting left in it"
    [ "$(head -n 1 "$WORK/apt.log" 2>/dev/null)" = set ] || fail "$label: no default cluster setting during the install"
    [ "$(sed -n 2p "$WORK/apt.log" 2>/dev/null)" = denied ] || fail "$label: services were free to start during the install"
    [ ! -e "$WORK/policy-rc.d" ] || fail "$label: the policy that stops services outlived the install"
    if [ "$outcome" = ok ]; then
        [ "$status" -eq 0 ] || fail "$label: ensure_packages failed ($status)"
    else
        [ "$status" -ne 0 ] || fail "$label: ensure_packages reported success"
    fi
    if [ "$folder" = existing ]; then
        [ "$(ls "$dir")" = local.conf ] && pass "$label" || fail "$label: the folder holds $(ls "$dir" | tr '\n' ' ')"
    else
        [ ! -e "$dir" ] && pass "$label" || fail "$label: $(ls -A "$dir" | tr '\n' ' ') left behind"
    fi
done

echo "--- group roles of the same names"
# Each case: SQL run first on the cluster, psql options of the schema's run, whether the
# schema must be refused; the cases build on one another.
schema_case=0
check_schema() {
    local setup=$1 options=$2 expect=$3 label=$4 db output
    schema_case=$((schema_case + 1))
    db=roles_$schema_case
    [ -n "$setup" ] && psql_db postgres -c "$setup"
    psql_db postgres -c "CREATE DATABASE $db"
    # shellcheck disable=SC2086
    if output=$(psql_db "$db" $options -f "$THEATRE_ROOT/sql/schema.sql" 2>&1 >/dev/null); then
        [ "$expect" = accepted ] && pass "$label" || fail "$label: the schema was loaded"
    else
        if [ "$expect" = accepted ]; then
            fail "$label: $output"
        elif ! grep -q "already exists and" <<<"$output" || ! grep -q 'adopt_roles=1' <<<"$output"; then
            fail "$label: unclear refusal: $output"
        elif [ -n "$(psql_db "$db" -Atc "SELECT 1 FROM pg_namespace WHERE nspname = 'quillon_dz'")" ]; then
            fail "$label: the refused run left the schema behind"
        else
            pass "$label"
        fi
    fi
}
check_schema "" "" accepted "new roles"
check_schema "" "" accepted "the roles made by an earlier run"
check_schema "CREATE ROLE ticket_admin_member LOGIN IN ROLE ticket_admin" "" accepted "a login added to a group"
check_schema "COMMENT ON ROLE ticket_admin IS NULL" "" refused "a role that the script did not make"
check_schema "" "-v adopt_roles=1" accepted "that role adopted"
check_schema "" "" accepted "the adopted role afterwards"
check_schema "ALTER ROLE ticket_cashier LOGIN" "" refused "a group that can log in"
check_schema "ALTER ROLE ticket_cashier NOLOGIN; GRANT pg_read_all_data TO ticket_office" "" refused \
    "a group that is a member of another role"
check_schema "REVOKE pg_read_all_data FROM ticket_office" "" accepted "the group set right again"

echo "--- demo data only into an empty database"
psql_db postgres -c "CREATE DATABASE demo"
psql_db demo -f "$THEATRE_ROOT/sql/schema.sql" >/dev/null
psql_db demo -f "$THEATRE_ROOT/sql/demo_data.sql" >/dev/null
count_rows() { psql_db "$1" -Atc "SELECT (SELECT count(*) FROM quillon_dz.tickets) || ' ' || (SELECT count(*) FROM quillon_dz.users)"; }
before=$(count_rows demo)
if output=$(psql_db demo -f "$THEATRE_ROOT/sql/demo_data.sql" 2>&1 >/dev/null); then
    fail "the demo data was loaded twice"
else
    grep -q 'already holds tickets or accounts' <<<"$output" || fail "unclear refusal: $output"
    [ "$(count_rows demo)" = "$before" ] && pass "a second load" || fail "a second load changed the data"
fi
psql_db postgres -c "CREATE DATABASE accounts_only"
psql_db accounts_only -f "$THEATRE_ROOT/sql/schema.sql" >/dev/null
psql_db accounts_only -c "INSERT INTO quillon_dz.users (last_name, name, email, password_hash, role)
                          VALUES ('Кассир', 'Настоящий', 'real@example.org', 'x', 'cashier')"
psql_db accounts_only -f "$THEATRE_ROOT/sql/demo_data.sql" >/dev/null 2>&1 && fail "demo data loaded beside real accounts" \
    || { [ "$(count_rows accounts_only)" = "0 1" ] && pass "a database with accounts only"; }

echo "--- a login's password, and its verifier, reach neither a command line nor the server's log"
psql_db postgres -c "ALTER SYSTEM SET log_statement = 'all'" -c "ALTER SYSTEM SET log_min_error_statement = 'error'" \
    -c "ALTER SYSTEM SET log_min_duration_statement = 0" -c "SELECT pg_reload_conf()" >/dev/null
LOGIN_PASSWORD="Kl1ar-$(random_secret)"
create_login "$PORT" "$SUPERPASS" ivanova "$LOGIN_PASSWORD" ticket_cashier
[ "$(PGPASSWORD=$LOGIN_PASSWORD psql -X -h 127.0.0.1 -p "$PORT" -U ivanova -d demo -Atc 'SELECT session_user')" = ivanova ] \
    && pass "the new login signs in with its password" || fail "the new login cannot sign in"
# Each case: what is refused | the login | its password | its group; the login's group
# memberships stay as they were (none for a new one).
refused_logins=(
    "the same login twice|ivanova|$LOGIN_PASSWORD|ticket_cashier"
    "an empty password|petrov||ticket_cashier"
    "the superuser's role as the group|popov|$LOGIN_PASSWORD|postgres"
    "a role of the server's own as the group|pavlov|$LOGIN_PASSWORD|pg_write_all_data"
    "no group|panov|$LOGIN_PASSWORD|"
)
groups_of() {
    psql_db postgres -Atc "SELECT coalesce((SELECT 'a login in ' || coalesce(string_agg(m.roleid::regrole::text, ',' ORDER BY 1), 'no group')
                                            FROM pg_roles r LEFT JOIN pg_auth_members m ON m.member = r.oid
                                            WHERE r.rolname = '$1' GROUP BY r.oid), 'no login')"
}
for entry in "${refused_logins[@]}"; do
    IFS='|' read -r label login login_password group <<<"$entry"
    before=$(groups_of "$login")
    if create_login "$PORT" "$SUPERPASS" "$login" "$login_password" "$group" 2>/dev/null; then
        fail "$label: the login was made"
    elif [ "$(groups_of "$login")" != "$before" ]; then
        fail "$label: refused, but there is now $(groups_of "$login")"
    else
        pass "$label: refused"
    fi
done
if output=$(psql_db postgres -v login=sidorov -v password=x -v group=ticket_cashier -f "$THEATRE_ROOT/sql/create_login.sql" \
            </dev/null 2>&1); then
    fail "a password on the command line was taken"
else
    grep -q 'give no -v password' <<<"$output" && pass "a password on the command line is refused" || fail "unclear refusal: $output"
fi
# Run by a role with CREATEROLE alone: the settings it may not change are named, and with
# SET on them granted it keeps the verifier out as a superuser does.
psql_db postgres -c "CREATE ROLE registrar LOGIN CREATEROLE PASSWORD 'registrar-pw'" >/dev/null
create_login_as_registrar() {
    printf '%s\n%s\n' "$LOGIN_PASSWORD" "$LOGIN_PASSWORD" \
        | PGPASSWORD=registrar-pw setsid -w psql -X -q -h 127.0.0.1 -p "$PORT" -U registrar -d postgres \
            -v ON_ERROR_STOP=1 -v login="$1" -v group=ticket_cashier -f "$THEATRE_ROOT/sql/create_login.sql" 2>&1 >/dev/null
}
output=$(create_login_as_registrar orlova) || fail "a role with CREATEROLE could not make a login: $output"
grep -q "WARNING:  the server's log may show the new login's SCRAM verifier: log_statement = all," <<<"$output" \
    && pass "the settings left on are named" || fail "no warning of the settings left on: $output"
psql_db postgres -c "GRANT SET ON PARAMETER log_statement, log_min_duration_statement, log_min_duration_sample,
                     log_transaction_sample_rate, log_min_error_statement TO registrar" >/dev/null
output=$(create_login_as_registrar sokolov) || fail "a role with CREATEROLE and SET could not make a login: $output"
grep -q WARNING <<<"$output" && fail "a warning with every setting granted: $output"
grep -q 'CREATE ROLE %I LOGIN' "$PGDATA_DIR/server.log" || fail "the server log shows no statements: the check proves nothing"
grep -qF "$LOGIN_PASSWORD" "$PGDATA_DIR/server.log" && fail "the server log holds the password" || pass "the server log"
for login in ivanova sokolov; do
    verifier=$(psql_db postgres -Atc "SELECT rolpassword FROM pg_authid WHERE rolname = '$login'")
    [ "${verifier%%\$*}" = SCRAM-SHA-256 ] || fail "$login has no SCRAM verifier"
    # Its salt and keys, which are the secret part.
    grep -qF "${verifier#*:}" "$PGDATA_DIR/server.log" && fail "the server log holds $login's verifier" \
        || pass "the server log holds no verifier of $login"
done

echo "--- the first administrator's hash reaches neither a command line nor the server's log"
psql_db postgres -c "ALTER SYSTEM SET log_min_duration_statement = 0" -c "SELECT pg_reload_conf()" >/dev/null
psql_db postgres -c "CREATE DATABASE first_admin"
psql_db first_admin -f "$THEATRE_ROOT/sql/upgrade.sql" >/dev/null
SALT=$(random_secret)
ADMIN_HASH="\$argon2id\$v=19\$m=65536,t=2,p=1\$$SALT\$$(random_secret)$(random_secret)"
create_admin() {
    psql_db first_admin -v email=smirnova@theatre.example -v name='Смирнова Елена' \
        -f "$THEATRE_ROOT/sql/create_admin.sql" <<<"$ADMIN_HASH" >/dev/null 2>&1
}
create_admin && pass "the administrator made from the hash on standard input" || fail "create_admin.sql failed"
create_admin && fail "the same administrator was made twice" || true
[ "$(psql_db first_admin -Atc 'SELECT password_hash FROM quillon_dz.users')" = "$ADMIN_HASH" ] \
    || fail "the stored hash is not the one given"
grep -q 'admin_hash_input' "$PGDATA_DIR/server.log" || fail "the server log shows no statements of the script: the check proves nothing"
grep -qF "$SALT" "$PGDATA_DIR/server.log" && fail "the server log holds the hash" || pass "the server log"

echo
if [ "$failures" -gt 0 ]; then
    echo "$failures check(s) failed" >&2
    exit 1
fi
echo "all checks passed"
