#!/usr/bin/env python3
"""The master's host console held up from outside (SIGSTOP, then SIGCONT) while the grid runs in
real time: the master's free-running acquisition group cannot wait for it and loses the samples of
the frames it could not send. The partition counts them itself and says them at its close-down, in
its own output, whatever the console's gap count makes of it.

Usage: grid_console_lag_test.py --build DIR
"""
import argparse
import os
import re
import signal
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "platform", "controller"))
import tavo_grid  # noqa: E402
from tavo_procs import Failure, check  # noqa: E402

STOP_TIME = 3.0
TIMEOUT = 60.0
# Many frames of the master's group (50 steps of 10 ms each), each of which waits for the console's
# ready; the grid runs in real time (mode 2), whose steps do not wait for the host.
HELD = 1.0
GAP = re.compile(r"samples group=%d first=\S+ count=\d+ gap=(\d+)" % tavo_grid.ACQ_GROUP)
LOST = re.compile(r"Acquisition group (\d+): (\d+) sample\(s\) lost between its frames: the host took them too late")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", required=True)
    opts = ap.parse_args()
    run = None
    try:
        run = tavo_grid.met_run(opts.build, STOP_TIME, TIMEOUT, real_time=False, medium="shm", echo=True,
                                extra_env=tavo_grid.ACQ_ENV)
        run.execute(acquire=True)
        time.sleep(0.5)
        log = os.path.join(run.logs, "console_1.log")
        console = [p for p in tavo_grid.run_processes(run.dir) if os.path.realpath("/proc/%d/fd/1" % p) == log]
        check(len(console) == 1, "the master's console is not found: %s" % console)
        os.kill(console[0], signal.SIGSTOP)
        try:
            time.sleep(HELD)
        finally:
            os.kill(console[0], signal.SIGCONT)
        try:
            run.wait_end(TIMEOUT)
        except Failure:
            pass  # the run's verdict on the console's gaps is not what is checked here
        said = LOST.findall(run.read(os.path.join(run.logs, "node_1.log")))
        check(len(said) >= 1 and all(int(n) > 0 for _, n in said),
              "the master does not say the samples its lagging host cost: %s\n%s" % (said, run.output()))
        check(len({g for g, _ in said}) == len(said), "a group's loss is said more than once: %s" % said)
        # The console, resumed long before the end, got every frame sent: its gaps are the same samples.
        gaps = sum(int(n) for n in GAP.findall(run.read(log)))
        check(dict(said).get(str(tavo_grid.ACQ_GROUP)) == str(gaps),
              "the master says %s, its console counted a gap of %d" % (said, gaps))
        run.stop()
        check(not run.pids(), "processes left: %s" % run.pids())
        check(not run.leftovers(), "segments left: %s" % run.leftovers())
        print("grid console_lag: passed (%s)" % said)
        return 0
    except Failure as e:
        print("grid console_lag: FAILED: %s" % e)
        return 1
    finally:
        if run is not None:
            run.cleanup()


if __name__ == "__main__":
    sys.exit(main())
