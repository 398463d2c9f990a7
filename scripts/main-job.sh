#!/usr/bin/env bash
# The main job: the whole grid model on this machine (platform/controller/tavo_grid.py). The node
# process stand-in starts first; the controller stand-in starts the nine partition processes
# (master sm_14 at node 1, slaves lv1, lv2, lv3, lv4, lv6, lv7, lv8 at nodes 3-10, and a second
# copy of the lv2 program at node 7, which has no partition of its own); they meet, the host
# console of the master asks its acquisition group 1 for frames and executes to the stop time (past
# the switch at 1.5 s), the run stops, and a timing report per partition, the frames expected and
# received and the time of each phase are printed. A failed partition, a stuck run, a watchdog's
# report, the node process's end, a file that could not be written or missing frames fail the job
# with the cause printed; nothing of the run is left behind (unless TAVO_GRID_KEEP=1 keeps its folder).
# The runner is exec'd, so the job's pid is the runner's: killing it (SIGKILL too) ends every process
# of the run within seconds, each by its own stop; the killed runner's run folder stays until the
# next run, which removes it unless TAVO_GRID_KEEP=1 was set.
#
# Settings: TAVO_GRID_STOP_TIME (seconds, default 2.0), TAVO_GRID_MEDIUM (shm or udp),
# TAVO_GRID_MODE (2 real time, 1 or 4 as fast as possible), TAVO_GRID_KEEP (1 keeps the run
# folder), TAVO_GRID_PACING (seconds of wall clock per step in mode 2, the console's calc-step),
# TAVO_GRID_STALL_TIMEOUT (seconds without a step before the run fails), TAVO_GRID_TIMEOUT
# (the run's time limit; by default it follows the stop time), TAVO_GRID_INTERACTIVE (1: a prompt
# to drive the run), TAVO_GRID_MACHINES (a placement of the nodes on machines). Options given after the build folder go to tavo_grid.py as they are.
set -euo pipefail
# An on/off setting: unset, empty, 0, off, no or false is off; 1, on, yes or true is on; any other
# value is refused rather than taken as off.
flag() {
  local v=${!1:-}
  v=${v,,}
  case "$v" in
    ""|0|off|no|false) return 1 ;;
    1|on|yes|true) return 0 ;;
    *) printf 'main job: %s=%q: want 1, on, yes, true (or 0, off, no, false)\n' "$1" "${!1}" >&2; exit 2 ;;
  esac
}
usage() {
  cat <<'TEXT'
usage: main-job.sh BUILD_DIR [tavo_grid.py options ...]
  runs the whole grid model from the build folder BUILD_DIR (platform/controller/tavo_grid.py)
settings (environment):
  TAVO_GRID_STOP_TIME      seconds of model time (default 2.0, at least one step of 0.01 s)
  TAVO_GRID_MEDIUM         shm (default) or udp: the partitions' links
  TAVO_GRID_MODE           2 real time (default), 1 as fast as possible at real-time priority,
                           4 as fast as possible at normal priority
  TAVO_GRID_PACING         seconds of wall clock per step in mode 2 (the console's calc-step)
  TAVO_GRID_STALL_TIMEOUT  seconds without a step before the run fails (default 1.5)
  TAVO_GRID_TIMEOUT        the run's time limit, seconds (default 60 plus twice the stop time)
  TAVO_GRID_KEEP           1 keeps the run folder (on/off: 1, on, yes, true or 0, off, no, false)
  TAVO_GRID_INTERACTIVE    1 drives the run from a prompt (grid> )
  TAVO_GRID_MACHINES       a placement of the nodes on machines (a file; the run goes over UDP)
options after BUILD_DIR go to tavo_grid.py as they are (tavo_grid.py --help lists them)
TEXT
}
case "${1:-}" in
  -h|--help) usage; exit 0 ;;
esac
[ $# -ge 1 ] || { usage >&2; exit 2; }
keep=0; interactive=0
flag TAVO_GRID_KEEP && keep=1
flag TAVO_GRID_INTERACTIVE && interactive=1
build=$(cd "$1" 2>/dev/null && pwd) || { printf 'main job: no build folder %q\n' "$1" >&2; exit 1; }
shift
here=$(cd "$(dirname "$0")/.." && pwd)
for f in platform/node/tavo_node platform/host_console/tavo_host_console platform/controller/tavo_node_registry \
         platform/watchdog/watchdog; do
  [ -x "$build/$f" ] || { echo "main job: missing $build/$f (build first)"; exit 1; }
done
args=(--build "$build" --stop-time "${TAVO_GRID_STOP_TIME:-2.0}" --mode "${TAVO_GRID_MODE:-2}")
# Unnamed, the medium is the runner's: shm, or udp for a placement on machines.
[ -n "${TAVO_GRID_MEDIUM:-}" ] && args+=(--medium "$TAVO_GRID_MEDIUM")
[ -n "${TAVO_GRID_PACING:-}" ] && args+=(--pacing "$TAVO_GRID_PACING")
[ -n "${TAVO_GRID_STALL_TIMEOUT:-}" ] && args+=(--stall-timeout "$TAVO_GRID_STALL_TIMEOUT")
[ -n "${TAVO_GRID_TIMEOUT:-}" ] && args+=(--timeout "$TAVO_GRID_TIMEOUT")
[ -n "${TAVO_GRID_MACHINES:-}" ] && args+=(--machines "$TAVO_GRID_MACHINES")
[ $keep = 1 ] && args+=(--keep)
[ $interactive = 1 ] && args+=(--interactive)
exec python3 "$here/platform/controller/tavo_grid.py" "${args[@]}" "$@"
