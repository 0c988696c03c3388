#!/usr/bin/env bash
# Runs inside dbus-run-session: unlocks a fresh login keyring, proves it answers, then runs ctest.
set -euo pipefail
BUILD=$1
shift
keyring_password=$(head -c 16 /dev/urandom | base64)
eval "$(printf '%s\n' "$keyring_password" | gnome-keyring-daemon --unlock --components=secrets)"
probe=$(head -c 8 /dev/urandom | base64)
printf '%s' "$probe" | secret-tool store --label='theatre test probe' theatre-probe yes \
    || { echo "ERROR: the session keyring refused a write" >&2; exit 1; }
[ "$(secret-tool lookup theatre-probe yes)" = "$probe" ] \
    || { echo "ERROR: the session keyring did not give the secret back" >&2; exit 1; }
secret-tool clear theatre-probe yes
# Four tests at a time unless told (THEATRE_TEST_JOBS, or -j among the arguments).
ctest --test-dir "$BUILD" --output-on-failure -j "${THEATRE_TEST_JOBS:-4}" "$@"
