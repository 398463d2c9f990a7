#!/usr/bin/env bash
# Installs what is missing, builds, and runs the system's main job on this machine.
# Usage: ./run.sh [--interactive] [tavo_grid.py options ...]   (settings: see scripts/main-job.sh --help)
set -euo pipefail
cd "$(dirname "$0")"
case "${1:-}" in
  -h|--help)
    echo "usage: ./run.sh [tavo_grid.py options ...]"
    echo "  installs the missing Debian packages, builds in the folder TAVO_BUILD_DIR names (default build) and runs the main job"
    echo "  (scripts/main-job.sh) with the options given; the main job's settings:"
    echo
    exec bash scripts/main-job.sh --help ;;
esac
source scripts/deps.sh
tavo_install_deps
BUILD_DIR=${TAVO_BUILD_DIR:-build}
cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$BUILD_DIR" -j "$(nproc)"
export TAVO_PUBLIC_IP=127.0.0.1
exec bash scripts/main-job.sh "$BUILD_DIR" "$@"
