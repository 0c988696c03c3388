#!/usr/bin/env bash
# Builds the Debian packages with tools/package.sh and checks what a workstation and the
# database server get. Both: lintian reports no error. The program's: every library it
# links against comes from a declared dependency, the unpacked program answers --version
# with no display, the desktop entry is valid and names an installed executable and icon,
# and installing it over version 1.0.0 keeps a workstation's profiles file and the
# passwords in its credential store (run inside a session with a keyring, as tools/test.sh
# does). The server's: every SQL script and its documents are there, it depends on nothing
# of the program and on no server package, and installed with apt on a Debian 12 root of
# its own next to a running PostgreSQL 15 it changes none of that server's packages and
# leaves its postmaster running as it was (about a minute and a half, most of it making
# the root; THEATRE_DEBOOTSTRAP_CACHE, by default /var/cache/theatre-tests, keeps what
# debootstrap and apt fetched for the next run).
#   test_package.sh BUILD_DIR
set -euo pipefail

THEATRE_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
BUILD=${1:?usage: test_package.sh BUILD_DIR}
WORK=$(mktemp -d /tmp/theatre-package.XXXXXX)
# What to undo on exit, last first; the root's mounts go before anything is removed, and
# the removal stays on this file system whatever is left mounted.
undo=()
finish() {
    local i
    for ((i = ${#undo[@]} - 1; i >= 0; i--)); do eval "${undo[i]}" || true; done
    rm -rf --one-file-system "$WORK"
}
trap finish EXIT
failures=0
fail() { printf 'FAIL: %s\n' "$*" >&2; failures=$((failures + 1)); }

built=$("$THEATRE_ROOT/tools/package.sh" --build-dir "$BUILD" --output-dir "$WORK" | tail -n 2)
server_deb=$(head -n 1 <<<"$built")
deb=$(tail -n 1 <<<"$built")
[ -f "$deb" ] && [ -f "$server_deb" ] || { echo "FAIL: the packages were not built" >&2; exit 1; }
echo "packages: $(basename "$deb") $(basename "$server_deb")"
dpkg-deb --info "$deb"
dpkg-deb --info "$server_deb"

echo "--- lintian"
lintian --tag-display-limit 0 --display-info "$deb" "$server_deb" | tee "$WORK/lintian.txt" || true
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
# The scripts are the server package's alone, so that both install on one machine.
[ -e "$ROOT/usr/share/theatre" ] && fail "the program's package holds /usr/share/theatre, which is theatre-server's"
for file in usr/share/doc/theatre/README.md usr/share/doc/theatre/deploy.md usr/share/doc/theatre/copyright; do
    [ -s "$ROOT/$file" ] || fail "/$file is missing"
done

echo "--- installing over 1.0.0 keeps the profiles file and the stored passwords"
# The old package is this one repacked as 1.0.0: 1.0.0 had the same files (and the SQL
# scripts, which theatre-server takes over: see below) and no maintainer scripts, and
# building it from the history would take a second Release build.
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
    undo+=("apt_get remove theatre")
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

echo "--- theatre-server: what it holds and needs"
[ "$(dpkg-deb --field "$server_deb" Architecture)" = all ] || fail "theatre-server is not Architecture: all"
[ "$(dpkg-deb --field "$server_deb" Version)" = "$expected" ] || fail "theatre-server is not version $expected"
SERVER_FILES=$WORK/server-files
dpkg-deb -x "$server_deb" "$SERVER_FILES"
# Every script of sql/, the upgrade's steps included, as the guide runs them from there.
while IFS= read -r file; do
    cmp -s "$THEATRE_ROOT/sql/$file" "$SERVER_FILES/usr/share/theatre/$file" || fail "/usr/share/theatre/$file is missing or differs"
done < <(cd "$THEATRE_ROOT/sql" && find . -name '*.sql' -printf '%P\n')
for file in copyright changelog.gz NEWS.gz deploy.md; do
    [ -s "$SERVER_FILES/usr/share/doc/theatre-server/$file" ] || fail "/usr/share/doc/theatre-server/$file is missing"
done
[ -z "$(find "$SERVER_FILES" -path "$SERVER_FILES/usr/share" -prune -o ! -type d -print)" ] || fail "theatre-server holds files outside /usr/share"
# Of PostgreSQL, the client alone; nothing of the program's.
for dependency in $(dpkg-deb --field "$server_deb" Depends Pre-Depends Recommends | sed 's/^[A-Za-z-]*://; s/([^)]*)//g' | tr ',|' '\n\n'); do
    case $dependency in
        postgresql-client | postgresql-client-[0-9]*) echo "depends on $dependency" ;;
        *) fail "theatre-server depends on $dependency" ;;
    esac
done

echo "--- theatre-server installed on a Debian 12 root next to a running PostgreSQL 15"
CACHE=${THEATRE_DEBOOTSTRAP_CACHE:-/var/cache/theatre-tests}
# This machine's own Debian sources: the release, and its updates and security fixes.
read -r MIRROR <<<"$(apt-get indextargets --format '$(REPO_URI) $(RELEASE) $(COMPONENT)' 'Identifier: Packages' |
    awk '$2 == "bookworm" && $3 == "main" {print $1; exit}')"
UPDATES=$(apt-get indextargets --format '$(REPO_URI) $(RELEASE)' 'Identifier: Packages' |
    awk '$2 ~ /^bookworm-(updates|security)$/ {print "deb " $1 " " $2 " main"}' | sort -u)
[ -n "$MIRROR" ] || { fail "this machine's apt sources name no bookworm main: the root cannot be made"; MIRROR=; }
if [ -n "$MIRROR" ]; then
    ROOT=$WORK/debian12
    in_root() { chroot "$ROOT" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin DEBIAN_FRONTEND=noninteractive LC_ALL=C.UTF-8 "$@"; }
    mkdir -p "$CACHE"
    tarball=$CACHE/bookworm-minbase.tgz
    # A month-old tarball is made again, so that the base stays near the mirror's.
    find "$CACHE" -maxdepth 1 -name 'bookworm-minbase.tgz' -mtime +30 -delete
    started=$SECONDS
    if [ ! -s "$tarball" ]; then
        debootstrap --variant=minbase --make-tarball="$tarball.new" bookworm "$WORK/debootstrap" "$MIRROR" >"$WORK/debootstrap.log" 2>&1 &&
            mv "$tarball.new" "$tarball" || { rm -f "$tarball.new"; tail -n 5 "$WORK/debootstrap.log" >&2; }
    fi
    if [ -s "$tarball" ] && debootstrap --variant=minbase --unpack-tarball="$tarball" bookworm "$ROOT" "$MIRROR" >"$WORK/debootstrap.log" 2>&1; then
        echo "root made in $((SECONDS - started)) s"
        undo+=("umount '$ROOT/proc'" "umount '$ROOT/dev/shm'")
        mount -t proc proc "$ROOT/proc"
        mount -t tmpfs -o mode=1777 tmpfs "$ROOT/dev/shm"
        cp /etc/resolv.conf "$ROOT/etc/resolv.conf"
        # The release alone first, so that the server installed is older than its updates, as
        # on a server that has not been upgraded lately; no service starts by itself.
        printf 'deb %s bookworm main\n' "$MIRROR" >"$ROOT/etc/apt/sources.list"
        printf '#!/bin/sh\nexit 101\n' >"$ROOT/usr/sbin/policy-rc.d"
        chmod 755 "$ROOT/usr/sbin/policy-rc.d"
        mkdir -p "$CACHE/archives"
        cp "$CACHE"/archives/*.deb "$ROOT/var/cache/apt/archives/" 2>/dev/null || true
        in_root apt-get update -qq >"$WORK/root-apt.log" 2>&1 &&
            in_root apt-get install -y -q --no-install-recommends postgresql-15 >>"$WORK/root-apt.log" 2>&1 ||
            fail "postgresql-15 does not install in the root: $(tail -n 5 "$WORK/root-apt.log")"
        cp "$ROOT"/var/cache/apt/archives/*.deb "$CACHE/archives/" 2>/dev/null || true
        # Its own socket only: nothing of it on this machine's network.
        in_root sed -i "s/^#\?listen_addresses.*/listen_addresses = ''/" /etc/postgresql/15/main/postgresql.conf
        undo+=("in_root pg_ctlcluster 15 main stop")
        in_root pg_ctlcluster 15 main start || fail "the root's cluster does not start"
        echo "root with a running cluster in $((SECONDS - started)) s"
        { [ -n "$UPDATES" ] && printf '%s\n' "$UPDATES"; } >>"$ROOT/etc/apt/sources.list"
        in_root apt-get update -qq >>"$WORK/root-apt.log" 2>&1 || fail "apt-get update fails in the root"

        # What must not change: the server's packages and libpq, and the postmaster.
        server_state() {
            in_root dpkg-query -W -f '${Package} ${Version} ${db:Status-Status}\n' 'postgresql*' libpq5 | sort
        }
        postmaster_state() {
            local pid
            pid=$(head -n 1 "$ROOT/var/lib/postgresql/15/main/postmaster.pid" 2>/dev/null) || { echo none; return; }
            # The start time (field 22 of stat, after the command's name in parentheses) and the program.
            echo "$pid $(sed 's/.*) //' "/proc/$pid/stat" 2>/dev/null | cut -d ' ' -f 20) $(readlink "/proc/$pid/exe" 2>/dev/null)"
        }
        server_state >"$WORK/server.before"
        postmaster_state >"$WORK/postmaster.before"
        cat "$WORK/server.before"
        echo "postmaster: $(cat "$WORK/postmaster.before")"
        # The guide's earlier line, for comparison: it would upgrade the server under its feet.
        newer=$(in_root apt-get install -s -q postgresql-15 | grep '^Inst postgresql-15 ' || true)
        echo "apt-get install postgresql-15 would do: ${newer:-nothing, no newer version is offered}"

        # A server set up by 1.1.0's guide has the desktop package, which then held the scripts:
        # here a stand-in of it with those files alone.
        dpkg-deb -R "$server_deb" "$WORK/old-desktop"
        mv "$WORK/old-desktop/usr/share/doc/theatre-server" "$WORK/old-desktop/usr/share/doc/theatre"
        rm "$WORK/old-desktop/DEBIAN/md5sums"
        sed -i -e 's/^Package: .*/Package: theatre/' -e 's/^Version: .*/Version: 1.1.0/' \
            -e '/^\(Depends\|Breaks\|Replaces\|Source\):/d' "$WORK/old-desktop/DEBIAN/control"
        dpkg-deb --root-owner-group -b "$WORK/old-desktop" "$ROOT/tmp/theatre_1.1.0_all.deb" >/dev/null
        in_root dpkg -i /tmp/theatre_1.1.0_all.deb >"$WORK/old-desktop.log" 2>&1 ||
            fail "the stand-in of the 1.1.0 desktop package does not install: $(tail -n 3 "$WORK/old-desktop.log")"

        cp "$server_deb" "$ROOT/tmp/"
        if in_root sh -c "cd /tmp && apt-get install -y -q ./$(basename "$server_deb")" >"$WORK/server-apt.log" 2>&1; then
            grep -E '^(The following|  [a-z]|[0-9]+ upgraded)' "$WORK/server-apt.log"
        else
            fail "theatre-server does not install: $(tail -n 5 "$WORK/server-apt.log")"
        fi
        server_state >"$WORK/server.after"
        postmaster_state >"$WORK/postmaster.after"
        diff -u "$WORK/server.before" "$WORK/server.after" >&2 && echo "the server's packages are as they were" ||
            fail "installing theatre-server changed the server's packages"
        [ "$(cat "$WORK/postmaster.after")" = "$(cat "$WORK/postmaster.before")" ] &&
            [[ $(cat "$WORK/postmaster.after") != *deleted* ]] && kill -0 "$(cut -d ' ' -f 1 "$WORK/postmaster.after")" &&
            echo "the postmaster runs on as it was" ||
            fail "the postmaster changed: $(cat "$WORK/postmaster.before") -> $(cat "$WORK/postmaster.after")"
        [ "$(in_root dpkg-query -W -f '${db:Status-Status}' theatre-server)" = installed ] || fail "dpkg does not hold theatre-server installed"
        # It took the scripts over, and the old desktop package, which the server does not need, went.
        [ "$(in_root dpkg-query -S /usr/share/theatre/upgrade.sql)" = "theatre-server: /usr/share/theatre/upgrade.sql" ] ||
            fail "the scripts are not theatre-server's: $(in_root dpkg-query -S /usr/share/theatre/upgrade.sql)"
        [ "$(in_root dpkg-query -W -f '${db:Status-Status}' theatre 2>/dev/null)" = installed ] &&
            fail "the 1.1.0 desktop package is still installed beside theatre-server"
        # The scripts in place, run by the server's own psql on its own database.
        while IFS= read -r file; do
            cmp -s "$THEATRE_ROOT/sql/$file" "$ROOT/usr/share/theatre/$file" || fail "the root has no /usr/share/theatre/$file as in sql/"
        done < <(cd "$THEATRE_ROOT/sql" && find . -name '*.sql' -printf '%P\n')
        in_root runuser -u postgres -- createdb dbwork &&
            in_root runuser -u postgres -- psql -X -q -v ON_ERROR_STOP=1 -d dbwork -f /usr/share/theatre/upgrade.sql >/dev/null 2>"$WORK/root-upgrade.log" &&
            echo "upgrade.sql from the package makes the schema" || fail "upgrade.sql from the package fails: $(tail -n 3 "$WORK/root-upgrade.log")"
        in_root runuser -u postgres -- psql -v ON_ERROR_STOP=1 -d dbwork -f /usr/share/theatre/check.sql >"$WORK/root-check.out" 2>"$WORK/root-check.err" || true
        if [ -s "$WORK/root-check.out" ]; then sed 's/^/    check.sql: /' "$WORK/root-check.out"; else echo "check.sql from the package: nothing to mend"; fi
        grep -v 'ERROR:  things to mend, listed above: [0-9]*$' "$WORK/root-check.err" | grep -q . &&
            fail "check.sql from the package fails: $(cat "$WORK/root-check.err")"
        echo "theatre-server checked on the root in $((SECONDS - started)) s"
    else
        fail "debootstrap could not make a Debian 12 root from $MIRROR: $(tail -n 5 "$WORK/debootstrap.log")"
    fi
fi

[ "$failures" -eq 0 ] || { echo "$failures check(s) failed" >&2; exit 1; }
echo "the package passes"
