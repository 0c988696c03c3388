#!/usr/bin/env bash
# Builds the project with the sanitizers and runs every test through CTest against a
# private PostgreSQL 15 cluster and a session keyring, both thrown away at the end.
# Extra arguments go to ctest (for example: tools/test.sh -R gateway).
# THEATRE_BUILD_DIR picks another build folder (default: build-test).
set -euo pipefail

THEATRE_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
# shellcheck source=tools/lib.sh
source "$THEATRE_ROOT/tools/lib.sh"

ensure_packages

BUILD=${THEATRE_BUILD_DIR:-$THEATRE_ROOT/build-test}
say "building (Debug, AddressSanitizer, UndefinedBehaviorSanitizer) in $BUILD"
cmake -S "$THEATRE_ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTHEATRE_SANITIZE=ON >/dev/null
cmake --build "$BUILD" -j "$(nproc)"

# A second address, so that a test can see the client's address apart from the server's.
start_private_cluster test 127.0.0.1,127.0.0.2
create_theatre_db "$PORT" "$SUPERPASS" theatre_template
create_theatre_db "$PORT" "$SUPERPASS" theatre_demo_template demo
create_office_login "$PORT" "$SUPERPASS" kassa "$OFFICE_PASS"
CASHIER_PASS=$(random_secret)
ADMIN_PASS=$(random_secret)
create_login "$PORT" "$SUPERPASS" cashier1 "$CASHIER_PASS" ticket_cashier
create_login "$PORT" "$SUPERPASS" admin1 "$ADMIN_PASS" ticket_admin

export THEATRE_TEST_PGHOST=127.0.0.1 THEATRE_TEST_PGHOST_OTHER=127.0.0.2 THEATRE_TEST_PGPORT=$PORT
export THEATRE_TEST_PGSUPERUSER=postgres THEATRE_TEST_PGSUPERPASS=$SUPERPASS
export THEATRE_TEST_OFFICE_USER=kassa THEATRE_TEST_OFFICE_PASS=$OFFICE_PASS
export THEATRE_TEST_CASHIER_USER=cashier1 THEATRE_TEST_CASHIER_PASS=$CASHIER_PASS
export THEATRE_TEST_ADMIN_USER=admin1 THEATRE_TEST_ADMIN_PASS=$ADMIN_PASS
export THEATRE_TEST_TEMPLATE=theatre_template THEATRE_TEST_DEMO_TEMPLATE=theatre_demo_template
export THEATRE_TEST_BUILD_DIR=$BUILD

# A home of its own, so no test reads or writes the user's profiles or keyring.
export HOME=$WORK/home XDG_DATA_HOME=$WORK/home/.local/share XDG_CONFIG_HOME=$WORK/home/.config
export XDG_RUNTIME_DIR=$WORK/run
mkdir -p -m 700 "$HOME" "$XDG_RUNTIME_DIR"
unset DB_HOST DB_PORT DB_NAME LOGIN_HINT
export QT_QPA_PLATFORM=offscreen
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0
export LSAN_OPTIONS=suppressions=$THEATRE_ROOT/tests/lsan.supp:print_suppressions=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

say "starting a D-Bus session with an unlocked keyring"
set +e
dbus-run-session -- bash "$THEATRE_ROOT/tools/in_keyring_session.sh" "$BUILD" "$@"
status=$?
set -e
exit $status
