#!/usr/bin/env bash
# Installs what is missing, builds, and runs the system's main job on this machine.
set -euo pipefail
cd "$(dirname "$0")"
source scripts/deps.sh
tavo_install_deps
BUILD_DIR=${TAVO_BUILD_DIR:-build}
cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$BUILD_DIR" -j "$(nproc)"
export TAVO_PUBLIC_IP=127.0.0.1
exec bash scripts/main-job.sh "$BUILD_DIR" "$@"
