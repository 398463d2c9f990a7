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

STOP_TIME = 5.0
TIMEOUT = 60.0
# Many frames of the master's group (50 steps of 10 ms each), each of which waits for the console's
# ready; the grid runs in real time (mode 2), whose steps do not wait for the host. A loaded machine
# may hold the master itself off its processor through a hold: the console is then held again, as
# long as the run leaves room for a loss and the frame that tells it.
HELD = 1.0
HOLDS = 5
# The runner fails a run whose console stays stopped for its stall time: well past the hold, so
# that a loaded machine waking this test late from its hold does not end the run.
STALL = 4 * HELD
ROOM = 3 * tavo_grid.ACQ_SAMPLES
STEPS = int(round(STOP_TIME / tavo_grid.STEP))
SAMPLES = re.compile(r"samples group=%d first=(\S+) count=(\d+) gap=(\d+)" % tavo_grid.ACQ_GROUP)
LOST = re.compile(r"Acquisition group (\d+): (\d+) sample\(s\) lost between its frames: the host took them too late")


def accounts(run, log):
    """(first pass, count, gap) of each frame the console gave an account of."""
    return [(float(f), int(n), int(g)) for f, n, g in SAMPLES.findall(run.read(log))]


def run_over(run):
    return run.ctl.poll() is not None or tavo_grid.RUN_OVER.search(run.controller_output()) is not None


def hold_until_a_loss(run, pid, log):
    """Holds the console (SIGSTOP, then SIGCONT) until it has counted a gap in the frames that
    followed; fails when the run left no room for another hold."""
    for hold in range(1, HOLDS + 1):
        seen = len(accounts(run, log))
        os.kill(pid, signal.SIGSTOP)
        try:
            time.sleep(HELD)
        finally:
            os.kill(pid, signal.SIGCONT)
        # The frame sent before the console's ready was missed, then the one that tells the gap.
        run.wait_for("the frames after the hold", lambda: len(accounts(run, log)) >= seen + 2 or run_over(run),
                     TIMEOUT, alive=lambda: True)
        taken = accounts(run, log)
        if any(g > 0 for _, _, g in taken):
            return
        last = taken[-1] if taken else (0.0, 0, 0)
        check(not run_over(run) and last[0] + last[1] + ROOM <= STEPS,
              "the master lost no samples while its console was held %d time(s) for %g s: %s\n%s"
              % (hold, HELD, taken, run.output()))
    raise Failure("the master lost no samples in %d holds of its console of %g s:\n%s" % (HOLDS, HELD, run.output()))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", required=True)
    opts = ap.parse_args()
    run = None
    try:
        run = tavo_grid.met_run(opts.build, STOP_TIME, TIMEOUT, real_time=False, medium="shm", echo=True,
                                extra_env=tavo_grid.ACQ_ENV, stall_timeout=STALL)
        run.execute(acquire=True)
        log = os.path.join(run.logs, "console_1.log")
        console = [p for p in tavo_grid.run_processes(run.dir) if tavo_grid.writes_to(p, run.outputs["console_1.log"])]
        check(len(console) == 1, "the master's console is not found: %s" % console)
        # Held from a frame on: the gaps it counts are then between frames it took.
        run.wait_for("the console's first frame", lambda: accounts(run, log), TIMEOUT)
        hold_until_a_loss(run, console[0], log)
        try:
            run.wait_end(TIMEOUT)
        except Failure:
            pass  # the run's verdict on the console's gaps is not what is checked here
        said = LOST.findall(run.read(os.path.join(run.logs, "node_1.log")))
        check(len(said) >= 1 and all(int(n) > 0 for _, n in said),
              "the master does not say the samples its lagging host cost: %s\n%s" % (said, run.output()))
        check(len({g for g, _ in said}) == len(said), "a group's loss is said more than once: %s" % said)
        # The console, resumed long before the end, got every frame sent: its gaps are the same samples.
        gaps = sum(g for _, _, g in accounts(run, log))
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
