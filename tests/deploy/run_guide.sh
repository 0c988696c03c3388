#!/usr/bin/env bash
# Follows docs/deploy.md as written: runs each of its fenced blocks, top to bottom, on
# servers started on a loopback network of this run alone, then runs the deployment test
# binary against what the guide built. Nothing of the machine's own PostgreSQL is touched.
#   run_guide.sh TEST_BINARY THEATRE_PROGRAM [test arguments...]
# THEATRE_GUIDE names another copy of the guide (to see that a changed step is caught).
# THEATRE_GUIDE_PATH picks the path through the guide (default full):
#   single  one database server, the theatre's own database adopted, workstations, backups
#   full    a new database, then a hot standby, PgBouncer and a failover
#   patroni as full up to PgBouncer, then both servers under Patroni (three etcd members),
#           PgBouncer through HAProxy, a switchover, a restore drill and a replaced standby
# A line "<!-- paths: NAME... -->" directly before a "## " heading puts that section's blocks
# on those paths only; a section without one is on every path. A path sets up only its own
# machines (MACHINES_OF below); a block's on= machine that the path lacks is left out.
# A new path: its MACHINES_OF and PRIMARY_OF entries, a machine's address in ADDRESS and its
# substitutions if it is new, its name in the foreach of tests/CMakeLists.txt, and for a
# service the emulated machines lack, a case in systemctl() (every unit is handled there).
#
# How a block runs, by the word after its fence:
#   sh      bash, on the machine named by on= (db1 unless said), in a folder that every
#           machine shares (a file "copied" from one machine to another is simply there);
#           a block made only of NAME=value lines and comments sets the reader's names: it
#           runs, and is then sourced before every later block of the run, on every machine;
#   sql     psql as the postgres OS user on that machine's server, in $DB (dbwork when
#           unset) unless db=;
#   text    not run: the output that the block before it must show (with that machine's
#           substitutions, as the block's own text has them), each line in order,
#           with runs of blanks counted as one; that block is retried for up to 30 s
#           until it does, as a server may take a moment (a standby to start streaming);
#           an empty one: the block must print nothing on its standard output;
#   other   with file=PATH: the block is that file's whole content, with mode= (default
#           644) and owner= when given. A kind not named here stops the run.
# on= may list several machines (on=db1,db2): the block runs on each in turn.
# Whatever a person types when asked (a password) is the same made-up password every
# time; the blocks run with no terminal, so each prompt reads it from standard input.
#
# What a real machine has and the test replaces, so that the guide's text runs as written:
#   db1.theatre.local, db2.…, pgbouncer.…,     127.N.M.1, .2, .3, .6 (N.M random per run)
#     backup.…
#   10.0.0.11, .12, .13, .14 (their addresses) the same loopback addresses
#   db-primary.theatre.local                   pgbouncer's address (where HAProxy listens)
#   DNS:<name> (a certificate's names)         IP:<address>,DNS:<address> (the names
#                                               are addresses; libpq and PgBouncer match the first,
#                                               pgBackRest the second)
#   10.0.0.0/24 (the theatre's network)        127.0.0.0/8 (loopback clients come from 127.0.0.1)
#   ports 5432, 5433, 6432 and 8432            free ports; every server listens only on its address
#   /etc/…, /var/lib/postgresql/…             the machine's own folder: $WORK/<machine>/etc/…,
#                                               $WORK/<machine>/home/… (the postgres OS user's home)
#   /var/run/postgresql, /var/log/postgresql   $WORK/<machine>/run, $WORK/<machine>/log
#   /var/lib/pgbackrest                        $WORK/<machine>/pgbackrest
#   pgBackRest's settings, lock and log        $WORK/<machine>/etc/pgbackrest/…, …/run/pgbackrest, …/log
#   pgN-path=, pgN-socket-path= after          that host's own folder (pgBackRest reaches another
#     pgN-host=NAME                              host's files only through its TLS server there)
#   /usr/share/theatre                         a copy of the repository's sql/ folder that every
#                                               user may read, as theatre-server installs it (the
#                                               checkout itself may be closed to the postgres user)
#   theatre                                    the program just built, on every machine
#   hostname --fqdn                            the machine's address
#   apt install PKG…                           postgresql-15: a stock cluster 15/main as Debian's
#                                               package makes it (config in /etc, stock pg_hba.conf,
#                                               start.conf "auto", conf.d included, started; it
#                                               listens on the machine's address, where Debian's
#                                               listens on localhost), refused where a cluster
#                                               runs already (apt would upgrade it under it);
#                                               pgbouncer: its folders; pgbackrest (installed
#                                               here): its repository folder; the packages
#                                               theatre-server and theatre, or their .deb files:
#                                               nothing; anything else must be installed
#   systemctl start|stop|restart|reload postgresql@15-main | pgbouncer | pgbackrest
#   pg_ctlcluster 15 main start|stop [-m MODE]|restart|reload|promote
#                                              pg_ctl, or pgbouncer -d / its pid, or pgbackrest server
#                                               in the background, on that machine; a cluster
#                                               "disabled" in start.conf refuses to start, as
#                                               pg_ctlcluster and its systemd unit do
#   systemctl start NAME.service               a oneshot unit of /etc/systemd/system (NAME@.service
#                                               for NAME@I): its ExecStart run as its User, %i as I
#   systemctl enable --now UNIT…               start; for a timer, a check that the unit it starts
#                                               exists (nothing is timed)
#   systemctl daemon-reload                    nothing
#   sudo [-u USER]                             root runs the test; -u postgres: runuser
#   systemctl start|stop|restart|enable --now  etcd with /etc/default/etcd's settings, patroni
#     etcd | patroni                             with /etc/patroni/config.yml as the postgres
#                                               user, in the background on that machine (each
#                                               a member of the run's store, on its address)
#   systemctl start|stop|restart haproxy       haproxy -D with /etc/haproxy/haproxy.cfg
#   /var/lib/etcd                              $WORK/<machine>/etcd
#   modprobe, udevadm                          nothing: there is no watchdog device here, and
#                                               Patroni's "mode: automatic" goes on without one
#   the theatre's own server (path single)     db1's stock cluster, running before the first
#                                               block, with the database dbwork made from
#                                               tests/sql/upgrade/theatre_own.sql, then owned
#                                               by postgres (theatre_own_database below);
#                                               office_clerk's password is the typed one
set -euo pipefail

THEATRE_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
# shellcheck source=tools/lib.sh
source "$THEATRE_ROOT/tools/lib.sh"

BINARY=$1
PROGRAM=$2
shift 2
GUIDE=${THEATRE_GUIDE:-$THEATRE_ROOT/docs/deploy.md}
GUIDE_PATH=${THEATRE_GUIDE_PATH:-full}
MACHINES=(ca db1 db2 pgbouncer desk backup)
declare -A MACHINES_OF=([single]="ca db1 desk backup" [full]="ca db1 db2 pgbouncer desk backup"
                        [patroni]="ca db1 db2 pgbouncer desk backup")
[ -n "${MACHINES_OF[$GUIDE_PATH]:-}" ] || die "no path $GUIDE_PATH through the guide (${!MACHINES_OF[*]})"
# The primary that the guide's path ends with.
declare -A PRIMARY_OF=([single]=db1 [full]=db2 [patroni]=db2)
BLOCK_TIMEOUT=120
EXPECT_SECONDS=30

[ "$(id -u)" -eq 0 ] || die "the guide's servers run as the postgres OS user: run this as root"

WORK=$(mktemp -d /tmp/theatre-guide.XXXXXX)
chmod 711 "$WORK"
NET=127.$((RANDOM % 250 + 2)).$((RANDOM % 250 + 1))
# Locked for this run and the servers it starts, against other runs at the same time.
free_port PORT
free_port BOUNCER_PORT
free_port BACKREST_PORT
free_port HAPROXY_PORT
TYPED=$(random_secret)
declare -A ADDRESS=([ca]=$NET.5 [db1]=$NET.1 [db2]=$NET.2 [pgbouncer]=$NET.3 [desk]=$NET.4 [backup]=$NET.6)

# daemon_stop PIDFILE TENTHS: ends the daemon, waiting as long for it before a SIGKILL.
daemon_stop() {
    [ -f "$1" ] || return 0
    local pid
    pid=$(cat "$1")
    kill "$pid" 2>/dev/null || true
    for _ in $(seq 1 "$2"); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    kill -KILL "$pid" 2>/dev/null || true
    rm -f "$1"
}

cleanup() {
    local m
    # Patroni first, or it starts the server that is stopped under it; the store last.
    for m in db2 db1; do daemon_stop "$WORK/$m/run/patroni.pid" 300; done
    for m in backup db2 db1; do daemon_stop "$WORK/$m/run/etcd.pid" 50; done
    daemon_stop "$WORK/pgbouncer/run/haproxy.pid" 50
    for m in backup pgbouncer db2 db1; do
        [ -f "$WORK/$m/run/pgbouncer.pid" ] && kill "$(cat "$WORK/$m/run/pgbouncer.pid")" 2>/dev/null
        # A pgBackRest server that failed to start left its pid behind.
        [ -f "$WORK/$m/run/pgbackrest.pid" ] && { kill -- "-$(cat "$WORK/$m/run/pgbackrest.pid")" 2>/dev/null || true; }
        [ -f "$WORK/$m/home/15/main/postmaster.pid" ] \
            && runuser -u postgres -- "$PG_BIN/pg_ctl" -D "$WORK/$m/home/15/main" -m immediate -w stop >/dev/null 2>&1
    done
    rm -rf "$WORK"
}
trap cleanup EXIT

mkdir -p "$WORK/files" "$WORK/bin" "$WORK/blocks" "$WORK/share/theatre"
chmod 711 "$WORK/files"
# A copy, not a link: the checkout may be closed to the postgres OS user, who runs it on a server.
install -m 755 "$PROGRAM" "$WORK/bin/theatre"
install -m 644 "$THEATRE_ROOT"/sql/*.sql "$WORK/share/theatre/"
cp -r "$THEATRE_ROOT/sql/upgrade" "$WORK/share/theatre/"
chmod -R a+rX "$WORK/share"
for m in "${MACHINES[@]}"; do
    mkdir -p "$WORK/$m/etc/default" "$WORK/$m/etc/modules-load.d" "$WORK/$m/etc/udev/rules.d" \
        "$WORK/$m/home" "$WORK/$m/run" "$WORK/$m/log"
    chown postgres:postgres "$WORK/$m/home" "$WORK/$m/run" "$WORK/$m/log"
done
for _ in $(seq 1 20); do printf '%s\n' "$TYPED"; done >"$WORK/answers"
install -m 644 "$THEATRE_ROOT/tests/sql/upgrade/theatre_own.sql" "$WORK/theatre_own.sql"

# --- the blocks, as the guide holds them: NNN.info (the fence's words), NNN.body, NNN.line,
# NNN.paths (the paths of its section, "all" when the section names none)
awk -v dir="$WORK/blocks" '
    /^<!-- paths: .* -->$/ && !inside { marked = $0; sub(/^<!-- paths: */, "", marked); sub(/ *-->$/, "", marked)
                                        marked_line = NR; next }
    /^## / && !inside { paths = (marked_line == NR - 1) ? marked : "all"; next }
    /^```/ && !inside { inside = 1; n++; file = sprintf("%s/%03d", dir, n)
                        info = substr($0, 4); print info > (file ".info"); print NR > (file ".line")
                        print (paths == "" ? "all" : paths) > (file ".paths")
                        printf "" > (file ".body"); next }
    /^```/ && inside  { inside = 0; close(file ".body"); next }
    inside            { print > (file ".body") }
' "$GUIDE"

# sed script of the substitutions for one machine.
substitutions() {
    local m=$1
    cat <<SED
s|\bDNS:\([^ ,'"\\]*\)|IP:\1,DNS:\1|g
s|db-primary\.theatre\.local|${ADDRESS[pgbouncer]}|g
s|db1\.theatre\.local|${ADDRESS[db1]}|g
s|db2\.theatre\.local|${ADDRESS[db2]}|g
s|pgbouncer\.theatre\.local|${ADDRESS[pgbouncer]}|g
s|backup\.theatre\.local|${ADDRESS[backup]}|g
s|\b10\.0\.0\.11\b|${ADDRESS[db1]}|g
s|\b10\.0\.0\.12\b|${ADDRESS[db2]}|g
s|\b10\.0\.0\.13\b|${ADDRESS[pgbouncer]}|g
s|\b10\.0\.0\.14\b|${ADDRESS[backup]}|g
s|10\.0\.0\.0/24|127.0.0.0/8|g
s|\b5432\b|$PORT|g
s|\b6432\b|$BOUNCER_PORT|g
s|\b8432\b|$BACKREST_PORT|g
s|\b5433\b|$HAPROXY_PORT|g
s|/var/lib/pgbackrest|$WORK/$m/pgbackrest|g
s|/usr/share/theatre|$WORK/share/theatre|g
s|/var/run/postgresql|$WORK/$m/run|g
s|/var/log/postgresql|$WORK/$m/log|g
s|/var/lib/postgresql|$WORK/$m/home|g
s|/var/lib/etcd|$WORK/$m/etcd|g
s|/etc/|$WORK/$m/etc/|g
SED
}

# substitute MACHINE: standard input with that machine's substitutions made. A pgBackRest
# setting of another host's folder (pgN-path= after pgN-host=NAME) then names that host's own.
substitute() {
    local m=$1 hosts='' other
    for other in "${MACHINES[@]}"; do hosts+="${ADDRESS[$other]}=$other "; done
    sed -f <(substitutions "$m") | awk -v work="$WORK" -v here="$m" -v hosts="$hosts" '
        BEGIN { n = split(hosts, pairs, " "); for (i = 1; i <= n; i++) { split(pairs[i], kv, "="); machine[kv[1]] = kv[2] } }
        match($0, /^pg[0-9]+-host=/) { host[substr($0, 1, RLENGTH - 6)] = machine[substr($0, RLENGTH + 1)] }
        match($0, /^pg[0-9]+-(socket-)?path=/) {
            key = substr($0, 1, index($0, "-") - 1)
            if (host[key] != "") sub(work "/" here "/", work "/" host[key] "/")
        }
        { print }'
}

# The commands of a real machine, as functions in the shell that runs a block; MACHINE is set.
cat >"$WORK/machine.sh" <<'PRELUDE'
M=$WORK/$MACHINE
ADDR=${ADDRESS[$MACHINE]}
export PATH=$WORK/bin:$PG_BIN:$PATH PGHOST=$M/run PGPORT=$PORT
export PGBACKREST_CONFIG=$M/etc/pgbackrest/pgbackrest.conf PGBACKREST_LOCK_PATH=$M/run/pgbackrest PGBACKREST_LOG_PATH=$M/log
# pgBackRest stops at an include folder that is named but missing, as the default one may be.
[ ! -d "$M/etc/pgbackrest/conf.d" ] || export PGBACKREST_CONFIG_INCLUDE_PATH=$M/etc/pgbackrest/conf.d
cd "$WORK/files"
umask 022

as_postgres() { runuser -u postgres -- env HOME="$M/home" PATH="$PATH" PGHOST="$PGHOST" PGPORT="$PGPORT" "$@"; }

sudo() {
    local user=root
    while [ $# -gt 0 ] && [ "${1#-}" != "$1" ]; do
        case $1 in -u) user=$2; shift 2 ;; *) shift ;; esac
    done
    if [ "$(type -t "$1")" = function ] || [ "$user" = root ]; then
        "$@"
    else
        [ "$user" = postgres ] || { echo "sudo -u $user: only postgres is known here" >&2; return 1; }
        as_postgres "$@"
    fi
}

hostname() { echo "$ADDR"; }

CLUSTER_ETC=$M/etc/postgresql/15/main
CLUSTER_DATA=$M/home/15/main

# What Debian's postgresql-15 package leaves: the cluster 15/main, its settings in /etc,
# started; the stock pg_hba.conf lets local TCP logins in without TLS.
stock_cluster() {
    [ -d "$CLUSTER_ETC" ] && return 0
    mkdir -p "$M/home/15" "$CLUSTER_ETC/conf.d"
    chown -R postgres:postgres "$M/home/15" "$M/etc/postgresql"
    as_postgres "$PG_BIN/initdb" -D "$CLUSTER_DATA" -U postgres --auth-local=peer --auth-host=scram-sha-256 \
        --encoding=UTF8 --locale=C.UTF-8 >"$M/log/initdb.log" 2>&1 || { cat "$M/log/initdb.log" >&2; return 1; }
    mv "$CLUSTER_DATA"/postgresql.conf "$CLUSTER_DATA"/pg_ident.conf "$CLUSTER_ETC/"
    rm "$CLUSTER_DATA/pg_hba.conf"
    cat >>"$CLUSTER_ETC/postgresql.conf" <<CONF
listen_addresses = '$ADDR'
data_directory = '$CLUSTER_DATA'
hba_file = '$CLUSTER_ETC/pg_hba.conf'
ident_file = '$CLUSTER_ETC/pg_ident.conf'
port = $PORT
unix_socket_directories = '$M/run'
cluster_name = '15/main'
include_dir = 'conf.d'
CONF
    cat >"$CLUSTER_ETC/pg_hba.conf" <<HBA
local   all             postgres                                peer
local   all             all                                     peer
host    all             all             127.0.0.1/32            scram-sha-256
host    all             all             ::1/128                 scram-sha-256
local   replication     all                                     peer
host    replication     all             127.0.0.1/32            scram-sha-256
host    replication     all             ::1/128                 scram-sha-256
HBA
    echo auto >"$CLUSTER_ETC/start.conf"
    chown -R postgres:postgres "$CLUSTER_ETC"
    cluster start
    # The stock file's pitfall: a login over plain TCP reaches the password check.
    local said
    said=$(psql "host=$ADDR port=$PORT dbname=postgres user=nobody password=x sslmode=disable" -c '' 2>&1 || true)
    case $said in
        *"password authentication failed"*) ;;
        *) echo "a stock cluster was expected to take logins without TLS, but: $said" >&2; return 1 ;;
    esac
}

# A theatre's database from before the program, for the guide's section on adopting one,
# as many a theatre's server has it: the superuser owns the tables, with no password and the
# socket alone; its trail keeps the old and the new row in one object; an account whose role
# the program does not know and one neither active nor blocked; the office login with a
# password (the typed one) and rights of its own; every statement in the server's log.
theatre_own_database() {
    printf "CREATE ROLE theatre_owner; CREATE ROLE office_clerk LOGIN PASSWORD '%s';
            CREATE DATABASE dbwork OWNER theatre_owner;\n" "$(head -n 1 "$WORK/answers")" \
        | as_postgres psql -X -q -v ON_ERROR_STOP=1 -d postgres
    as_postgres psql -X -q -v ON_ERROR_STOP=1 -d dbwork <"$WORK/theatre_own.sql" >/dev/null
    as_postgres psql -X -q -v ON_ERROR_STOP=1 -d dbwork >/dev/null <<'SQL'
REASSIGN OWNED BY theatre_owner TO postgres;
DROP OWNED BY theatre_owner;
CREATE OR REPLACE FUNCTION public.log_change() RETURNS trigger LANGUAGE plpgsql SECURITY DEFINER AS $$
BEGIN
    INSERT INTO audit_log (table_name, operation, row_data)
    VALUES (TG_TABLE_NAME, TG_OP, jsonb_build_object('old', to_jsonb(OLD), 'new', to_jsonb(NEW))::json);
    RETURN NULL;
END
$$;
INSERT INTO public.users (last_name, name, email, password_hash, role, is_active) VALUES
    ('Орлова', 'Анна', 'orlova@theatre.test', 'secret4', 'Admin', true),
    ('Лебедев', 'Иван', 'lebedev@theatre.test', 'secret5', 'cashier', NULL);
UPDATE public.users SET phone = '+7 900 000-00-02' WHERE email = 'sidorov@theatre.test';
SQL
    echo 'DROP ROLE theatre_owner;' | as_postgres psql -X -q -v ON_ERROR_STOP=1 -d postgres
    echo "log_statement = 'all'" >>"$CLUSTER_ETC/postgresql.conf"
    cluster reload
}

cluster() {
    case $1 in
        start)
            if [ "$(cat "$CLUSTER_ETC/start.conf")" = disabled ]; then
                echo "Error: Cluster is disabled" >&2
                return 1
            fi
            [ -f "$CLUSTER_DATA/postmaster.pid" ] && return 0
            as_postgres "$PG_BIN/pg_ctl" -D "$CLUSTER_ETC" -l "$M/log/postgresql-15-main.log" -w -t 60 start >/dev/null \
                || { tail -n 20 "$M/log/postgresql-15-main.log" >&2; return 1; } ;;
        stop) [ -f "$CLUSTER_DATA/postmaster.pid" ] || return 0
              as_postgres "$PG_BIN/pg_ctl" -D "$CLUSTER_ETC" -m "${2:-fast}" -w stop >/dev/null ;;
        restart) cluster stop && cluster start ;;
        reload|promote) as_postgres "$PG_BIN/pg_ctl" -D "$CLUSTER_ETC" -w "$1" >/dev/null ;;
        *) echo "cluster: $1 is not emulated" >&2; return 1 ;;
    esac
}

bouncer() {
    local pidfile=$M/run/pgbouncer.pid
    case $1 in
        start)
            as_postgres pgbouncer -d -q "$M/etc/pgbouncer/pgbouncer.ini" || { cat "$M/log/pgbouncer.log" >&2; return 1; }
            wait_for_port "$ADDR" "$BOUNCER_PORT" "$M/log/pgbouncer.log" ;;
        stop)
            [ -f "$pidfile" ] || return 0
            local pid
            pid=$(cat "$pidfile")
            kill "$pid" 2>/dev/null || true
            for _ in $(seq 1 50); do kill -0 "$pid" 2>/dev/null || return 0; sleep 0.1; done ;;
        restart) bouncer stop && bouncer start ;;
        reload) kill -HUP "$(cat "$pidfile")" ;;
        *) echo "bouncer: $1 is not emulated" >&2; return 1 ;;
    esac
}

# pgBackRest's TLS server, as Debian's pgbackrest.service runs it.
backrest_server() {
    local pidfile=$M/run/pgbackrest.pid
    case $1 in
        start)
            [ -f "$pidfile" ] && return 0
            setsid runuser -u postgres -- env HOME="$M/home" PATH="$PATH" pgbackrest server \
                </dev/null >>"$M/log/pgbackrest-server.out" 2>&1 &
            echo $! >"$pidfile"
            local port
            port=$(sed -n 's/^tls-server-port=//p' "$PGBACKREST_CONFIG")
            for _ in $(seq 1 50); do
                (exec 3<>"/dev/tcp/$ADDR/$port") 2>/dev/null && return 0
                sleep 0.1
            done
            echo "pgBackRest does not listen on $ADDR:$port" >&2; cat "$M/log/pgbackrest-server.out" >&2; return 1 ;;
        stop) [ -f "$pidfile" ] || return 0
              kill -- "-$(cat "$pidfile")" 2>/dev/null || true
              rm -f "$pidfile" ;;
        restart) backrest_server stop && backrest_server start ;;
        *) echo "pgbackrest: $1 is not emulated" >&2; return 1 ;;
    esac
}

# etcd, as Debian's etcd.service runs it: the settings of /etc/default/etcd in its environment.
store() {
    local pidfile=$M/run/etcd.pid
    case $1 in
        start)
            [ -f "$pidfile" ] && return 0
            (set -a && source "$M/etc/default/etcd" && exec setsid etcd) </dev/null >>"$M/log/etcd.log" 2>&1 &
            echo $! >"$pidfile"
            # Its client port opens once the members have met: the peer port is enough here.
            local peer
            peer=$(sed -n 's|^ETCD_LISTEN_PEER_URLS=http://||p' "$M/etc/default/etcd")
            for _ in $(seq 1 50); do
                (exec 3<>"/dev/tcp/${peer%:*}/${peer##*:}") 2>/dev/null && return 0
                sleep 0.1
            done
            echo "etcd does not listen on $peer" >&2; cat "$M/log/etcd.log" >&2; return 1 ;;
        stop) daemon_stop "$pidfile" 50 ;;
        restart) store stop && store start ;;
        *) echo "etcd: $1 is not emulated" >&2; return 1 ;;
    esac
}

# Patroni, as Debian's patroni.service runs it: the postgres user, /etc/patroni/config.yml.
patroni_daemon() {
    local pidfile=$M/run/patroni.pid config=$M/etc/patroni/config.yml
    case $1 in
        start)
            [ -f "$pidfile" ] && return 0
            (cd / && exec runuser -u postgres -- setsid env PATH="$PATH" patroni "$config") </dev/null >>"$M/log/patroni.log" 2>&1 &
            local pid=
            for _ in $(seq 1 50); do
                pid=$(pgrep -u postgres -f "patroni $config" | head -1) && break
                sleep 0.1
            done
            [ -n "$pid" ] || { echo "Patroni did not start" >&2; cat "$M/log/patroni.log" >&2; return 1; }
            echo "$pid" >"$pidfile" ;;
        stop) daemon_stop "$pidfile" 300 ;;
        restart) patroni_daemon stop && patroni_daemon start ;;
        *) echo "patroni: $1 is not emulated" >&2; return 1 ;;
    esac
}

# HAProxy, as Debian's haproxy.service runs it: /etc/haproxy/haproxy.cfg.
proxy() {
    local pidfile=$M/run/haproxy.pid
    case $1 in
        start)
            [ -f "$pidfile" ] && return 0
            haproxy -D -p "$pidfile" -f "$M/etc/haproxy/haproxy.cfg" >>"$M/log/haproxy.log" 2>&1 \
                || { cat "$M/log/haproxy.log" >&2; return 1; }
            wait_for_port "$ADDR" "$HAPROXY_PORT" "$M/log/haproxy.log" ;;
        stop) daemon_stop "$pidfile" 50 ;;
        restart) proxy stop && proxy start ;;
        *) echo "haproxy: $1 is not emulated" >&2; return 1 ;;
    esac
}

modprobe() { :; }
udevadm() { :; }

# A unit of the machine's /etc/systemd/system: a oneshot service runs at once, as its User,
# with %i the instance of NAME@I; a timer only has to lead to a unit that exists.
own_unit() {
    local action=$1 unit=$2 units=$M/etc/systemd/system
    local instance= file=$units/$unit
    if [ ! -f "$file" ] && [[ $unit == *@*.* ]]; then
        instance=${unit#*@}
        instance=${instance%.*}
        file=$units/${unit%%@*}@.${unit##*.}
    fi
    [ -f "$file" ] || { echo "Failed to $action $unit: Unit $unit not found." >&2; return 1; }
    case $action:$unit in
        start:*.service)
            local user command
            user=$(sed -n 's/^User=//p' "$file")
            command=$(sed -n 's/^ExecStart=//p' "$file")
            command=${command//%i/$instance}
            grep -qx 'Type=oneshot' "$file" || { echo "systemctl: only oneshot services are emulated" >&2; return 1; }
            if [ "${user:-root}" = root ]; then bash -c "$command"; else as_postgres bash -c "$command"; fi ;;
        enable:*.timer) own_unit check "$(sed -n 's/^Unit=//p' "$file")" ;;
        check:*) ;;
        *) echo "systemctl $action $unit is not emulated" >&2; return 1 ;;
    esac
}

systemctl() {
    local action=$1 unit
    shift
    [ "$action" = daemon-reload ] && return 0
    if [ "$action" = enable ]; then
        [ "${1:-}" = --now ] || { echo "systemctl enable without --now is not emulated" >&2; return 1; }
        shift
    fi
    for unit in "$@"; do
        case $action:$unit in
            enable:*.timer) own_unit enable "$unit" ;;
            enable:*) systemctl start "$unit" ;;
            *:postgresql|*:postgresql@15-main) cluster "$action" ;;
            *:pgbouncer) bouncer "$action" ;;
            *:pgbackrest) backrest_server "$action" ;;
            *:etcd) store "$action" ;;
            *:patroni) patroni_daemon "$action" ;;
            *:haproxy) proxy "$action" ;;
            *) own_unit "$action" "$unit" ;;
        esac
    done
}

pg_ctlcluster() {
    [ "$1 $2" = "15 main" ] || { echo "pg_ctlcluster: only 15 main exists" >&2; return 1; }
    if [ "${4:-}" = -m ]; then cluster "$3" "$5"; else cluster "$3"; fi
}

installed() {
    dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'install ok installed' \
        || { echo "$1 is not installed on this machine" >&2; return 1; }
}

apt() {
    [ "$1" = install ] || { echo "apt $1 is not emulated" >&2; return 1; }
    shift
    local package
    for package in "$@"; do
        case $package in
            -*) ;;
            postgresql-15)
                if [ -f "$CLUSTER_DATA/postmaster.pid" ]; then
                    echo "apt install postgresql-15 where its cluster runs: apt would upgrade PostgreSQL under it" >&2
                    return 1
                fi
                stock_cluster ;;
            pgbouncer) mkdir -p "$M/etc/pgbouncer" ;;
            pgbackrest) installed pgbackrest && install -d -o postgres -g postgres "$M/pgbackrest" ;;
            theatre | theatre-server | './theatre_*_amd64.deb' | './theatre-server_*_all.deb') ;;
            *) installed "$package" ;;
        esac
    done
}
apt-get() { apt "$@"; }
PRELUDE
declare -f wait_for_port daemon_stop >>"$WORK/machine.sh"

# The reader's names, as the guide's blocks of NAME=value lines set them so far.
: >"$WORK/names.sh"

# names_only BODY: the block holds nothing but NAME=value lines and comments.
names_only() {
    grep -qE '^[A-Za-z_][A-Za-z0-9_]*=' "$1" && ! grep -qvE '^[[:space:]]*(#.*)?$|^[A-Za-z_][A-Za-z0-9_]*=' "$1"
}

# run_on MACHINE FILE: runs a substituted sh script there, with the names set so far; its
# standard output to FILE.stdout, and that followed by its error output to FILE.out.
run_on() {
    local machine=$1 script=$2
    substitute "$machine" <"$WORK/names.sh" >"$script.names"
    WORK=$WORK PG_BIN=$PG_BIN PORT=$PORT BOUNCER_PORT=$BOUNCER_PORT HAPROXY_PORT=$HAPROXY_PORT MACHINE=$machine \
        ADDRESSES="$(declare -p ADDRESS)" timeout "$BLOCK_TIMEOUT" setsid -w bash -c '
            set -euo pipefail
            eval "$ADDRESSES"
            source "$WORK/machine.sh"
            source "$1.names"
            source "$1"' _ "$script" <"$WORK/answers" >"$script.stdout" 2>"$script.stderr"
    local status=$?
    cat "$script.stdout" "$script.stderr" >"$script.out"
    return $status
}

# matches OUTPUT EXPECTED: every line of EXPECTED appears in OUTPUT, in that order.
matches() {
    awk 'function norm(s) { gsub(/[ \t]+/, " ", s); sub(/^ /, "", s); sub(/ $/, "", s); return s }
         NR == FNR { if (norm($0) != "") want[++n] = norm($0); next }
         i < n && norm($0) == want[i + 1] { i++ }
         END { exit i == n ? 0 : 1 }' "$2" "$1"
}

failed() {
    local block=$1
    printf 'FAIL: the block at line %s of docs/deploy.md (%s):\n' "$(cat "$block.line")" "$(cat "$block.info")" >&2
    sed 's/^/    | /' "$block.body" >&2
    shift
    printf '%s\n' "$@" >&2
    exit 1
}

# The theatre's own server runs before the guide starts on it.
if [ "$GUIDE_PATH" = single ]; then
    printf 'stock_cluster\ntheatre_own_database\n' >"$WORK/own_server.sh"
    run_on db1 "$WORK/own_server.sh" || die "the theatre's own server was not made: $(cat "$WORK/own_server.sh.out")"
fi

# The blocks of this path, in the guide's order.
blocks=()
for info in "$WORK"/blocks/*.info; do
    paths=" $(cat "${info%.info}.paths") "
    [ "$paths" = " all " ] || [[ $paths == *" $GUIDE_PATH "* ]] && blocks+=("$info")
done
say "path $GUIDE_PATH: ${#blocks[@]} blocks of the guide"

for index in "${!blocks[@]}"; do
    block=${blocks[$index]%.info}
    read -r kind attributes <"$block.info" || true
    declare -A attr=([on]=db1 [mode]=644)
    for pair in $attributes; do attr[${pair%%=*}]=${pair#*=}; done
    next=${blocks[$((index + 1))]:-}
    expected=
    [ -n "$next" ] && [ "$(awk '{print $1}' "$next")" = text ] && expected=${next%.info}.body
    [ "$kind" = text ] && continue
    IFS=, read -r -a targets <<<"${attr[on]}"
    for machine in "${targets[@]}"; do
        [ -n "${ADDRESS[$machine]:-}" ] || failed "$block" "no machine $machine"
        [[ " ${MACHINES_OF[$GUIDE_PATH]} " == *" $machine "* ]] || continue
        script=$block.$machine.sh
        case $kind in
            sh) substitute "$machine" <"$block.body" >"$script" ;;
            sql)
                substitute "$machine" <"$block.body" >"$block.$machine.sql"
                chmod 644 "$block.$machine.sql"
                # $DB is the reader's database, once a block of names has set it.
                database='"${DB:-dbwork}"'
                [ -z "${attr[db]:-}" ] || database=$(printf %q "${attr[db]}")
                printf 'sudo -u postgres psql -X -q -v ON_ERROR_STOP=1 -d %s -f %q\n' \
                    "$database" "$block.$machine.sql" >"$script" ;;
            *)
                [ -n "${attr[file]:-}" ] || failed "$block" "a $kind block needs file=PATH (or a kind this script runs)"
                path=$(substitute "$machine" <<<"${attr[file]}")
                mkdir -p "$(dirname "$path")"
                substitute "$machine" <"$block.body" >"$path"
                chmod "${attr[mode]}" "$path"
                [ -z "${attr[owner]:-}" ] || chown "${attr[owner]}" "$path"
                say "line $(cat "$block.line"): wrote ${attr[file]} on $machine"
                continue ;;
        esac
        say "line $(cat "$block.line"): $kind on $machine"
        deadline=$((SECONDS + EXPECT_SECONDS))
        while :; do
            run_on "$machine" "$script" || failed "$block" "on $machine it failed:" "$(cat "$script.out")"
            [ -z "$expected" ] && break
            if grep -q '[^[:space:]]' "$expected"; then
                substitute "$machine" <"$expected" >"$script.expected"
                matches "$script.out" "$script.expected" && break
            else
                [ -s "$script.stdout" ] || break
                failed "$block" "on $machine it printed what the guide says it does not:" "$(cat "$script.out")"
            fi
            [ $SECONDS -lt $deadline ] || failed "$block" "on $machine its output was not what the guide shows:" "$(cat "$script.out")"
            sleep 1
        done
        sed 's/^/    | /' "$script.out" >&2
    done
    # The reader's names hold from here on, wherever the guide goes.
    if [ "$kind" = sh ] && names_only "$block.body"; then
        cat "$block.body" >>"$WORK/names.sh"
    fi
    unset attr
done

# How much the primary's server log holds at the guide's end, before this script's own sessions.
GUIDE_LOG_SIZE=$(stat -c %s "$WORK/${PRIMARY_OF[$GUIDE_PATH]}/log/postgresql-15-main.log")

# Members of the groups that may do more than the program needs, and one whose password has
# expired, with the typed password, on the primary the guide ends with: PgBouncer's lookup
# must hand out none of their verifiers.
cat >"$WORK/wider_logins.sql" <<'SQL'
CREATE ROLE kassa_createrole LOGIN CREATEROLE IN ROLE ticket_office PASSWORD :'typed';
CREATE ROLE kassa_replication LOGIN REPLICATION IN ROLE ticket_cashier PASSWORD :'typed';
CREATE ROLE kassa_bypassrls LOGIN BYPASSRLS IN ROLE ticket_admin PASSWORD :'typed';
CREATE ROLE kassa_expired LOGIN IN ROLE ticket_cashier PASSWORD :'typed' VALID UNTIL '2000-01-01';
SQL
chmod 644 "$WORK/wider_logins.sql"
printf 'sudo -u postgres psql -X -q -v ON_ERROR_STOP=1 -d dbwork -v typed=%q -f %q\n' "$TYPED" "$WORK/wider_logins.sql" \
    >"$WORK/wider_logins.sh"
run_on "${PRIMARY_OF[$GUIDE_PATH]}" "$WORK/wider_logins.sh" || die "the logins with wider rights were not made: $(cat "$WORK/wider_logins.sh.out")"

# A CA that signed none of the servers, for the test that a workstation refuses them.
openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=another CA" -keyout "$WORK/other-ca.key" \
    -out "$WORK/other-ca.crt" 2>/dev/null

export THEATRE_DEPLOY_PATH=$GUIDE_PATH THEATRE_DEPLOY_DB=dbwork THEATRE_DEPLOY_PORT=$PORT THEATRE_DEPLOY_BOUNCER_PORT=$BOUNCER_PORT
export THEATRE_DEPLOY_DB1=${ADDRESS[db1]} THEATRE_DEPLOY_DB2=${ADDRESS[db2]} THEATRE_DEPLOY_BOUNCER=${ADDRESS[pgbouncer]}
export THEATRE_DEPLOY_NOWHERE=$NET.9 THEATRE_DEPLOY_TYPED=$TYPED
export THEATRE_DEPLOY_CA=$WORK/files/theatre-ca.crt THEATRE_DEPLOY_OTHER_CA=$WORK/other-ca.crt
export THEATRE_DEPLOY_DESK_ENVIRONMENT=$WORK/desk/etc/environment.d/60-theatre.conf
# What only the superuser of the primary sees, through its socket, what the guide's blocks
# printed, and the server's log as the guide left it: the test looks there for passwords
# and hashes.
export THEATRE_DEPLOY_PSQL=$PG_BIN/psql THEATRE_DEPLOY_SOCKET=$WORK/${PRIMARY_OF[$GUIDE_PATH]}/run
export THEATRE_DEPLOY_BLOCKS=$WORK/blocks THEATRE_DEPLOY_SERVER_LOG=$WORK/${PRIMARY_OF[$GUIDE_PATH]}/log/postgresql-15-main.log
export THEATRE_DEPLOY_SERVER_LOG_SIZE=$GUIDE_LOG_SIZE
unset PGHOST PGPORT PGSSLMODE PGSSLROOTCERT PGTARGETSESSIONATTRS PGPASSWORD
"$BINARY" "$@"
