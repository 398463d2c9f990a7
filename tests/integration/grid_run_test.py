#!/usr/bin/env python3
"""The whole grid model from the outside, as ./run.sh runs it (platform/controller/tavo_grid.py):
nine partition processes started by the controller stand-in meet, run to the stop time past the
1.5 s switch and stop cleanly, with a complete timing report; or one partition is killed while
they run and the others must stop within 2 s with a clear message. Nothing of a run may be left.

The scenario udp makes the same run over UDP links, each partition a simulated machine of its own.

Usage: grid_run_test.py SCENARIO --build DIR      (SCENARIO: run, udp, kill_<node>)
"""
import argparse
import os
import re
import signal
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "platform", "controller"))
import tavo_grid  # noqa: E402
from tavo_procs import Failure, check  # noqa: E402

STOP_TIME = 2.0
TIMEOUT = 60.0


def partition_pid(run, node):
    """The pid of the partition process at `node`, from its command line (program, step, node)."""
    out = subprocess.run(["pgrep", "-af", os.path.join(run.dir, "node_%d" % node) + "/"], capture_output=True,
                         text=True).stdout
    for line in out.splitlines():
        words = line.split()
        if len(words) >= 4 and words[3] == str(node):
            return int(words[0])
    raise Failure("no process at node %d:\n%s" % (node, out))


def s_run(run):
    run.execute()
    code = run.wait_end(TIMEOUT)
    out = run.output()
    check(code == 0, "the controller reported a failure (%d):\n%s" % (code, out))
    rows = run.report()
    expected = int(round(STOP_TIME / tavo_grid.STEP))
    for r in rows:
        # Every partition ran to the stop time, past the switch at 1.5 s, and its steps were timed.
        check(r["steps"] == expected, "node %d ran %s steps, not %d:\n%s" % (r["node"], r["steps"], expected, out))
        check(r["samples"] >= expected - 2 and "median" in r and r["p99"] >= r["median"] > 0,
              "node %d: no timing of its steps: %s" % (r["node"], r))
    logs = {n: run.read(os.path.join(run.logs, "node_%d.log" % n)) for n, _, _ in tavo_grid.GRID}
    # The lv2 program at node 7 runs under a name of its own; the one at node 4 under its own name.
    check("Model 'zelnet_7_ss_lv2'" in logs[7] and "Model 'zelnet_4_ss_lv2'" in logs[4],
          "the two copies of the lv2 program:\n%s\n%s" % (logs[4][-2000:], logs[7][-2000:]))
    # Every slave stops on the master's stop; the master stops at its stop time.
    check("STOP asked by the model" in logs[1] or "Stop Simulation detected" in logs[1], "the master's stop:\n" + logs[1][-3000:])
    run.print_report(rows)


def s_kill(run, node):
    run.execute()
    # Running: every partition's ring of steps grows; give the run a moment past its start.
    time.sleep(0.5)
    victim = partition_pid(run, node)
    os.kill(victim, signal.SIGKILL)
    killed = time.monotonic()
    run.wait_end(TIMEOUT)
    out = run.controller_output()
    check(re.search(r"partition %d \(pid %d\) ended \(signal 9\); stopping the others" % (node, victim), out) is not None,
          "no clear message about the lost partition:\n" + run.output())
    m = re.search(r"the others stopped in ([0-9.]+) s", out)
    check(m is not None and float(m.group(1)) < 2.0, "the others did not stop within 2 s:\n" + out)
    check(time.monotonic() - killed < 15, "the controller took too long to finish")
    check("tavo_controller: done (1)" in out, "a lost partition must fail the run:\n" + out)


def s_udp(run):
    out = run.controller_output()
    check("medium udp" in out, "the run is not over UDP:\n" + out)
    # Nine machines: nine rates memories, each partition the boss of its own.
    check(len(run.instances()) == len(tavo_grid.GRID), "one instance per simulated machine:\n" + out)
    s_run(run)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("scenario")
    ap.add_argument("--build", required=True)
    opts = ap.parse_args()
    m = re.fullmatch(r"kill_(\d+)", opts.scenario)
    if opts.scenario not in ("run", "udp") and m is None:
        print("unknown scenario %s" % opts.scenario)
        return 2
    run = None
    try:
        # Normal priority: the run shares the machine with the rest of the suite.
        medium = "udp" if opts.scenario == "udp" else "shm"
        run = tavo_grid.met_run(opts.build, STOP_TIME, TIMEOUT, real_time=False, medium=medium)
        if m is not None:
            s_kill(run, int(m.group(1)))
        elif medium == "udp":
            s_udp(run)
        else:
            s_run(run)
        run.stop()
        left = run.pids()
        check(not left, "processes left: %s" % left)
        segs = run.leftovers()
        check(not segs, "segments left: %s" % segs)
        print("grid %s: passed" % opts.scenario)
        return 0
    except Failure as e:
        print("grid %s: FAILED: %s" % (opts.scenario, e))
        return 1
    finally:
        if run is not None:
            run.cleanup()


if __name__ == "__main__":
    sys.exit(main())
