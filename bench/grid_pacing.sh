#!/bin/sh
# The grid at a fixed pacing (default 1 ms) beside the misses of a bare timer loop and of cyclictest
# (package rt-tests) with the grid's threads, cores, policy and priority, interleaved in rounds.
# Run under tavo-iso, as root for the real-time settings. Not run by ./test.sh (minutes of wall time).
# Usage: bench/grid_pacing.sh [build dir, default build] [seconds per run, default 60] [rounds, default 3]
#        [more options of bench/grid_pacing.py, e.g. --pacing 0.0005]
set -eu
build="${1:-build}"
seconds="${2:-60}"
rounds="${3:-3}"
[ $# -ge 3 ] && shift 3 || shift $#
here="$(cd "$(dirname "$0")/.." && pwd)"
reference="$build/bench/pacing_reference"
if [ ! -x "$reference" ]; then
  echo "pacing_reference is not built in $build (cmake --build $build --target pacing_reference)" >&2
  exit 1
fi
command -v cyclictest >/dev/null 2>&1 || echo "note: cyclictest not found; install rt-tests for the second reference" >&2
exec python3 "$here/bench/grid_pacing.py" --build "$build" --reference "$reference" --seconds "$seconds" \
  --rounds "$rounds" "$@"
