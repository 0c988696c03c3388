#!/usr/bin/env bash
# Runs a test binary (the first argument) against a server of its own on the loopback, one
# that the test may crash and reconfigure: the test fixtures' variables point at it, with
# the schema's template and the office login as tools/test.sh makes them. Thrown away at the end.
set -euo pipefail

THEATRE_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
# shellcheck source=tools/lib.sh
source "$THEATRE_ROOT/tools/lib.sh"

BINARY=$1
shift

start_private_cluster own-server
create_theatre_db "$PORT" "$SUPERPASS" theatre_template
create_office_login "$PORT" "$SUPERPASS" kassa "$OFFICE_PASS"

export THEATRE_TEST_PGHOST=127.0.0.1 THEATRE_TEST_PGPORT=$PORT
export THEATRE_TEST_PGSUPERUSER=postgres THEATRE_TEST_PGSUPERPASS=$SUPERPASS
export THEATRE_TEST_OFFICE_USER=kassa THEATRE_TEST_OFFICE_PASS=$OFFICE_PASS
export THEATRE_TEST_TEMPLATE=theatre_template
unset PGHOST PGPORT PGUSER PGPASSWORD PGSERVICE PGSERVICEFILE
"$BINARY" "$@"
