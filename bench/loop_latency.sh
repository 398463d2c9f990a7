#!/bin/sh
# Measures the shipped model process (the test partition) from outside: step start against its own
# tick beside cyclictest (package rt-tests) on the same core, alternated in rounds, host request-to-reply beside a bare
# TCP round trip, exec-to-first-step and SIGTERM-to-exit. Run as root for the real-time settings.
# Usage: bench/loop_latency.sh [build dir, default build] [seconds per round of a step measurement, default 10]
#        [sections: steps replies lifecycle]
set -eu
build="${1:-build}"
seconds="${2:-10}"
[ $# -ge 2 ] && shift 2 || shift $#
here="$(cd "$(dirname "$0")/.." && pwd)"
model="$here/$build/tests/integration/tavo_test_model"
watchdog="$here/$build/platform/watchdog/watchdog"
if [ ! -x "$model" ] || [ ! -x "$watchdog" ]; then
  echo "tavo_test_model and watchdog are not built in $build (ninja -C $build tavo_test_model watchdog)" >&2
  exit 1
fi
command -v cyclictest >/dev/null 2>&1 || echo "note: cyclictest not found; install rt-tests for the comparison" >&2
exec python3 "$here/bench/loop_latency.py" --model "$model" --watchdog "$watchdog" --seconds "$seconds" "$@"
