#!/usr/bin/env bash
# Builds the libFuzzer targets of fuzz/ with clang in their own build folder and runs each one
# for a bounded time: tools/fuzz.sh [seconds-per-target] (default 60).
# Inputs that crash a target (or leak, hang or run out of memory) are copied into
# tests/fuzz/<target>/, where the normal test run replays them; the script then exits non-zero.
# THEATRE_FUZZ_BUILD_DIR picks another build folder (default: build-fuzz).
set -euo pipefail

THEATRE_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
# shellcheck source=tools/lib.sh
source "$THEATRE_ROOT/tools/lib.sh"

SECONDS_PER_TARGET=${1:-60}
[[ "$SECONDS_PER_TARGET" =~ ^[1-9][0-9]*$ ]] || die "seconds per target must be a positive whole number"
TARGETS=(profiles_file value_text csv_round_trip)

THEATRE_PACKAGES+=(clang-14 libclang-rt-14-dev)
ensure_packages

BUILD=${THEATRE_FUZZ_BUILD_DIR:-$THEATRE_ROOT/build-fuzz}
say "building the fuzz targets with clang in $BUILD"
cmake -S "$THEATRE_ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_CXX_COMPILER=clang++-14 -DTHEATRE_FUZZ=ON -DTHEATRE_TESTS=OFF >/dev/null
cmake --build "$BUILD" -j "$(nproc)" --target "${TARGETS[@]/#/fuzz_}"

export QT_QPA_PLATFORM=offscreen
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0
export LSAN_OPTIONS=suppressions=$THEATRE_ROOT/tests/lsan.supp:print_suppressions=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

failed=()
for target in "${TARGETS[@]}"; do
    kept=$THEATRE_ROOT/tests/fuzz/$target
    corpus=$BUILD/corpus/$target
    findings=$BUILD/findings/$target
    mkdir -p "$kept" "$corpus" "$findings"
    dict=()
    [ -f "$THEATRE_ROOT/fuzz/$target.dict" ] && dict=(-dict="$THEATRE_ROOT/fuzz/$target.dict")
    say "fuzzing $target for $SECONDS_PER_TARGET s"
    set +e
    "$BUILD/fuzz/fuzz_$target" -max_total_time="$SECONDS_PER_TARGET" -timeout=10 -rss_limit_mb=2048 \
        -print_final_stats=1 -artifact_prefix="$findings/" "${dict[@]}" "$corpus" "$kept"
    status=$?
    set -e
    found=0
    for input in "$findings"/*; do
        [ -f "$input" ] || continue
        cp "$input" "$kept/"
        rm "$input"
        say "kept $kept/$(basename "$input")"
        found=1
    done
    if [ "$status" -ne 0 ] || [ "$found" -ne 0 ]; then
        failed+=("$target")
    fi
done

if [ ${#failed[@]} -ne 0 ]; then
    say "findings in: ${failed[*]} (inputs kept under tests/fuzz/)"
    exit 1
fi
say "no findings"
