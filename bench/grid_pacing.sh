#!/bin/sh
# The grid at a fixed pacing (default 1 ms) beside the misses of a bare timer loop and of cyclictest
# (package rt-tests) with the grid's threads, cores, policy and priority, interleaved in rounds.
# Run alone on the machine (or in a mount and network namespace of its own with a fresh /dev/shm and its
# loopback up), as root for the real-time settings. Not run by ./test.sh (minutes of wall time).
set -eu
usage() {
  cat <<'TEXT'
usage: bench/grid_pacing.sh [BUILD_DIR] [SECONDS] [ROUNDS] [bench/grid_pacing.py options, e.g. --pacing 0.0005]
  BUILD_DIR  the build folder, absolute or relative to the current directory (default: build beside
             the sources); it needs the grid and bench/pacing_reference
  SECONDS    wall time of each run (default 60)
  ROUNDS     alternations of the grid and its references (default 3)
  runs the grid at a 1 ms pacing beside a bare timer loop and cyclictest with the grid's threads, cores,
  policy and priority, interleaved, and prints the grid's overruns over the periods the machine itself
  missed; run as root, alone on the machine (minutes)
TEXT
}
case "${1:-}" in
  -h|--help) usage; exit 0 ;;
esac
here="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$here/build}"
seconds="${2:-60}"
rounds="${3:-3}"
[ $# -ge 3 ] && shift 3 || shift $#
build_abs="$(cd "$build" 2>/dev/null && pwd)" || { echo "bench/grid_pacing.sh: no build folder $build" >&2; exit 1; }
build="$build_abs"
reference="$build/bench/pacing_reference"
if [ ! -x "$reference" ]; then
  echo "pacing_reference is not built in $build (cmake --build $build --target pacing_reference)" >&2
  exit 1
fi
command -v cyclictest >/dev/null 2>&1 || echo "note: cyclictest not found; install rt-tests for the second reference" >&2
exec python3 "$here/bench/grid_pacing.py" --build "$build" --reference "$reference" --seconds "$seconds" \
  --rounds "$rounds" "$@"
