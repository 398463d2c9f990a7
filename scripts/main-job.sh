#!/usr/bin/env bash
# The main job: the whole grid model on this machine (platform/controller/tavo_grid.py). The node
# process stand-in starts first; the controller stand-in starts the nine partition processes
# (master sm_14 at node 1, slaves lv1, lv2, lv3, lv4, lv6, lv7, lv8 at nodes 3-10, and a second
# copy of the lv2 program at node 7, which has no partition of its own); they meet, the host
# console of the master asks its acquisition group 1 for frames and executes to the stop time (past
# the switch at 1.5 s), the run stops, a timing report per partition and the count of frames the
# console received are printed (none fails the job), and nothing of the run is left behind.
set -euo pipefail
build=$(cd "$1" && pwd)
here=$(cd "$(dirname "$0")/.." && pwd)
for f in platform/node/tavo_node platform/host_console/tavo_host_console platform/controller/tavo_node_registry \
         platform/watchdog/watchdog; do
  [ -x "$build/$f" ] || { echo "main job: missing $build/$f (build first)"; exit 1; }
done
exec python3 "$here/platform/controller/tavo_grid.py" --build "$build" --stop-time "${TAVO_GRID_STOP_TIME:-2.0}" \
     --medium "${TAVO_GRID_MEDIUM:-shm}"
