#!/usr/bin/env bash
# Builds the Debian packages with CPack: theatre_<version>_<arch>.deb, a Release build of the
# program alone (no tests, no sanitizers) installed under /usr, and beside it
# theatre-server_<version>_all.deb, the SQL scripts of the database server.
#   --build-dir DIR   the build folder (default: build-package); kept, so a rebuild is quick
#   --output-dir DIR  where the .deb files go (default: the repository's top folder)
# Prints the server package's path on the line before the last, the program's on the last.
set -euo pipefail

THEATRE_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
# shellcheck source=tools/lib.sh
source "$THEATRE_ROOT/tools/lib.sh"

BUILD=$THEATRE_ROOT/build-package
OUT=$THEATRE_ROOT
while [ $# -gt 0 ]; do
    case $1 in
        --build-dir) BUILD=${2:?--build-dir needs a folder}; shift 2 ;;
        --output-dir) OUT=${2:?--output-dir needs a folder}; shift 2 ;;
        -h | --help) sed -n '2,8s/^# \{0,1\}//p' "${BASH_SOURCE[0]}"; exit 0 ;;
        *) die "unknown option: $1 (known: --build-dir, --output-dir)" ;;
    esac
done
mkdir -p "$OUT"
OUT=$(cd "$OUT" && pwd)

ensure_packages

# Debian's usual hardening: fortified calls, stack protection, read-only relocations.
say "building the program (Release) in $BUILD"
cmake -S "$THEATRE_ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTHEATRE_TESTS=OFF \
    -DTHEATRE_SANITIZE=OFF -DCMAKE_INSTALL_PREFIX=/usr \
    "-DCMAKE_CXX_FLAGS=-D_FORTIFY_SOURCE=2 -fstack-protector-strong -fstack-clash-protection" \
    "-DCMAKE_EXE_LINKER_FLAGS=-Wl,-z,relro -Wl,-z,now" >/dev/null
cmake --build "$BUILD" --target theatre -j "$(nproc)"

say "packing"
# Files go in with the usual modes whatever the umask of the clone.
(umask 022 && cd "$BUILD" && cpack -G DEB -B "$OUT/.cpack-$$" >/dev/null)
debs=()
for name in theatre-server theatre; do
    deb=$(find "$OUT/.cpack-$$" -maxdepth 1 -name "${name}_*.deb" -print -quit)
    [ -n "$deb" ] || die "CPack made no package $name"
    mv -f "$deb" "$OUT/"
    debs+=("$OUT/$(basename "$deb")")
done
rm -rf "$OUT/.cpack-$$"
say "packages: ${debs[*]}"
printf '%s\n' "${debs[@]}"
