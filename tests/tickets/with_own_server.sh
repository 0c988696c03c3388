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
free_port BOUNCER_PORT
trap 'pgbouncer_stop "$WORK/bouncer"; pg_stop "$PGDATA_DIR"; rm -rf "$WORK"' EXIT
pgbouncer_start "$WORK/bouncer" "$BOUNCER_PORT" "$PORT" '*' kassa "$OFFICE_PASS"

export THEATRE_TEST_PGHOST=127.0.0.1 THEATRE_TEST_PGPORT=$PORT
export THEATRE_TEST_PGSUPERUSER=postgres THEATRE_TEST_PGSUPERPASS=$SUPERPASS
export THEATRE_TEST_OFFICE_USER=kassa THEATRE_TEST_OFFICE_PASS=$OFFICE_PASS
export THEATRE_TEST_TEMPLATE=theatre_template THEATRE_TEST_BOUNCER_PORT=$BOUNCER_PORT
unset PGHOST PGPORT PGUSER PGPASSWORD PGSERVICE PGSERVICEFILE
"$BINARY" "$@"
