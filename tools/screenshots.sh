#!/usr/bin/env bash
# Photographs every window and dialog of the program, filled from the demo data, on a
# virtual X display: a throwaway PostgreSQL cluster with the demo database, the gallery
# program (gallery/) run against it, and the pictures written to docs/screenshots/.
set -euo pipefail

THEATRE_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
# shellcheck source=tools/lib.sh
source "$THEATRE_ROOT/tools/lib.sh"

case ${1:-} in
    "") ;;
    -h | --help) sed -n '2,4s/^# \{0,1\}//p' "${BASH_SOURCE[0]}"; exit 0 ;;
    *) die "unknown option: $1" ;;
esac

ensure_packages

BUILD=$THEATRE_ROOT/build-release
say "building the gallery (Release) in $BUILD"
cmake -S "$THEATRE_ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTHEATRE_TESTS=OFF >/dev/null
cmake --build "$BUILD" --target theatre_gallery -j "$(nproc)"

start_private_cluster screenshots
create_theatre_db "$PORT" "$SUPERPASS" "$DEMO_DB" demo
create_office_login "$PORT" "$SUPERPASS" "$DEMO_OFFICE_LOGIN" "$OFFICE_PASS"

# A home of its own: the gallery writes its own profiles file there.
mkdir -m 700 "$WORK/home" "$WORK/run" "$WORK/shots"
say "photographing on a virtual display"
env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM -u DBUS_SESSION_BUS_ADDRESS \
    HOME="$WORK/home" XDG_RUNTIME_DIR="$WORK/run" \
    DB_HOST=127.0.0.1 DB_PORT="$PORT" DB_NAME="$DEMO_DB" LOGIN_HINT="$DEMO_LOGIN_HINT" \
    THEATRE_GALLERY_LOGIN="$DEMO_OFFICE_LOGIN" THEATRE_GALLERY_PASSWORD="$OFFICE_PASS" \
    dbus-run-session -- xvfb-run -a -s "-screen 0 1280x900x24" "$BUILD/gallery/theatre_gallery" "$WORK/shots" \
    | grep -v '^DB connect error' >&2

OUT=$THEATRE_ROOT/docs/screenshots
mkdir -p "$OUT"
rm -f "$OUT"/*.png
for shot in "$WORK"/shots/*.png; do
    if command -v pngquant >/dev/null; then
        pngquant --quality 70-95 --strip --force --output "$OUT/$(basename "$shot")" "$shot"
    elif command -v convert >/dev/null; then
        convert "$shot" -strip -define png:compression-level=9 "$OUT/$(basename "$shot")"
    else
        cp "$shot" "$OUT/"
    fi
done
say "$(find "$OUT" -name '*.png' | wc -l) pictures in $OUT ($(du -sh "$OUT" | cut -f1))"
