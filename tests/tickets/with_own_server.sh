#!/usr/bin/env bash
# Runs a test binary (the first argument) against a server of its own on the loopback, one
# that the test may crash and reconfigure, and PgBouncer in front of it: the test fixtures'
# variables point at the server, with the schema's template and the office login as
# tools/test.sh makes them. Thrown away at the end.
set -euo pipefail

THEATRE_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
# shellcheck source=tools/lib.sh
source "$THEATRE_ROOT/tools/lib.sh"

BINARY=$1
shift

start_private_cluster own-server
create_theatre_db "$PORT" "$SUPERPASS" theatre_template
create_office_login "$PORT" "$SUPERPASS" kassa "$OFFICE_PASS"

# PgBouncer in front of it as the guide sets it up, for every database, with one server
# connection, so that the test knows which server process serves the office login.
BOUNCER=$WORK/bouncer
free_port BOUNCER_PORT
mkdir -p -m 700 "$BOUNCER"
(umask 077 && printf '"kassa" "%s"\n' "$OFFICE_PASS" >"$BOUNCER/userlist.txt")
cat >"$BOUNCER/pgbouncer.ini" <<INI
[databases]
* = host=127.0.0.1 port=$PORT

[pgbouncer]
listen_addr = 127.0.0.1
listen_port = $BOUNCER_PORT
unix_socket_dir =
auth_type = scram-sha-256
auth_file = $BOUNCER/userlist.txt
pool_mode = transaction
default_pool_size = 1
max_client_conn = 20
ignore_startup_parameters = options,extra_float_digits
logfile = $BOUNCER/pgbouncer.log
pidfile = $BOUNCER/pgbouncer.pid
INI
[ "$(id -u)" -eq 0 ] && chown -R postgres:postgres "$BOUNCER"
trap 'pgbouncer_stop "$BOUNCER"; pg_stop "$PGDATA_DIR"; rm -rf "$WORK"' EXIT
as_pg_owner pgbouncer -d -q "$BOUNCER/pgbouncer.ini" || { cat "$BOUNCER/pgbouncer.log" >&2; die "PgBouncer did not start"; }
wait_for_port 127.0.0.1 "$BOUNCER_PORT" "$BOUNCER/pgbouncer.log" || die "PgBouncer does not listen on port $BOUNCER_PORT"

export THEATRE_TEST_PGHOST=127.0.0.1 THEATRE_TEST_PGPORT=$PORT
export THEATRE_TEST_PGSUPERUSER=postgres THEATRE_TEST_PGSUPERPASS=$SUPERPASS
export THEATRE_TEST_OFFICE_USER=kassa THEATRE_TEST_OFFICE_PASS=$OFFICE_PASS
export THEATRE_TEST_TEMPLATE=theatre_template THEATRE_TEST_BOUNCER_PORT=$BOUNCER_PORT
unset PGHOST PGPORT PGUSER PGPASSWORD PGSERVICE PGSERVICEFILE
"$BINARY" "$@"
