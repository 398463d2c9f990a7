#!/usr/bin/env bash
# Builds the libFuzzer targets (src/framework/fuzz/*_fuzz.cpp, src/network/fuzz/*_fuzz.cpp) in a clang build with the address
# sanitizer and coverage in every library, then runs each one for FUZZ_SECONDS (60) seconds.
# Usage: tools/run_fuzzers.sh [build-dir]   (default: build-fuzz beside the sources)
# Corpora and crash files stay in <build-dir>/fuzz-corpus/<name> and <build-dir>/fuzz-crashes.
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${1:-$ROOT/build-fuzz}
SECONDS_EACH=${FUZZ_SECONDS:-60}

if ! command -v clang++ >/dev/null 2>&1; then
    echo "clang++ not found: installing clang"
    SUDO=""
    if [ "$(id -u)" != 0 ]; then SUDO=sudo; fi
    $SUDO apt-get update
    $SUDO apt-get install -y clang
fi

cmake -S "$ROOT" -B "$BUILD" -G Ninja \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_FLAGS="-fsanitize=fuzzer-no-link,address -fno-omit-frame-pointer" \
    -DCMAKE_CXX_FLAGS="-fsanitize=fuzzer-no-link,address -fno-omit-frame-pointer" \
    -DCMAKE_SHARED_LINKER_FLAGS="-fsanitize=address" \
    -DTAVO_FUZZ=ON -DTAVO_BUILD_BENCHMARKS=OFF

FUZZERS=()
for source in "$ROOT"/src/framework/fuzz/*_fuzz.cpp "$ROOT"/src/network/fuzz/*_fuzz.cpp; do
    [ -e "$source" ] || continue
    FUZZERS+=("$(basename "$source" .cpp)")
done
if [ ${#FUZZERS[@]} -eq 0 ]; then
    echo "no fuzz targets found"
    exit 0
fi
ninja -C "$BUILD" -j "${TAVO_JOBS:-4}" "${FUZZERS[@]}"

mkdir -p "$BUILD/fuzz-crashes"
status=0
for name in "${FUZZERS[@]}"; do
    binary=$(find "$BUILD" -type f -name "$name" -perm -u+x | head -n 1)
    if [ -z "$binary" ]; then
        echo "$name: not built"
        status=1
        continue
    fi
    corpus="$BUILD/fuzz-corpus/$name"
    mkdir -p "$corpus"
    echo "== $name: ${SECONDS_EACH}s"
    if ! "$binary" -max_total_time="$SECONDS_EACH" -print_final_stats=1 \
        -artifact_prefix="$BUILD/fuzz-crashes/$name-" "$corpus"; then
        echo "$name: FAILED (see $BUILD/fuzz-crashes)"
        status=1
    fi
done
exit $status
