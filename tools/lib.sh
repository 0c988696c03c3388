# Shared helpers of tools/test.sh and tools/demo.sh; sourced, not run.

PG_BIN=/usr/lib/postgresql/15/bin

THEATRE_PACKAGES=(
    cmake ninja-build g++ pkg-config
    qt6-base-dev qt6-base-dev-tools libgl-dev qtkeychain-qt6-dev libsodium-dev libpq-dev nlohmann-json3-dev
    postgresql-15 postgresql-client-15 pgbouncer openssl
    dbus dbus-x11 gnome-keyring libsecret-tools
    xvfb xauth
    lintian desktop-file-utils
    fonts-noto-color-emoji
)

# The demo database, its office login and the sign-in hint that lists the demo accounts.
DEMO_DB=dbwork
DEMO_OFFICE_LOGIN=kassa
DEMO_LOGIN_HINT="Демо: admin@theatre.local / admin123 · cashier@theatre.local / cashier123 · buyer@theatre.local / buyer123"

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
    # The server package must not create or start the machine's default cluster.
    "${sudo[@]}" mkdir -p /etc/postgresql-common/createcluster.d
    echo 'create_main_cluster = false' | "${sudo[@]}" tee /etc/postgresql-common/createcluster.d/theatre-no-main.conf >/dev/null
    "${sudo[@]}" apt-get update -qq
    "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" >&2
}

# Runs a command as the owner of our private clusters: the postgres OS user when we are root.
as_pg_owner() {
    if [ "$(id -u)" -eq 0 ]; then
        runuser -u postgres -- "$@"
    else
        "$@"
    fi
}

random_secret() { head -c 24 /dev/urandom | base64 | tr -d '/+=' | head -c 24; }

port_in_use() { (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }

free_port() {
    local port
    for _ in $(seq 1 200); do
        port=$((20000 + RANDOM % 40000))
        port_in_use "$port" || { echo "$port"; return 0; }
    done
    die "no free TCP port found on 127.0.0.1"
}

# pg_init DATADIR SUPERUSER_PASSWORD: a new cluster whose superuser "postgres" signs in
# with a password over TCP; nobody else but the owner over the socket.
pg_init() {
    local datadir=$1 password=$2
    mkdir -p "$datadir"
    [ "$(id -u)" -eq 0 ] && chown postgres:postgres "$datadir"
    chmod 700 "$datadir"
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

# start_private_cluster PURPOSE: a throwaway folder ($WORK) holding a new cluster ($PGDATA_DIR)
# on a free loopback port ($PORT) with a made-up superuser password ($SUPERPASS) and one for
# the office login ($OFFICE_PASS); the cluster is stopped and the folder removed on exit.
start_private_cluster() {
    WORK=$(mktemp -d "/tmp/theatre-$1.XXXXXX")
    chmod 755 "$WORK"
    PGDATA_DIR=$WORK/pg
    trap 'pg_stop "$PGDATA_DIR"; rm -rf "$WORK"' EXIT
    PORT=$(free_port)
    SUPERPASS=$(random_secret)
    OFFICE_PASS=$(random_secret)
    say "starting PostgreSQL 15 on 127.0.0.1:$PORT"
    pg_init "$PGDATA_DIR" "$SUPERPASS"
    pg_start "$PGDATA_DIR" "$PORT"
}

# psql_super PORT SUPERPASS [psql args...]: psql as the superuser over TCP.
psql_super() {
    local port=$1 password=$2
    shift 2
    PGPASSWORD=$password psql -X -q -h 127.0.0.1 -p "$port" -U postgres -v ON_ERROR_STOP=1 "$@"
}

# create_theatre_db PORT SUPERPASS DBNAME [demo]: the schema, and the demo data when asked.
create_theatre_db() {
    local port=$1 password=$2 db=$3 content=${4:-}
    psql_super "$port" "$password" -d postgres -c "CREATE DATABASE \"$db\""
    psql_super "$port" "$password" -d "$db" -f "$THEATRE_ROOT/sql/schema.sql" >/dev/null
    if [ "$content" = demo ]; then
        psql_super "$port" "$password" -d "$db" -f "$THEATRE_ROOT/sql/demo_data.sql" >/dev/null
    fi
}

# create_login PORT SUPERPASS LOGIN PASSWORD GROUP: a login in one of the schema's group
# roles (ticket_office, ticket_cashier or ticket_admin).
create_login() {
    local port=$1 password=$2 login=$3 login_password=$4 group=$5
    psql_super "$port" "$password" -d postgres -v login="$login" -v password="$login_password" -v group="$group" \
        -f "$THEATRE_ROOT/sql/create_login.sql" >/dev/null
}

# create_office_login PORT SUPERPASS LOGIN PASSWORD: a login with the ticket office's rights.
create_office_login() { create_login "$@" ticket_office; }
