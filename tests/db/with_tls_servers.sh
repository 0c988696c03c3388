#!/usr/bin/env bash
# Starts two servers on the loopback and runs the secure-transport test binary (the first
# argument) against them, with 127.0.0.2 and 127.0.0.3 standing in for other machines:
# - one with TLS on 127.0.0.1 and 127.0.0.2 (certificates from a throwaway CA), whose
#   logins sign in by SCRAM, by a clear-text password or by MD5, and which logs every
#   authorised connection;
# - PgBouncer in front of it on 127.0.0.2, with TLS towards its clients;
# - one without TLS on 127.0.0.1 and 127.0.0.3, SCRAM only.
# Everything is thrown away at the end.
set -euo pipefail

THEATRE_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
# shellcheck source=tools/lib.sh
source "$THEATRE_ROOT/tools/lib.sh"

BINARY=$1
shift

WORK=$(mktemp -d /tmp/theatre-tls.XXXXXX)
chmod 755 "$WORK"
cleanup() {
    pgbouncer_stop "$WORK/bouncer"
    pg_stop "$WORK/plain"
    pg_stop "$WORK/tls"
    rm -rf "$WORK"
}
trap cleanup EXIT

free_port TLS_PORT 127.0.0.1,127.0.0.2
free_port PLAIN_PORT 127.0.0.1,127.0.0.3
free_port BOUNCER_PORT 127.0.0.2
SUPERPASS=$(random_secret)
LOGIN_PASS=$(random_secret)

make_test_certificates "$WORK/certs"

pg_init "$WORK/tls" "$SUPERPASS"
pg_enable_ssl "$WORK/tls" "$WORK/certs"
printf 'log_connections = on\n' >>"$WORK/tls/postgresql.conf"
# The first matching line decides: these logins are asked for their password in clear or as
# MD5, every other login by SCRAM.
hba=$WORK/tls/pg_hba.conf
{
    printf 'host all clear_login 127.0.0.0/8 password\n'
    printf 'host all md5_login 127.0.0.0/8 md5\n'
    printf 'host all all 127.0.0.0/8 scram-sha-256\n'
    cat "$hba"
} >"$hba.new"
mv "$hba.new" "$hba"
[ "$(id -u)" -eq 0 ] && chown postgres:postgres "$hba"
pg_start "$WORK/tls" "$TLS_PORT" 127.0.0.1,127.0.0.2
psql_super "$TLS_PORT" "$SUPERPASS" -d postgres -v pass="$LOGIN_PASS" <<'SQL'
CREATE ROLE scram_login LOGIN PASSWORD :'pass';
CREATE ROLE clear_login LOGIN PASSWORD :'pass';
SET password_encryption = 'md5';
CREATE ROLE md5_login LOGIN PASSWORD :'pass';
SQL

# PgBouncer reads the certificate's key as the servers' owner.
[ "$(id -u)" -eq 0 ] && chown postgres "$WORK/certs/server.key"
pgbouncer_start "$WORK/bouncer" "$BOUNCER_PORT" "$TLS_PORT" postgres scram_login "$LOGIN_PASS" listen_addr=127.0.0.2 \
    client_tls_sslmode=require client_tls_cert_file="$WORK/certs/server.crt" \
    client_tls_key_file="$WORK/certs/server.key" server_tls_sslmode=require

pg_init "$WORK/plain" "$SUPERPASS"
printf 'host all all 127.0.0.0/8 scram-sha-256\n' >>"$WORK/plain/pg_hba.conf"
pg_start "$WORK/plain" "$PLAIN_PORT" 127.0.0.1,127.0.0.3
psql_super "$PLAIN_PORT" "$SUPERPASS" -d postgres -v pass="$LOGIN_PASS" <<'SQL'
CREATE ROLE scram_login LOGIN PASSWORD :'pass';
SQL

export THEATRE_TLS_PORT=$TLS_PORT THEATRE_PLAIN_PORT=$PLAIN_PORT THEATRE_BOUNCER_PORT=$BOUNCER_PORT
export THEATRE_TLS_PASS=$LOGIN_PASS THEATRE_TLS_LOG=$WORK/tls/server.log
export THEATRE_TLS_CA=$WORK/certs/ca.crt THEATRE_TLS_WRONG_CA=$WORK/certs/wrong_ca.crt
# The user's own choices must not reach the cases that set none.
unset PGSSLMODE PGREQUIRESSL PGCHANNELBINDING PGSSLROOTCERT PGHOST PGHOSTADDR PGPASSWORD PGSERVICE PGSERVICEFILE
"$BINARY" "$@"
