#!/usr/bin/env bash
# Builds the Debian package theatre_<version>_<arch>.deb with CPack: a Release build of
# the program alone (no tests, no sanitizers) installed under /usr.
#   --build-dir DIR   the build folder (default: build-package); kept, so a rebuild is quick
#   --output-dir DIR  where the .deb goes (default: the repository's top folder)
# Prints the package's path on the last line.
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
        -h | --help) sed -n '2,7s/^# \{0,1\}//p' "${BASH_SOURCE[0]}"; exit 0 ;;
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
deb=$(find "$OUT/.cpack-$$" -maxdepth 1 -name 'theatre_*.deb' -print -quit)
[ -n "$deb" ] || die "CPack made no package"
mv -f "$deb" "$OUT/"
rm -rf "$OUT/.cpack-$$"
say "package: $OUT/$(basename "$deb")"
echo "$OUT/$(basename "$deb")"
