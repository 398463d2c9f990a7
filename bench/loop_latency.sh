#!/bin/sh
# Measures the shipped model process (the test partition) from outside: step start against its own
# tick beside cyclictest (package rt-tests) on the same core, alternated in rounds, host request-to-reply beside a bare
# server answering at its next tick, exec-to-first-step and SIGTERM-to-exit beside a bare timer process. Run as root
# for the real-time settings.
set -eu
usage() {
  cat <<'TEXT'
usage: bench/loop_latency.sh [BUILD_DIR] [SECONDS] [SECTION ...] [bench/loop_latency.py options ...]
  BUILD_DIR  the build folder, absolute or relative to the current directory (default: build beside
             the sources); it needs tavo_test_model, watchdog, lifecycle_reference, host_reply_reference
  SECONDS    seconds per round of a step measurement (default 10)
  SECTION    steps, replies, lifecycle (default: all three)
  measures the test partition from outside, each figure beside its reference in the same run (step start
  against cyclictest on the same core, host request-to-reply against a bare server, exec-to-first-step
  and SIGTERM-to-exit against a bare one-tick process), and prints the ratios; run as root
TEXT
}
case "${1:-}" in
  -h|--help) usage; exit 0 ;;
esac
here="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$here/build}"
seconds="${2:-10}"
[ $# -ge 2 ] && shift 2 || shift $#
build_abs="$(cd "$build" 2>/dev/null && pwd)" || { echo "bench/loop_latency.sh: no build folder $build" >&2; exit 1; }
build="$build_abs"
model="$build/tests/integration/tavo_test_model"
watchdog="$build/platform/watchdog/watchdog"
reference="$build/bench/lifecycle_reference"
reply_reference="$build/bench/host_reply_reference"
if [ ! -x "$model" ] || [ ! -x "$watchdog" ] || [ ! -x "$reference" ] || [ ! -x "$reply_reference" ]; then
  echo "tavo_test_model, watchdog, lifecycle_reference and host_reply_reference are not built in $build" \
       "(ninja -C $build tavo_test_model watchdog lifecycle_reference host_reply_reference)" >&2
  exit 1
fi
command -v cyclictest >/dev/null 2>&1 || echo "note: cyclictest not found; install rt-tests for the comparison" >&2
exec python3 "$here/bench/loop_latency.py" --model "$model" --watchdog "$watchdog" --reference "$reference" \
  --reply-reference "$reply_reference" --seconds "$seconds" "$@"
