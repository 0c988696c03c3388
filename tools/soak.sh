#!/usr/bin/env bash
# The long concurrency soak: several clients sell, edit, delete and add tickets at once
# against the private test cluster of tools/test.sh, then the database is checked.
# Usage: tools/soak.sh [seconds]   (default 60, at most 600)
set -euo pipefail
THEATRE_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
seconds=${1:-60}
case $seconds in
    '' | *[!0-9]*) echo "usage: $0 [seconds]" >&2; exit 2 ;;
esac
THEATRE_SOAK_SECONDS=$seconds exec "$THEATRE_ROOT/tools/test.sh" -R '^test_soak$' --verbose
