#!/usr/bin/env python3
"""The main job's runner as ./run.sh starts it (tavo_grid.py), broken from outside: a slave stopped
(SIGSTOP) for 3 s while the grid runs. The runner must end by itself within a bound, with status 1,
its own output naming the stopped partition or the stuck run in its final FAILED line, and nothing
of the run left.

Usage: grid_main_job_test.py --build DIR
"""
import argparse
import os
import re
import signal
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from grid_runner_process import RunnerProcess  # noqa: E402

VICTIM = 6


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", required=True)
    opts = ap.parse_args()
    out_path = os.path.join(opts.build, "grid_runs", "main_job_%d.out" % os.getpid())
    os.makedirs(os.path.dirname(out_path), exist_ok=True)
    with RunnerProcess(opts.build, out_path, 6) as run:
        try:
            run.wait_started(("RUN mode", "the partitions met"))
            m = re.search(r"pids: .*\b%d:(\d+)\b" % VICTIM, run.text())
            if m is None:
                raise AssertionError("no pid of node %d:\n%s" % (VICTIM, run.text()[-4000:]))
            victim = int(m.group(1))
            time.sleep(1.5)
            os.kill(victim, signal.SIGSTOP)
            stopped = time.monotonic()
            while run.proc.poll() is None and time.monotonic() - stopped < 3.0:
                time.sleep(0.05)
            try:
                os.kill(victim, signal.SIGCONT)
            except OSError:
                pass
            rc = run.wait_end(30, "the fault")
            took = time.monotonic() - stopped
            t = run.text()
            if rc != 1:
                raise AssertionError("the runner ended with status %d:\n%s" % (rc, t[-4000:]))
            final = run.final()
            cause = r"partition %d \(ss_lv4, pid %d\) is stopped|the run is stuck|no data from node %d|node %d \(ss_lv4\) took no data" % (VICTIM, victim, VICTIM, VICTIM)
            if not any(re.search(cause, l) for l in final):
                raise AssertionError("the final lines do not name the cause: %s\n%s" % (final, t[-4000:]))
            if "nothing left behind" not in t:
                raise AssertionError("left behind:\n" + t[-4000:])
            if took > 20:
                raise AssertionError("the runner took %.1f s to end" % took)
            print("grid main job: passed (%s)" % final[0])
            return 0
        except AssertionError as e:
            print("grid main job: FAILED: %s" % e)
            return 1


if __name__ == "__main__":
    sys.exit(main())
