#!/usr/bin/env bash
# Builds the Debian package with tools/package.sh and checks what a workstation gets:
# lintian reports no error, every library the program links against comes from a declared
# dependency, the unpacked program answers --version with no display, and the desktop
# entry is valid and names an installed executable and icon, and the guide's scripts are there.
#   test_package.sh BUILD_DIR
set -euo pipefail

THEATRE_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
BUILD=${1:?usage: test_package.sh BUILD_DIR}
WORK=$(mktemp -d /tmp/theatre-package.XXXXXX)
trap 'rm -rf "$WORK"' EXIT
failures=0
fail() { printf 'FAIL: %s\n' "$*" >&2; failures=$((failures + 1)); }

deb=$("$THEATRE_ROOT/tools/package.sh" --build-dir "$BUILD" --output-dir "$WORK" | tail -n 1)
[ -f "$deb" ] || { echo "FAIL: no package was built" >&2; exit 1; }
echo "package: $(basename "$deb")"
dpkg-deb --info "$deb"

echo "--- lintian"
lintian --tag-display-limit 0 --display-info "$deb" | tee "$WORK/lintian.txt" || true
grep -q '^E: ' "$WORK/lintian.txt" && fail "lintian reports errors"

ROOT=$WORK/root
dpkg-deb -x "$deb" "$ROOT"
program=$ROOT/usr/bin/theatre
[ -x "$program" ] || fail "no executable at /usr/bin/theatre"

echo "--- dependencies"
depends=$(dpkg-deb --field "$deb" Depends | tr ',|' '\n\n' | sed 's/(.*)//; s/[[:space:]]//g')
for lib in $(readelf -d "$program" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p'); do
    # awk reads to the end: an early exit would break the pipe under pipefail.
    path=$(ldconfig -p | awk -v lib="$lib" '$1 == lib && /x86-64/ && !found {print $NF; found = 1}')
    [ -n "$path" ] || { fail "$lib: not found on this machine"; continue; }
    path=$(readlink -f "$path")
    owner=$(dpkg -S "$path" 2>/dev/null || dpkg -S "${path#/usr}" 2>/dev/null || true)
    owner=${owner%%:*}
    if [ -z "$owner" ]; then
        fail "$lib ($path) belongs to no package"
    elif ! grep -Fqx "$owner" <<<"$depends"; then
        fail "$lib comes from $owner, which the package does not depend on"
    else
        echo "$lib: $owner"
    fi
done

echo "--- theatre --version from the unpacked package, with no display"
version=$(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$program" --version) || fail "--version failed"
echo "$version"
expected=$(dpkg-deb --field "$deb" Version)
grep -q "^theatre $expected " <<<"$version" || fail "--version does not print the package version $expected"

echo "--- desktop entry"
desktop=$ROOT/usr/share/applications/theatre.desktop
desktop-file-validate "$desktop" || fail "desktop-file-validate refuses the desktop entry"
exec_name=$(sed -n 's/^Exec=\([^ ]*\).*/\1/p' "$desktop")
[ -x "$ROOT/usr/bin/$exec_name" ] || fail "Exec=$exec_name is not an installed program"
icon=$(sed -n 's/^Icon=//p' "$desktop")
for file in scalable/apps/$icon.svg 48x48/apps/$icon.png 256x256/apps/$icon.png; do
    [ -s "$ROOT/usr/share/icons/hicolor/$file" ] || fail "icon $file is missing"
done
# Every script of sql/, the upgrade's steps included, as the guide runs them from there.
while IFS= read -r file; do
    [ -s "$ROOT/usr/share/theatre/$file" ] || fail "/usr/share/theatre/$file is missing"
done < <(cd "$THEATRE_ROOT/sql" && find . -name '*.sql' -printf '%P\n')
for file in usr/share/doc/theatre/README.md usr/share/doc/theatre/deploy.md usr/share/doc/theatre/copyright; do
    [ -s "$ROOT/$file" ] || fail "/$file is missing"
done

[ "$failures" -eq 0 ] || { echo "$failures check(s) failed" >&2; exit 1; }
echo "the package passes"
