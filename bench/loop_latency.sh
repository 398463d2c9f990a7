#!/bin/sh
# Measures the shipped model process (the test partition) from outside: step start against its own
# tick beside cyclictest (package rt-tests) on the same core, alternated in rounds, host request-to-reply beside a bare
# server answering at its next tick, exec-to-first-step and SIGTERM-to-exit beside a bare timer process. Run as root
# for the real-time settings.
# Usage: bench/loop_latency.sh [build dir, default build] [seconds per round of a step measurement, default 10]
#        [sections: steps replies lifecycle]
set -eu
build="${1:-build}"
seconds="${2:-10}"
[ $# -ge 2 ] && shift 2 || shift $#
here="$(cd "$(dirname "$0")/.." && pwd)"
model="$here/$build/tests/integration/tavo_test_model"
watchdog="$here/$build/platform/watchdog/watchdog"
reference="$here/$build/bench/lifecycle_reference"
reply_reference="$here/$build/bench/host_reply_reference"
if [ ! -x "$model" ] || [ ! -x "$watchdog" ] || [ ! -x "$reference" ] || [ ! -x "$reply_reference" ]; then
  echo "tavo_test_model, watchdog, lifecycle_reference and host_reply_reference are not built in $build" \
       "(ninja -C $build tavo_test_model watchdog lifecycle_reference host_reply_reference)" >&2
  exit 1
fi
command -v cyclictest >/dev/null 2>&1 || echo "note: cyclictest not found; install rt-tests for the comparison" >&2
exec python3 "$here/bench/loop_latency.py" --model "$model" --watchdog "$watchdog" --reference "$reference" \
  --reply-reference "$reply_reference" --seconds "$seconds" "$@"
