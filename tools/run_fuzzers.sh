#!/usr/bin/env bash
# Builds the libFuzzer targets (every src/*/fuzz/*_fuzz.cpp and platform/*/fuzz/*_fuzz.cpp) in a
# clang build with the address sanitizer and coverage in every library, then runs each one for
# FUZZ_SECONDS (60) seconds, starting from its seed corpus kept beside it (fuzz/corpus/<name>/).
# An input that takes over FUZZ_TIMEOUT (10) seconds counts as a hang and fails the run. FUZZ_JOBS
# (1) fuzzers run at once, each with its log in <build-dir>/fuzz-logs/<name>.log.
# Usage: tools/run_fuzzers.sh [build-dir] [fuzzer ...]   (default: build-fuzz beside the sources, all)
# Working corpora and crash files stay in <build-dir>/fuzz-corpus/<name> and <build-dir>/fuzz-crashes;
# the seeds in the repository are only read.
set -euo pipefail

case "${1:-}" in
  -h|--help)
    cat <<'TEXT'
usage: tools/run_fuzzers.sh [BUILD_DIR] [FUZZER ...]
  BUILD_DIR  the fuzz build folder (default: build-fuzz beside the sources); made with clang, the
             address sanitizer and coverage (clang is installed when missing)
  FUZZER     the fuzzers to run, by name (every src/*/fuzz/*_fuzz.cpp and platform/*/fuzz/*_fuzz.cpp
             by default)
  each fuzzer runs from its seed corpus (fuzz/corpus/<name>/ beside it, only read) and its working
  corpus (BUILD_DIR/fuzz-corpus/<name>), its log in BUILD_DIR/fuzz-logs/<name>.log; a crash, a leak
  or a hang fails the run, its input saved in BUILD_DIR/fuzz-crashes/
  settings: FUZZ_SECONDS (60 per fuzzer), FUZZ_TIMEOUT (10: an input slower is a hang),
            FUZZ_JOBS (1 fuzzer at once), TAVO_JOBS (4 build jobs)
TEXT
    exit 0 ;;
esac
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${1:-$ROOT/build-fuzz}
shift || true
SECONDS_EACH=${FUZZ_SECONDS:-60}
TIMEOUT_EACH=${FUZZ_TIMEOUT:-10}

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
declare -A SEEDS
for source in "$ROOT"/src/*/fuzz/*_fuzz.cpp "$ROOT"/platform/*/fuzz/*_fuzz.cpp; do
    [ -e "$source" ] || continue
    name=$(basename "$source" .cpp)
    if [ $# -gt 0 ] && [[ " $* " != *" $name "* ]]; then continue; fi
    FUZZERS+=("$name")
    SEEDS[$name]="$(dirname "$source")/corpus/$name"
done
if [ $# -gt 0 ] && [ ${#FUZZERS[@]} -ne $# ]; then
    echo "unknown fuzzer among: $* (found: ${FUZZERS[*]:-none})"
    exit 1
fi
if [ ${#FUZZERS[@]} -eq 0 ]; then
    echo "no fuzz targets found"
    exit 0
fi
ninja -C "$BUILD" -j "${TAVO_JOBS:-4}" "${FUZZERS[@]}"

mkdir -p "$BUILD/fuzz-crashes" "$BUILD/fuzz-logs"

# One fuzzer's run; its output goes to fuzz-logs/<name>.log and its last lines to the terminal.
run_one() {
    local name=$1 binary corpus log
    binary=$(find "$BUILD" -type f -name "$name" -perm -u+x | head -n 1)
    if [ -z "$binary" ]; then
        echo "$name: not built"
        return 1
    fi
    corpus="$BUILD/fuzz-corpus/$name"
    log="$BUILD/fuzz-logs/$name.log"
    mkdir -p "$corpus"
    local seeds=()
    if [ -d "${SEEDS[$name]}" ]; then seeds=("${SEEDS[$name]}"); fi
    # libFuzzer's longest input is by default its largest seed: the MAT reader must also meet
    # compressed elements of a few megabytes.
    local max_len=()
    if [ "$name" = mat_decoder_fuzz ]; then max_len=(-max_len=4194304); fi
    echo "== $name: ${SECONDS_EACH}s, seeds: ${seeds[*]:-none}"
    # New inputs go to the first folder only: the seeds in the repository stay as they are.
    if ! "$binary" -max_total_time="$SECONDS_EACH" -timeout="$TIMEOUT_EACH" -print_final_stats=1 "${max_len[@]}" \
        -artifact_prefix="$BUILD/fuzz-crashes/$name-" "$corpus" "${seeds[@]}" >"$log" 2>&1; then
        tail -n 40 "$log"
        echo "$name: FAILED (see $log and $BUILD/fuzz-crashes)"
        return 1
    fi
    echo "$name: passed, $(awk '/stat::number_of_executed_units:/{print $2; exit}' "$log") runs"
}

# FUZZ_JOBS fuzzers run at once (default 1); each leaves its exit status beside its log, and the
# run fails if any of them failed.
JOBS_AT_ONCE=${FUZZ_JOBS:-1}
for name in "${FUZZERS[@]}"; do
    rm -f "$BUILD/fuzz-logs/$name.status"
    while [ "$(jobs -rp | wc -l)" -ge "$JOBS_AT_ONCE" ]; do sleep 1; done
    ( rc=0; run_one "$name" || rc=$?; echo "$rc" >"$BUILD/fuzz-logs/$name.status" ) &
done
wait
status=0
for name in "${FUZZERS[@]}"; do
    if [ "$(cat "$BUILD/fuzz-logs/$name.status" 2>/dev/null)" != 0 ]; then status=1; fi
done
exit $status
