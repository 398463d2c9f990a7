#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test. Exits non-zero on any failure.
set -euo pipefail
case "${1:-}" in
  -h|--help)
    cat <<'TEXT'
usage: ./test.sh
  installs the missing Debian packages, builds in the folder TAVO_BUILD_DIR names (default build)
  and runs every test with ctest; exits non-zero on any failure
  settings: TAVO_BUILD_DIR (build), TAVO_JOBS (the processor count), TAVO_CMAKE_ARGS (more cmake
            options; a -DTAVO_SANITIZE= build runs the tests labelled timing alone, after the rest)
TEXT
    exit 0 ;;
esac
cd "$(dirname "$0")"
source scripts/deps.sh
tavo_install_deps

BUILD_DIR=${TAVO_BUILD_DIR:-build}
JOBS=${TAVO_JOBS:-$(nproc)}
cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo ${TAVO_CMAKE_ARGS:-} >/dev/null
cmake --build "$BUILD_DIR" -j "$JOBS"
export TAVO_PUBLIC_IP=127.0.0.1
cd "$BUILD_DIR"
if [[ "${TAVO_CMAKE_ARGS:-}" == *TAVO_SANITIZE=* ]]; then
  # Under a sanitizer the runs that judge their timing miss it beside other tests: they run alone.
  ctest -j "$JOBS" -LE timing --output-on-failure --timeout 600
  ctest -L timing --output-on-failure --timeout 600
else
  ctest -j "$JOBS" --output-on-failure --timeout 600
fi
