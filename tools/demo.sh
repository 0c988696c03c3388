#!/usr/bin/env bash
# Builds the program and starts it on a demo database: a private PostgreSQL 15 cluster
# that is kept between runs (created and filled on the first run) and stopped again when
# the program exits.
#   --reset     throw the kept cluster, its passwords and the demo keyring away and start over
#   --headless  run on a virtual X display (xvfb-run) when there is no display
set -euo pipefail

THEATRE_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
# shellcheck source=tools/lib.sh
source "$THEATRE_ROOT/tools/lib.sh"

DEMO_PORT=55432
OFFICE_LOGIN=$DEMO_OFFICE_LOGIN
CASHIER_LOGIN=cashier1
ADMIN_LOGIN=admin1

reset=false
headless=false
for arg in "$@"; do
    case $arg in
        --reset) reset=true ;;
        --headless) headless=true ;;
        -h | --help)
            sed -n '2,6s/^# \{0,1\}//p' "${BASH_SOURCE[0]}"
            exit 0
            ;;
        *) die "unknown option: $arg (known: --reset, --headless)" ;;
    esac
done

# Before the long build: without a display the program cannot show its windows.
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && ! $headless; then
    die "there is no display (DISPLAY and WAYLAND_DISPLAY are empty), so the program's windows cannot be shown. Run it from a desktop session, or use tools/demo.sh --headless to run it on a virtual display."
fi

# First, as the state folder is shared with the postgres OS user that the package makes.
ensure_packages

STATE=/var/tmp/theatre-demo-$(id -u)
PGDATA_DIR=$STATE/pg

# /var/tmp is shared by everyone: use only a folder that is really ours. It holds the
# cluster, its passwords and the keyring, so nobody else may look inside (a folder that an
# older version left open to everyone is closed again).
if [ -e "$STATE" ] || [ -L "$STATE" ]; then
    { [ -d "$STATE" ] && [ ! -L "$STATE" ] && [ -O "$STATE" ]; } || die "$STATE is not a folder owned by you"
fi
private_dir "$STATE"

exec 9>"$STATE/lock"
flock -n 9 || die "another tools/demo.sh is running on $STATE"

# A server left running by an interrupted run would hold the port and the files.
pg_stop "$PGDATA_DIR" 9>&-

if $reset; then
    say "removing the demo cluster and its passwords in $STATE"
    find "$STATE" -mindepth 1 -maxdepth 1 ! -name lock -exec rm -rf {} +
fi

BUILD=$THEATRE_ROOT/build-release
say "building the program (Release) in $BUILD"
cmake -S "$THEATRE_ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTHEATRE_TESTS=OFF >/dev/null
cmake --build "$BUILD" --target theatre -j "$(nproc)"

# read_secret NAME: the secret kept in the state folder, made on first use.
read_secret() {
    local file=$STATE/$1
    if [ ! -s "$file" ]; then
        (umask 077 && random_secret >"$file")
    fi
    cat "$file"
}

# The port: the fixed one when free, else any free one; remembered for the next runs.
port=$(cat "$STATE/port" 2>/dev/null || true)
if [ -z "$port" ] || port_in_use "$port"; then
    port=$DEMO_PORT
    ! port_in_use "$port" || free_port port
    (umask 077 && echo "$port" >"$STATE/port")
fi

superuser_pass=$(read_secret superuser.pass)
office_pass=$(read_secret office.pass)
cashier_pass=$(read_secret cashier.pass)
admin_pass=$(read_secret admin.pass)

cleanup() { pg_stop "$PGDATA_DIR" 9>&-; }
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

if [ ! -f "$STATE/ready" ]; then
    # A first run that broke off half way leaves no usable cluster: begin it again.
    rm -rf "$PGDATA_DIR" "$PGDATA_DIR.initdb.log"
    say "creating the demo cluster in $PGDATA_DIR"
    pg_init "$PGDATA_DIR" "$superuser_pass"
    pg_start "$PGDATA_DIR" "$port" 9>&-
    say "creating the database $DEMO_DB with the demo data"
    create_theatre_db "$port" "$superuser_pass" "$DEMO_DB" demo
    create_office_login "$port" "$superuser_pass" "$OFFICE_LOGIN" "$office_pass"
    create_login "$port" "$superuser_pass" "$CASHIER_LOGIN" "$cashier_pass" ticket_cashier
    create_login "$port" "$superuser_pass" "$ADMIN_LOGIN" "$admin_pass" ticket_admin
    touch "$STATE/staff-logins" "$STATE/ready"
else
    say "starting the demo cluster in $PGDATA_DIR"
    pg_start "$PGDATA_DIR" "$port" 9>&-
fi

export DB_HOST=127.0.0.1 DB_PORT=$port DB_NAME=$DEMO_DB LOGIN_HINT=$DEMO_LOGIN_HINT

if [ -f "$STATE/staff-logins" ]; then
    staff_logins="
  or a person's own login, with only that group's rights on the server:
      cashier:        $CASHIER_LOGIN / $cashier_pass   (tickets, sales, reports)
      administrator:  $ADMIN_LOGIN / $admin_pass   (also adds, blocks and unblocks accounts)"
else
    # A cluster kept from a run before these logins existed has only the shared one.
    staff_logins="
  (tools/demo.sh --reset adds a cashier's and an administrator's own login)"
fi

cat >&2 <<EOF

  PostgreSQL is listening on 127.0.0.1:$port, database "$DEMO_DB".
  In the connection dialog enter the office's shared PostgreSQL login:
      login:    $OFFICE_LOGIN
      password: $office_pass$staff_logins
  Then sign in with a demo account:
      admin@theatre.local / admin123, cashier@theatre.local / cashier123, buyer@theatre.local / buyer123

EOF

# Qt and the keyring daemon want a private runtime folder; a session without one gets ours.
rm -rf "$STATE/run"
mkdir -m 700 "$STATE/run"
export XDG_RUNTIME_DIR=${XDG_RUNTIME_DIR:-$STATE/run}

launch=("$BUILD/app/theatre")
if $headless; then
    launch=(xvfb-run -a "${launch[@]}")
fi

has_secret_service() {
    [ -n "${DBUS_SESSION_BUS_ADDRESS:-}" ] || return 1
    dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
        org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null | grep -q 'boolean true'
}

set +e
if has_secret_service; then
    say "starting the program (passwords go to the desktop's credential store)"
    "${launch[@]}" 9>&-
else
    # No credential store on this session: a D-Bus session of our own with a GNOME keyring
    # kept in the state folder and unlocked by a password kept beside it. Only the daemon
    # sees the moved data folder; the program keeps the real HOME for its profiles file.
    say "starting the program in a D-Bus session with the demo keyring in $STATE/keyring"
    read_secret keyring.pass >/dev/null
    mkdir -p -m 700 "$STATE/keyring"
    chmod 700 "$STATE/keyring"
    dbus-run-session -- bash -c '
        keyring_env=$(XDG_DATA_HOME=$1 XDG_RUNTIME_DIR=$2 gnome-keyring-daemon --unlock --components=secrets <"$3") \
            || { echo "ERROR: the demo keyring could not be unlocked" >&2; exit 1; }
        eval "$keyring_env"
        shift 3
        exec "$@"' keyring-session "$STATE/keyring" "$STATE/run" "$STATE/keyring.pass" "${launch[@]}" 9>&-
fi
status=$?
set -e
say "the program ended with status $status; stopping the demo cluster (its data stay in $STATE)"
exit $status
