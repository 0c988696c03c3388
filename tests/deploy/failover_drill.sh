#!/usr/bin/env bash
# The automatic failover drill: one etcd member, two PostgreSQL 15 servers under Patroni
# (synchronous_mode, use_pg_rewind), HAProxy sending to whichever answers Patroni's /primary,
# and PgBouncer in front of HAProxy, all on loopback addresses of this run alone. The
# workstation program (WORKSTATIONS) sells through PgBouncer and straight to both servers
# while the primary is killed (kill -9 of the postmaster), frozen (SIGSTOP of the whole
# node, SIGCONT after the promotion) and cut off (nftables drops every packet to and from
# its addresses), one after another on the same cluster: the server that lost the lock in
# one run is the standby that is promoted in the next.
#   failover_drill.sh WORKSTATIONS [kill freeze cut]
#   failover_drill.sh act ACTION...       (run by WORKSTATIONS, with THEATRE_DRILL_STATE set)
# About 2½ minutes; every wait is bounded. THEATRE_DRILL_KEEP=1 keeps the run's folder, with
# every server's log, instead of removing it.
#
# The addresses, 127.B.N.x with B picked per run:
#   node N (1, 2)  .N.1  PostgreSQL :5432, Patroni's REST API :8008
#                  .N.3  the store as that node reaches it (one etcd member listens on every
#                        node's door, so cutting a node off cuts it off from the store too)
#   store          .3.1  etcd :2379 (clients), :2380 (peers)
#   front          .4.1  HAProxy :5432;  .4.2 PgBouncer :6432
set -euo pipefail

THEATRE_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
# shellcheck source=tools/lib.sh
source "$THEATRE_ROOT/tools/lib.sh"

# The settings under test, as the guide gives them. Patroni needs
# loop_wait + 2 * retry_timeout <= ttl.
TTL=20
LOOP_WAIT=5
RETRY_TIMEOUT=5
PRIMARY_START_TIMEOUT=0
MAXIMUM_LAG_ON_FAILOVER=1048576
# A primary drops a silent standby this soon, well inside the program's 40 s deadline.
WAL_SENDER_TIMEOUT=15s
HAPROXY_CHECK="inter 1s fall 2 rise 2"
PGBOUNCER_SERVER_LOGIN_RETRY=1
PGBOUNCER_SERVER_CONNECT_TIMEOUT=3
PGBOUNCER_SERVER_CHECK_DELAY=10

DB=theatre
OFFICE_LOGIN=kassa
TICKETS_PER_RUN=20000

settings_line() {
    printf 'ttl=%s loop_wait=%s retry_timeout=%s primary_start_timeout=%s maximum_lag_on_failover=%s wal_sender_timeout=%s synchronous_mode=on' \
        "$TTL" "$LOOP_WAIT" "$RETRY_TIMEOUT" "$PRIMARY_START_TIMEOUT" "$MAXIMUM_LAG_ON_FAILOVER" "$WAL_SENDER_TIMEOUT"
    printf ' | haproxy: %s, on-marked-down shutdown-sessions' "$HAPROXY_CHECK"
    printf ' | pgbouncer: server_login_retry=%s server_connect_timeout=%s server_check_delay=%s\n' \
        "$PGBOUNCER_SERVER_LOGIN_RETRY" "$PGBOUNCER_SERVER_CONNECT_TIMEOUT" "$PGBOUNCER_SERVER_CHECK_DELAY"
}

# --- what the workstation program asks for, on the cluster that STATE describes
node_address() { echo "$NET.$1.1"; }
other_node() { [ "$1" = 1 ] && echo 2 || echo 1; }

# rest NODE PATH: the HTTP status of Patroni's REST API (000 when it does not answer).
rest() { curl -s -o /dev/null -m 2 -w '%{http_code}' "http://$(node_address "$1"):8008$2" || true; }
answers_200() { [ "$(rest "$1" "$2")" = 200 ]; }

primary_node() {
    local node
    for node in 1 2; do
        answers_200 "$node" /primary && { echo "$node"; return 0; }
    done
    return 1
}

# wait_until SECONDS WHAT COMMAND...: until COMMAND succeeds, or fails saying WHAT.
wait_until() {
    local seconds=$1 what=$2
    shift 2
    local deadline=$((SECONDS + seconds))
    until "$@"; do
        [ "$SECONDS" -lt "$deadline" ] || { echo "not within ${seconds} s: $what" >&2; return 1; }
        sleep 0.2
    done
}

postmaster_pid() { head -1 "$STATE/db$1/data/postmaster.pid"; }
# The process group of a node's server processes (the postmaster's; its children share it).
server_group() { ps -o pgid= -p "$(postmaster_pid "$1")" | tr -d ' '; }

act() {
    local action=$1 kind=${2:-}
    case "$action" in
    fault)
        # The victim is the primary of the moment; it is remembered for the other steps.
        local victim
        victim=$(primary_node) || { echo "no primary to fail" >&2; return 1; }
        echo "$victim" >"$STATE/victim"
        case "$kind" in
        kill) kill -KILL "$(postmaster_pid "$victim")" ;;
        freeze)
            # As a hung machine: Patroni and every server process stop at once.
            server_group "$victim" >"$STATE/frozen_group"
            kill -STOP "$(cat "$STATE/db$victim/patroni.pid")"
            kill -STOP -- "-$(cat "$STATE/frozen_group")"
            ;;
        cut)
            nft add table inet "$NFT_TABLE"
            nft add chain inet "$NFT_TABLE" out '{ type filter hook output priority 0; }'
            nft add rule inet "$NFT_TABLE" out ip daddr "$NET.$victim.0/24" drop
            nft add rule inet "$NFT_TABLE" out ip saddr "$NET.$victim.0/24" drop
            ;;
        *) echo "no such fault: $kind" >&2; return 1 ;;
        esac
        ;;
    heal)
        # Only once the other server is the primary: a frozen or cut-off primary that comes
        # back must find itself replaced.
        local victim
        victim=$(cat "$STATE/victim")
        wait_until 90 "db$(other_node "$victim") promoted" \
            answers_200 "$(other_node "$victim")" /primary
        case "$kind" in
        kill) ;;  # Patroni, still running there, starts the server again itself
        freeze)
            kill -CONT -- "-$(cat "$STATE/frozen_group")"
            kill -CONT "$(cat "$STATE/db$victim/patroni.pid")" "$(cat "$STATE/db$victim/runuser.pid")"
            ;;
        cut) nft delete table inet "$NFT_TABLE" ;;
        esac
        ;;
    rejoined)
        # The old primary, by itself, a synchronous standby of the new one again.
        local victim
        victim=$(cat "$STATE/victim")
        wait_until 120 "db$victim back as the synchronous standby" answers_200 "$victim" /sync
        ;;
    victim) node_address "$(cat "$STATE/victim")" ;;
    rewound) grep -c 'running pg_rewind\|pg_rewind exited with' "$STATE/db$(cat "$STATE/victim")/patroni.log" || true ;;
    *) echo "no such action: $action" >&2; return 1 ;;
    esac
}

if [ "${1:-}" = act ]; then
    shift
    STATE=${THEATRE_DRILL_STATE:?}
    # shellcheck source=/dev/null
    source "$STATE/net"
    act "$@"
    exit
fi

WORKSTATIONS=${1:?usage: failover_drill.sh WORKSTATIONS [kill freeze cut]}
shift
RUNS=("$@")
[ ${#RUNS[@]} -gt 0 ] || RUNS=(kill freeze cut)
for tool in patroni etcd haproxy pgbouncer nft curl; do
    command -v "$tool" >/dev/null || die "$tool is missing: run tools/test.sh, which installs it"
done

# --- the cluster
STATE=$(private_work_dir failover)
chmod 755 "$STATE"
PIDS=()
cleanup() {
    set +e
    nft delete table inet "$NFT_TABLE" 2>/dev/null
    # A frozen node must wake to stop; Patroni stops its server as it goes.
    for node in 1 2; do
        [ -f "$STATE/frozen_group" ] && kill -CONT -- "-$(cat "$STATE/frozen_group")" 2>/dev/null
        [ -f "$STATE/db$node/patroni.pid" ] && kill -CONT "$(cat "$STATE/db$node/patroni.pid")" 2>/dev/null
        [ -f "$STATE/db$node/runuser.pid" ] && kill -CONT "$(cat "$STATE/db$node/runuser.pid")" 2>/dev/null
    done
    # The last started first: Patroni stops its server while the store is still there.
    local i pid
    for ((i = ${#PIDS[@]} - 1; i >= 0; i--)); do
        pid=${PIDS[$i]}
        kill "$pid" 2>/dev/null
        for _ in $(seq 1 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
        kill -KILL "$pid" 2>/dev/null
    done
    for node in 1 2; do pg_stop "$STATE/db$node/data"; done
    pgbouncer_stop "$STATE/pgbouncer"
    [ -n "${THEATRE_DRILL_KEEP:-}" ] || rm -rf "$STATE"
}
trap cleanup EXIT
trap "exit 130" INT
trap "exit 143" TERM

# A second octet no other run uses at the moment; above run_guide.sh's (2 to 251), since a
# cut-off drops all traffic of a /24 under it.
for _ in $(seq 1 50); do
    NET=127.$((252 + RANDOM % 3))
    (exec 3<>"/dev/tcp/$NET.3.1/2379") 2>/dev/null || (exec 3<>"/dev/tcp/$NET.1.1/5432") 2>/dev/null || break
done
NFT_TABLE=theatre_drill_${NET//./_}
printf 'NET=%s\nNFT_TABLE=%s\n' "$NET" "$NFT_TABLE" >"$STATE/net"
SUPERPASS=$(random_secret)
OFFICE_PASS=$(random_secret)
say "failover drill on $NET.0.0/16"
say "settings: $(settings_line)"

# etcd: one member (the guide runs three).
mkdir -p "$STATE/etcd"
etcd --name store --data-dir "$STATE/etcd/data" --enable-v2=true \
    --listen-client-urls "http://$NET.3.1:2379,http://$NET.1.3:2379,http://$NET.2.3:2379" \
    --advertise-client-urls "http://$NET.3.1:2379" \
    --listen-peer-urls "http://$NET.3.1:2380" --initial-advertise-peer-urls "http://$NET.3.1:2380" \
    --initial-cluster "store=http://$NET.3.1:2380" --initial-cluster-state new \
    >"$STATE/etcd/etcd.log" 2>&1 &
PIDS+=($!)
wait_for_port "$NET.3.1" 2379 "$STATE/etcd/etcd.log" || die "etcd did not start"

# Patroni on each node, as the guide's /etc/patroni/config.yml (only the addresses, folders
# and the store's door differ; use_proxies keeps each node on its own door). The store is
# spoken to with etcd's v2 protocol: Debian 12's Patroni 3.0.2 renews its leader key over
# v3 without checking whose it is, so a primary that wakes after its lease ran out takes
# the key back from the server just promoted (the freeze run catches it).
patroni_config() {
    local node=$1 dir=$STATE/db$1 address
    address=$(node_address "$node")
    cat <<YAML
scope: theatre
name: db$node
restapi:
  listen: $address:8008
  connect_address: $address:8008
etcd:
  hosts: $NET.$node.3:2379
  use_proxies: true
bootstrap:
  dcs:
    ttl: $TTL
    loop_wait: $LOOP_WAIT
    retry_timeout: $RETRY_TIMEOUT
    primary_start_timeout: $PRIMARY_START_TIMEOUT
    maximum_lag_on_failover: $MAXIMUM_LAG_ON_FAILOVER
    synchronous_mode: true
    postgresql:
      use_pg_rewind: true
      use_slots: true
      parameters:
        wal_log_hints: 'on'
        wal_sender_timeout: $WAL_SENDER_TIMEOUT
        max_connections: 100
        password_encryption: scram-sha-256
  initdb:
  - encoding: UTF8
  - locale: C.UTF-8
postgresql:
  listen: $address:5432
  connect_address: $address:5432
  data_dir: $dir/data
  bin_dir: $PG_BIN
  pgpass: $dir/pgpass
  use_unix_socket: true
  parameters:
    unix_socket_directories: $dir
  authentication:
    superuser:
      username: postgres
      password: $SUPERPASS
    replication:
      username: replicator
      password: $SUPERPASS
    rewind:
      username: rewinder
      password: $SUPERPASS
  pg_hba:
  - local all postgres peer
  - host replication replicator 127.0.0.0/8 scram-sha-256
  - host all all 127.0.0.0/8 scram-sha-256
watchdog:
  mode: 'off'
YAML
}

start_patroni() {
    local node=$1 dir=$STATE/db$1
    mkdir -p "$dir"
    chmod 700 "$dir"
    (umask 077 && patroni_config "$node" >"$dir/patroni.yml")
    chown -R postgres:postgres "$dir"
    # Its own session, so that freezing it leaves the drill's shell alone; runuser stays
    # as its parent, so Patroni's own pid is looked up.
    (cd / && exec runuser -u postgres -- setsid patroni "$dir/patroni.yml") >>"$dir/patroni.log" 2>&1 &
    # runuser stops itself when its child is stopped, and waits for a SIGCONT of its own.
    echo $! >"$dir/runuser.pid"
    local pid
    wait_until 10 "Patroni running on db$node" pgrep -u postgres -f "patroni $dir/patroni.yml" >/dev/null
    pid=$(pgrep -u postgres -f "patroni $dir/patroni.yml" | head -1)
    PIDS+=("$pid")
    echo "$pid" >"$dir/patroni.pid"
}

start_patroni 1
wait_until 90 "db1 the primary" answers_200 1 /primary || { cat "$STATE/db1/patroni.log" >&2; exit 1; }
start_patroni 2
wait_until 120 "db2 the synchronous standby" answers_200 2 /sync || { cat "$STATE/db2/patroni.log" >&2; exit 1; }

# The program's schema, its office login and the tickets each run sells.
THEATRE_PG_HOST=$(node_address 1)
export THEATRE_PG_HOST
create_theatre_db 5432 "$SUPERPASS" "$DB"
create_office_login 5432 "$SUPERPASS" "$OFFICE_LOGIN" "$OFFICE_PASS"
psql_super 5432 "$SUPERPASS" -d "$DB" <<SQL
SET search_path = quillon_dz;
INSERT INTO halls (hall_id, name) VALUES (1, 'Большой зал');
INSERT INTO seats (seat_id, hall_id, row_number, seat_number, category)
    SELECT n, 1, (n - 1) / 20 + 1, (n - 1) % 20 + 1, 'партер' FROM generate_series(1, 200) n;
INSERT INTO shows (show_id, title) VALUES (1, 'Чайка');
INSERT INTO accounting (accounting_id, manager_name) VALUES (1, 'Петрова');
INSERT INTO users (user_id, last_name, name, email, password_hash, role)
    VALUES (1, 'Касса', 'Покупатель', 'window@theatre.test', 'x', 'buyer');
INSERT INTO tickets (ticket_id, show_id, seat_id, accounting_id, event_datetime, price, status)
    SELECT n, 1, (n - 1) % 200 + 1, 1, timestamp '2030-01-01 19:00' + ((n - 1) / 200) * interval '1 day', 1000, 'доступен'
    FROM generate_series(1, ${#RUNS[@]} * $TICKETS_PER_RUN) n;
SQL

# HAProxy: the server whose Patroni says it is the primary; its sessions cut the moment it is not.
mkdir -p "$STATE/haproxy"
cat >"$STATE/haproxy/haproxy.cfg" <<CFG
global
    maxconn 200
defaults
    mode tcp
    timeout connect 2s
    timeout client 30m
    timeout server 30m
    timeout check 1s
listen primary
    bind $NET.4.1:5432
    option httpchk GET /primary
    http-check expect status 200
    default-server $HAPROXY_CHECK on-marked-down shutdown-sessions
    server db1 $(node_address 1):5432 check port 8008
    server db2 $(node_address 2):5432 check port 8008
CFG
haproxy -f "$STATE/haproxy/haproxy.cfg" >"$STATE/haproxy/haproxy.log" 2>&1 &
PIDS+=($!)
wait_for_port "$NET.4.1" 5432 "$STATE/haproxy/haproxy.log" || die "HAProxy did not start"
# HAProxy takes every server for up until its checks say otherwise: PgBouncer starts once
# the standby is out.
wait_until 30 "HAProxy sees db2 is no primary" grep -q "primary/db2 is DOWN" "$STATE/haproxy/haproxy.log"

# PgBouncer in front of HAProxy, in transaction pooling, with a pool for every desk.
pgbouncer_start "$STATE/pgbouncer" 6432 5432 "$DB" "$OFFICE_LOGIN" "$OFFICE_PASS" \
    listen_addr="$NET.4.2" server_host="$NET.4.1" default_pool_size=20 max_db_connections=0 max_client_conn=100 \
    server_login_retry="$PGBOUNCER_SERVER_LOGIN_RETRY" server_connect_timeout="$PGBOUNCER_SERVER_CONNECT_TIMEOUT" \
    server_check_delay="$PGBOUNCER_SERVER_CHECK_DELAY"

export THEATRE_DRILL_STATE=$STATE
export THEATRE_DRILL_ACT="bash $THEATRE_ROOT/tests/deploy/failover_drill.sh act"
export THEATRE_DRILL_BOUNCER=$NET.4.2 THEATRE_DRILL_BOUNCER_PORT=6432
THEATRE_DRILL_SERVERS="$(node_address 1),$(node_address 2)"
THEATRE_DRILL_SETTINGS=$(settings_line)
export THEATRE_DRILL_SERVERS THEATRE_DRILL_SETTINGS THEATRE_DRILL_PORT=5432
export THEATRE_DRILL_DB=$DB THEATRE_DRILL_LOGIN=$OFFICE_LOGIN THEATRE_DRILL_PASSWORD=$OFFICE_PASS
export THEATRE_DRILL_SUPERPASS=$SUPERPASS
status=0
for i in "${!RUNS[@]}"; do
    say "run $((i + 1)): ${RUNS[$i]}"
    THEATRE_DRILL_FAULT=${RUNS[$i]} THEATRE_DRILL_FIRST_TICKET=$((i * TICKETS_PER_RUN + 1)) \
        THEATRE_DRILL_LAST_TICKET=$(((i + 1) * TICKETS_PER_RUN)) "$WORKSTATIONS" || status=1
    say "old primary rewound: $(act rewound) pg_rewind line(s) in its Patroni log"
    [ $status -eq 0 ] || { tail -n 40 "$STATE/db1/patroni.log" "$STATE/db2/patroni.log" "$STATE/pgbouncer/pgbouncer.log" >&2; break; }
done
[ $status -eq 0 ] || exit $status

# A planned switchover, as the guide has a person make one: the standby becomes the
# primary and the old primary its synchronous standby, without a lost lock.
leader=$(primary_node)
candidate=$(other_node "$leader")
say "planned switchover from db$leader to db$candidate"
runuser -u postgres -- patronictl -c "$STATE/db1/patroni.yml" switchover --leader "db$leader" --candidate "db$candidate" --force
wait_until 60 "db$candidate the primary after the switchover" answers_200 "$candidate" /primary
wait_until 60 "db$leader its synchronous standby" answers_200 "$leader" /sync
runuser -u postgres -- patronictl -c "$STATE/db1/patroni.yml" list
