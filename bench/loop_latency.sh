#!/bin/sh
# Runs the execution-loop latency program beside cyclictest (package rt-tests).
# Usage: bench/loop_latency.sh [build dir, default build] [seconds per run, default 3]
set -eu
build="${1:-build}"
seconds="${2:-3}"
here="$(cd "$(dirname "$0")/.." && pwd)"
exe="$here/$build/bench/loop_latency"
if [ ! -x "$exe" ]; then
  echo "loop_latency is not built in $build (ninja -C $build loop_latency)" >&2
  exit 1
fi
command -v cyclictest >/dev/null 2>&1 || echo "note: cyclictest not found; install rt-tests for the comparison" >&2
exec "$exe" "$seconds"
