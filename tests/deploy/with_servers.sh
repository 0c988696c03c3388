#!/usr/bin/env bash
# Starts the servers of a real box office on the loopback and runs the deployment test
# binary (the first argument) against them: a primary with TLS on 127.0.0.1, its hot
# standby on 127.0.0.2 (same port), and a PgBouncer in transaction pooling in front of
# the primary. Everything is thrown away at the end.
set -euo pipefail

THEATRE_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
# shellcheck source=tools/lib.sh
source "$THEATRE_ROOT/tools/lib.sh"

BINARY=$1
shift

WORK=$(private_work_dir deploy)
cleanup() {
    pgbouncer_stop "$WORK/bouncer"
    pg_stop "$WORK/standby"
    pg_stop "$WORK/primary"
    rm -rf "$WORK"
}
trap cleanup EXIT

PORT=$(free_port)
BOUNCER_PORT=$(free_port)
SUPERPASS=$(random_secret)
OFFICE_PASS=$(random_secret)
DB=theatre

make_test_certificates "$WORK/certs"
pg_init "$WORK/primary" "$SUPERPASS"
pg_enable_ssl "$WORK/primary" "$WORK/certs"
pg_start "$WORK/primary" "$PORT"
create_theatre_db "$PORT" "$SUPERPASS" "$DB"
create_office_login "$PORT" "$SUPERPASS" kassa "$OFFICE_PASS"
pg_make_standby "$PORT" "$SUPERPASS" "$WORK/standby"
pg_start "$WORK/standby" "$PORT" 127.0.0.2
pgbouncer_start "$WORK/bouncer" "$BOUNCER_PORT" "$PORT" "$DB" kassa "$OFFICE_PASS"

export THEATRE_DEPLOY_PORT=$PORT THEATRE_DEPLOY_BOUNCER_PORT=$BOUNCER_PORT THEATRE_DEPLOY_DB=$DB
export THEATRE_DEPLOY_SUPERPASS=$SUPERPASS THEATRE_DEPLOY_OFFICE_PASS=$OFFICE_PASS
export THEATRE_DEPLOY_CA=$WORK/certs/ca.crt THEATRE_DEPLOY_WRONG_CA=$WORK/certs/wrong_ca.crt
"$BINARY" "$@"
