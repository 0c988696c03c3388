#!/usr/bin/env bash
# Builds the Debian package with tools/package.sh and checks what a workstation gets:
# lintian reports no error, every library the program links against comes from a declared
# dependency, the unpacked program answers --version with no display, and the desktop
# entry is valid and names an installed executable and icon, and the guide's scripts are there;
# and that installing it over version 1.0.0 keeps a workstation's profiles file and the
# passwords in its credential store (run inside a session with a keyring, as tools/test.sh does).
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

echo "--- installing over 1.0.0 keeps the profiles file and the stored passwords"
# The old package is this one repacked as 1.0.0: 1.0.0 had the same files and no
# maintainer scripts, and building it from the history would take a second Release build.
installed=$(dpkg-query -W -f '${db:Status-Status} ${Version}' theatre 2>/dev/null || true)
if [[ $installed == installed* ]]; then
    # Replacing and removing it would take the machine's own copy away.
    echo "theatre ${installed#installed } is installed on this machine: the upgrade is not tried here"
else
    dpkg-deb -R "$deb" "$WORK/old"
    sed -i 's/^Version: .*/Version: 1.0.0/' "$WORK/old/DEBIAN/control"
    dpkg-deb --root-owner-group -b "$WORK/old" "$WORK/theatre_1.0.0_amd64.deb" >/dev/null
    # apt waits for another install on the machine to finish, where dpkg alone would fail.
    apt_get() { apt-get -y -q --no-install-recommends -o DPkg::Lock::Timeout=300 "$@" >"$WORK/apt.log" 2>&1; }
    trap 'apt_get remove theatre || true; rm -rf "$WORK"' EXIT
    apt_get install "$WORK/theatre_1.0.0_amd64.deb" || fail "the 1.0.0 package does not install: $(tail -n 3 "$WORK/apt.log")"

    # A workstation's state as the program leaves it: the logins in the profiles file, each
    # password in the credential store under the program's service (QtKeychain's attributes).
    home=$WORK/home
    mkdir -p -m 700 "$home"
    profiles=$home/.theatre_db_profiles.json
    printf '[\n    {\n        "user": "kassa"\n    }\n]\n' >"$profiles"
    secret=$(head -c 12 /dev/urandom | base64)
    entry=(user kassa server theatre-ticket-office type plaintext)
    printf '%s' "$secret" | secret-tool store --label='theatre-ticket-office/kassa' "${entry[@]}" \
        || fail "the credential store refused the profile's password"
    before=$(sha256sum <"$profiles")

    HOME=$home apt_get install "$deb" || fail "the new package does not install over 1.0.0: $(tail -n 3 "$WORK/apt.log")"
    [ "$(dpkg-query -W -f '${Version}' theatre)" = "$expected" ] || fail "dpkg does not hold version $expected"
    grep -q "^theatre $expected " <<<"$(env -u DISPLAY -u WAYLAND_DISPLAY /usr/bin/theatre --version)" \
        || fail "the installed program is not version $expected"
    [ "$(sha256sum <"$profiles")" = "$before" ] || fail "the profiles file changed"
    [ "$(secret-tool lookup "${entry[@]}")" = "$secret" ] || fail "the stored password changed or went"
    secret-tool clear "${entry[@]}"
    apt_get remove theatre || fail "the package does not remove: $(tail -n 3 "$WORK/apt.log")"
fi

[ "$failures" -eq 0 ] || { echo "$failures check(s) failed" >&2; exit 1; }
echo "the package passes"
