#!/usr/bin/env bash
# The main job as far as the system goes today (test partitions, until the grid model's partitions
# exist): one partition runs in real time on the software timer, first to its stop time on its own,
# then driven by the host console (pause, single steps, step-size change, execute, reset); then a
# master and two slaves started by the controller meet and run in lock-step over shared-memory links
# and again over UDP on loopback. Each run cleans up its shared memory and watchdog.
set -euo pipefail
build=$(cd "$1" && pwd)
here=$(cd "$(dirname "$0")/.." && pwd)
model="$build/tests/integration/tavo_test_model"
console="$build/platform/host_console/tavo_host_console"
watchdog="$build/platform/watchdog/watchdog"
linked="$build/tests/integration/tavo_link_test_model"
registry="$build/platform/controller/tavo_node_registry"
node="$build/platform/node/tavo_node"
session="$build/tests/integration/tavo_session_client"
for f in "$model" "$console" "$watchdog" "$linked" "$registry" "$node" "$session"; do
  [ -x "$f" ] || { echo "main job: missing $f (build first)"; exit 1; }
done
# The machine's node process comes first and goes last.
"$node" > "$build/tavo_node.log" 2>&1 &
node_pid=$!
trap 'kill "$node_pid" 2>/dev/null; wait "$node_pid" 2>/dev/null || true' EXIT
for _ in $(seq 100); do grep -q "TavoNode ready" "$build/tavo_node.log" 2>/dev/null && break; sleep 0.1; done
grep -q "TavoNode ready" "$build/tavo_node.log" || { echo "main job: the node did not start"; cat "$build/tavo_node.log"; exit 1; }
echo "main job: a session attaches to the node"
attached=$(echo quit | "$session" 2>&1) || true
grep -q "^SESSION 17511 " <<<"$attached" || { echo "main job: the session did not attach"; echo "$attached"; exit 1; }
run() {
  echo "main job: $2"
  TAVO_IT_VERBOSE=1 python3 "$here/tests/integration/model_process_test.py" "$1" \
    --model "$model" --console "$console" --watchdog "$watchdog"
}
run autorun_stop_time "partition in auto-run mode 2 (1 ms steps) until its stop time"
run console_pause "host console pauses the running partition"
run console_single_step "host console single-steps the paused partition"
run console_step_size "host console changes the step size"
run console_reset "host console resets the partition"
linked_run() {
  echo "main job: $3"
  TAVO_IT_VERBOSE=1 python3 "$here/tests/integration/links_meeting_test.py" "$1" "$2" \
    --controller "$here/platform/controller/tavo_controller.py" --registry "$registry" \
    --model "$linked" --console "$console" --watchdog "$watchdog"
}
linked_run together shm "master and two slaves meet, run, pause and stop together over shared memory"
linked_run together udp "the same over UDP links on loopback"
echo "main job: done"
