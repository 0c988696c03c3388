# Shared helpers of tools/test.sh and tools/demo.sh; sourced, not run.

PG_BIN=/usr/lib/postgresql/15/bin

THEATRE_PACKAGES=(
    cmake ninja-build g++ pkg-config
    qt6-base-dev qt6-base-dev-tools libgl-dev qtkeychain-qt6-dev libsodium-dev libpq-dev nlohmann-json3-dev
    postgresql-15 postgresql-client-15 pgbouncer pgbackrest openssl
    patroni etcd-server etcd-client haproxy nftables curl
    dbus dbus-x11 gnome-keyring libsecret-tools
    xvfb xauth
    lintian desktop-file-utils debootstrap
    fonts-noto-color-emoji
)

# The demo database, its office login and the sign-in hint that lists the demo accounts.
DEMO_DB=dbwork
DEMO_OFFICE_LOGIN=kassa
DEMO_LOGIN_HINT="Демо: admin@theatre.local / admin123 · cashier@theatre.local / cashier123 · buyer@theatre.local / buyer123"

# Where the server package looks for settings of the clusters it makes, and where Debian's
# maintainer scripts ask whether a service may start; tests point them elsewhere.
PG_CREATECLUSTER_DIR=${THEATRE_CREATECLUSTER_DIR:-/etc/postgresql-common/createcluster.d}
POLICY_RC=${THEATRE_POLICY_RC:-/usr/sbin/policy-rc.d}

say() { printf '==> %s\n' "$*" >&2; }
die() { printf 'ERROR: %s\n' "$*" >&2; exit 1; }

# Installs whatever of the project's Debian packages is missing.
ensure_packages() {
    local missing=() pkg
    for pkg in "${THEATRE_PACKAGES[@]}"; do
        dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed' || missing+=("$pkg")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    say "installing: ${missing[*]}"
    local sudo=()
    [ "$(id -u)" -eq 0 ] || sudo=(sudo)
    # The server package must not create or start the machine's default cluster, and the
    # setting that stops it must not outlive this install (it would stop later ones too):
    # it is removed however the install ends. A copy left by an older version goes as well.
    # No package may start its service either (etcd would listen on 2379, HAProxy and
    # PgBouncer on theirs): a policy-rc.d of our own denies it while we install, and the
    # units that systemd would start at the next boot are disabled. Tests run their own.
    (
        conf=$PG_CREATECLUSTER_DIR/theatre-no-main.conf
        policy=$POLICY_RC
        made_dir=false made_policy=false
        [ -d "$PG_CREATECLUSTER_DIR" ] || made_dir=true
        [ -e "$policy" ] || made_policy=true
        trap '"${sudo[@]}" rm -f "$conf"; ! $made_policy || "${sudo[@]}" rm -f "$policy"
              ! $made_dir || "${sudo[@]}" rmdir "$PG_CREATECLUSTER_DIR" 2>/dev/null || true' EXIT
        trap 'exit 130' INT
        trap 'exit 143' TERM
        "${sudo[@]}" mkdir -p "$PG_CREATECLUSTER_DIR"
        echo 'create_main_cluster = false' | "${sudo[@]}" tee "$conf" >/dev/null
        if $made_policy; then
            printf '#!/bin/sh\nexit 101\n' | "${sudo[@]}" tee "$policy" >/dev/null
            "${sudo[@]}" chmod 755 "$policy"
        fi
        "${sudo[@]}" apt-get update -qq
        "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" >&2 \
            || exit
        if [ -d /run/systemd/system ]; then
            for pkg in "${missing[@]}"; do
                case "$pkg" in
                etcd-server) "${sudo[@]}" systemctl disable --now etcd.service >&2 || true ;;
                haproxy | patroni | pgbouncer) "${sudo[@]}" systemctl disable --now "$pkg.service" >&2 || true ;;
                esac
            done
        fi
    )
}

# private_dir DIR: makes DIR readable by its owner alone. When we are root the postgres
# OS user runs the servers, so its group may pass through (not list) to what it owns inside.
private_dir() {
    local dir=$1
    mkdir -p -m 700 "$dir"
    chmod 700 "$dir"
    if [ "$(id -u)" -eq 0 ]; then
        getent group postgres >/dev/null || die "there is no postgres OS group: is postgresql-15 installed?"
        chgrp postgres "$dir"
        chmod 710 "$dir"
    fi
}

# private_work_dir PURPOSE: a new private folder under /tmp, printed.
private_work_dir() {
    local dir
    dir=$(mktemp -d "/tmp/theatre-$1.XXXXXX")
    private_dir "$dir"
    echo "$dir"
}

# Runs a command as the owner of our private clusters: the postgres OS user when we are root,
# from the root folder, since the caller's (a checkout in a private folder) may be closed to
# that user; every path given to it is absolute.
as_pg_owner() {
    if [ "$(id -u)" -eq 0 ]; then
        (cd / && runuser -u postgres -- "$@")
    else
        "$@"
    fi
}

random_secret() { head -c 24 /dev/urandom | base64 | tr -d '/+=' | head -c 24; }

# port_in_use PORT [ADDRESS]: whether something listens there (default 127.0.0.1).
port_in_use() { (exec 3<>"/dev/tcp/${2:-127.0.0.1}/$1") 2>/dev/null; }

# wait_for_port ADDRESS PORT LOG: until something listens there, for as long as a busy
# machine may take to start a server (THEATRE_PORT_WAIT_SECONDS, default 90); when
# nothing ever does, says so with the server's LOG and fails.
wait_for_port() {
    local address=$1 port=$2 log=$3
    local deadline=$((SECONDS + ${THEATRE_PORT_WAIT_SECONDS:-90}))
    until (exec 3<>"/dev/tcp/$address/$port") 2>/dev/null; do
        if [ "$SECONDS" -ge "$deadline" ]; then
            printf 'nothing listens on %s:%s; the log %s says:\n' "$address" "$port" "$log" >&2
            cat "$log" >&2 2>/dev/null
            return 1
        fi
        sleep 0.2
    done
}

# The ports that free_port hands out (THEATRE_PORT_RANGE, FIRST-LAST): below the range Linux
# takes the local ports of outgoing connections from (32768 and up), so no client holds one.
# Each is locked by a file of its own in PORT_LOCKS.
PORT_RANGE=${THEATRE_PORT_RANGE:-20000-32767}
PORT_LOCKS=/tmp/theatre-port-locks

# free_port VAR [ADDRESSES]: sets VAR to a port on which nothing listens on any of ADDRESSES
# (comma-separated, default 127.0.0.1), locked against every other free_port until this shell
# and what it starts (the server inherits the lock) have gone. Checking that a port is free
# and binding it later races with other runs; the lock closes that gap. With no VAR the port
# is printed instead, unlocked (the subshell of $(free_port) would drop the lock at once).
free_port() {
    local _var=${1:-} _addresses=${2:-127.0.0.1} _first=${PORT_RANGE%-*} _last=${PORT_RANGE#*-} _port _fd _address _busy
    if [ ! -d "$PORT_LOCKS" ]; then
        # Shared by every user who runs these tools, as /tmp is.
        mkdir -p "$PORT_LOCKS" 2>/dev/null && chmod 1777 "$PORT_LOCKS" 2>/dev/null
    fi
    for _ in $(seq 1 200); do
        _port=$((_first + (RANDOM * 32768 + RANDOM) % (_last - _first + 1)))
        [ -e "$PORT_LOCKS/$_port" ] || : >>"$PORT_LOCKS/$_port" 2>/dev/null
        { exec {_fd}<"$PORT_LOCKS/$_port"; } 2>/dev/null || continue
        if flock -n "$_fd"; then
            _busy=false
            for _address in ${_addresses//,/ }; do
                port_in_use "$_port" "$_address" && _busy=true
            done
            if ! $_busy; then
                [ -z "$_var" ] && { exec {_fd}<&-; echo "$_port"; return 0; }
                printf -v "$_var" '%s' "$_port"
                return 0
            fi
        fi
        exec {_fd}<&-
    done
    die "no free TCP port found in $PORT_RANGE on $_addresses"
}

# pg_init DATADIR SUPERUSER_PASSWORD: a new cluster whose superuser "postgres" signs in
# with a password over TCP; nobody else but the owner over the socket.
pg_init() {
    local datadir=$1 password=$2
    mkdir -p -m 700 "$datadir"
    chmod 700 "$datadir"
    [ "$(id -u)" -eq 0 ] && chown postgres:postgres "$datadir"
    local pwfile
    pwfile=$(mktemp)
    printf '%s\n' "$password" >"$pwfile"
    [ "$(id -u)" -eq 0 ] && chown postgres "$pwfile"
    as_pg_owner "$PG_BIN/initdb" -D "$datadir" -U postgres --pwfile="$pwfile" --auth-local=peer \
        --auth-host=scram-sha-256 --encoding=UTF8 --locale=C.UTF-8 >"$datadir.initdb.log" 2>&1 \
        || { cat "$datadir.initdb.log" >&2; rm -f "$pwfile"; die "initdb failed"; }
    rm -f "$pwfile"
}

# pg_start DATADIR PORT [ADDRESS]: listens on ADDRESS:PORT (default 127.0.0.1) and a socket in DATADIR.
pg_start() {
    local datadir=$1 port=$2 address=${3:-127.0.0.1}
    as_pg_owner "$PG_BIN/pg_ctl" -D "$datadir" -l "$datadir/server.log" -w -t 60 \
        -o "-p $port -k $datadir -c listen_addresses=$address" start >/dev/null \
        || { cat "$datadir/server.log" >&2 2>/dev/null; die "PostgreSQL did not start (port $port)"; }
}

pg_stop() {
    local datadir=$1
    [ -f "$datadir/postmaster.pid" ] || return 0
    as_pg_owner "$PG_BIN/pg_ctl" -D "$datadir" -m fast -w stop >/dev/null 2>&1 || true
}

# start_private_cluster PURPOSE [ADDRESSES]: a throwaway folder ($WORK) holding a new cluster
# ($PGDATA_DIR) on a free loopback port ($PORT) of ADDRESSES (default 127.0.0.1) with a made-up
# superuser password ($SUPERPASS) and one for the office login ($OFFICE_PASS); the cluster is
# stopped and the folder removed on exit.
start_private_cluster() {
    WORK=$(private_work_dir "$1")
    PGDATA_DIR=$WORK/pg
    trap 'pg_stop "$PGDATA_DIR"; rm -rf "$WORK"' EXIT
    free_port PORT "${2:-127.0.0.1}"
    SUPERPASS=$(random_secret)
    OFFICE_PASS=$(random_secret)
    say "starting PostgreSQL 15 on ${2:-127.0.0.1}:$PORT"
    pg_init "$PGDATA_DIR" "$SUPERPASS"
    pg_start "$PGDATA_DIR" "$PORT" "${2:-127.0.0.1}"
}

# psql_super PORT SUPERPASS [psql args...]: psql as the superuser over TCP, to 127.0.0.1
# or to THEATRE_PG_HOST.
psql_super() {
    local port=$1 password=$2
    shift 2
    PGPASSWORD=$password psql -X -q -h "${THEATRE_PG_HOST:-127.0.0.1}" -p "$port" -U postgres -v ON_ERROR_STOP=1 "$@"
}

# create_theatre_db PORT SUPERPASS DBNAME [demo]: the schema, and the demo data when asked.
create_theatre_db() {
    local port=$1 password=$2 db=$3 content=${4:-}
    psql_super "$port" "$password" -d postgres -c "CREATE DATABASE \"$db\""
    psql_super "$port" "$password" -d "$db" -f "$THEATRE_ROOT/sql/upgrade.sql" >/dev/null
    if [ "$content" = demo ]; then
        psql_super "$port" "$password" -d "$db" -f "$THEATRE_ROOT/sql/demo_data.sql" >/dev/null
    fi
}

# create_login PORT SUPERPASS LOGIN PASSWORD GROUP: a login in one of the schema's group
# roles (ticket_office, ticket_cashier or ticket_admin). The password goes to psql on its
# standard input (printf is a shell builtin, so no command line shows it); setsid takes
# the terminal away, else psql would ask on it instead of reading the input.
create_login() {
    local port=$1 password=$2 login=$3 login_password=$4 group=$5
    local errors
    errors=$(printf '%s\n%s\n' "$login_password" "$login_password" \
        | PGPASSWORD=$password setsid -w psql -X -q -h "${THEATRE_PG_HOST:-127.0.0.1}" -p "$port" -U postgres -d postgres \
            -v ON_ERROR_STOP=1 -v login="$login" -v group="$group" -f "$THEATRE_ROOT/sql/create_login.sql" 2>&1 >/dev/null) \
        || { printf '%s\n' "$errors" | grep -v '^Enter \(new password\|it again\)' >&2; return 1; }
}

# create_office_login PORT SUPERPASS LOGIN PASSWORD: a login with the ticket office's rights.
create_office_login() { create_login "$@" ticket_office; }
# make_test_certificates DIR: a CA (ca.crt) and its server certificate (server.crt,
# server.key) for localhost, 127.0.0.1 and 127.0.0.2, and an unrelated CA (wrong_ca.crt).
make_test_certificates() {
    local dir=$1 name
    private_dir "$dir"
    # The keys are made private before anything is written into them.
    local old_umask
    old_umask=$(umask)
    umask 077
    for name in ca wrong_ca; do
        openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=theatre test $name" \
            -keyout "$dir/$name.key" -out "$dir/$name.crt" 2>/dev/null || die "openssl: no $name"
    done
    openssl req -newkey rsa:2048 -nodes -subj "/CN=localhost" -keyout "$dir/server.key" \
        -out "$dir/server.csr" 2>/dev/null || die "openssl: no server request"
    printf 'subjectAltName=DNS:localhost,IP:127.0.0.1,IP:127.0.0.2\n' >"$dir/server.ext"
    openssl x509 -req -in "$dir/server.csr" -CA "$dir/ca.crt" -CAkey "$dir/ca.key" -CAcreateserial \
        -days 2 -extfile "$dir/server.ext" -out "$dir/server.crt" 2>/dev/null || die "openssl: no server certificate"
    umask "$old_umask"
    chmod 644 "$dir"/*.crt
}

# pg_enable_ssl DATADIR CERTDIR: TLS with CERTDIR's server certificate from the next start on.
pg_enable_ssl() {
    local datadir=$1 certdir=$2
    install -m 644 "$certdir/server.crt" "$datadir/"
    install -m 600 "$certdir/server.key" "$datadir/"
    [ "$(id -u)" -eq 0 ] && chown postgres:postgres "$datadir/server.crt" "$datadir/server.key"
    printf "ssl = on\nssl_cert_file = 'server.crt'\nssl_key_file = 'server.key'\n" >>"$datadir/postgresql.conf"
}

# What PgBouncer runs on a server session after every transaction (docs/deploy.md): all that
# DISCARD ALL does but DISCARD PLANS, so nothing a client set or left reaches the next one,
# and the server keeps its plans of the sale guard's and the audit trail's statements.
POOL_RESET='CLOSE ALL; SET SESSION AUTHORIZATION DEFAULT; RESET ALL; DEALLOCATE ALL; UNLISTEN *; SELECT pg_advisory_unlock_all(); DISCARD TEMP; DISCARD SEQUENCES'

# pgbouncer_start DIR PORT SERVER_PORT DBNAME LOGIN PASSWORD [NAME=VALUE...]: PgBouncer on
# 127.0.0.1:PORT in transaction pooling with one server connection to DBNAME ("*": to each
# database the client names) on 127.0.0.1:SERVER_PORT, set up as a ticket office needs it
# (see docs/deploy.md: each server session reset with POOL_RESET after every transaction),
# with each NAME=VALUE added to its settings (a later one of a name wins);
# listen_addr=ADDRESS listens on ADDRESS instead, server_host=ADDRESS sends to the server
# there. Its pid is in DIR/pgbouncer.pid.
pgbouncer_start() {
    local dir=$1 port=$2 server_port=$3 db=$4 login=$5 password=$6
    shift 6
    local address=127.0.0.1 server_host=127.0.0.1 extra=() setting
    for setting in "$@"; do
        case $setting in
            listen_addr=*) address=${setting#*=} ;;
            server_host=*) server_host=${setting#*=} ;;
            *) extra+=("${setting%%=*} = ${setting#*=}") ;;
        esac
    done
    local target="$db = host=$server_host port=$server_port dbname=$db"
    [ "$db" = '*' ] && target="* = host=$server_host port=$server_port"
    mkdir -p -m 700 "$dir"
    chmod 700 "$dir"
    # The user list holds a password: private from its first byte.
    (umask 077 && printf '"%s" "%s"\n' "$login" "$password" >"$dir/userlist.txt")
    cat >"$dir/pgbouncer.ini" <<INI
[databases]
$target

[pgbouncer]
listen_addr = $address
listen_port = $port
unix_socket_dir =
auth_type = scram-sha-256
auth_file = $dir/userlist.txt
pool_mode = transaction
default_pool_size = 1
max_db_connections = 1
max_client_conn = 20
ignore_startup_parameters = options,extra_float_digits
server_reset_query = $POOL_RESET
server_reset_query_always = 1
logfile = $dir/pgbouncer.log
pidfile = $dir/pgbouncer.pid
INI
    [ ${#extra[@]} -eq 0 ] || printf '%s\n' "${extra[@]}" >>"$dir/pgbouncer.ini"
    [ "$(id -u)" -eq 0 ] && chown -R postgres:postgres "$dir"
    as_pg_owner pgbouncer -d -q "$dir/pgbouncer.ini" || { cat "$dir/pgbouncer.log" >&2 2>/dev/null; die "PgBouncer did not start"; }
    wait_for_port "$address" "$port" "$dir/pgbouncer.log" || die "PgBouncer does not listen on $address:$port"
}

pgbouncer_stop() {
    local dir=$1
    [ -f "$dir/pgbouncer.pid" ] && kill "$(cat "$dir/pgbouncer.pid")" 2>/dev/null
    return 0
}
