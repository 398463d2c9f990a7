#!/usr/bin/env python3
"""A paused run keeps no time: a partition held off the processor for longer than the links' run
bound while the run is paused (a loaded machine; here a stop signal for 2.5 s) must not end the
run. Driven through the runner's interactive mode: run, pause, one step, the partition held, then
resumed: the run must resume where the step left it and end without a link fault.

Usage: grid_pause_stall_test.py --build DIR
"""
import argparse
import os
import re
import signal
import sys
import time

from grid_interactive_test import Session

HELD_S = 2.5  # more than twice the links' run bound (1 s), far within the paused bound


def held_run(build, node, single_step):
    """Failures of a run whose partition at `node` is held HELD_S s while paused (after one step)."""
    # The controller's own stall watch (a process stopped, no step) would end the run first.
    s = Session(build, ["--stall-timeout", "20"])
    try:
        paused, at = s.run_then_pause(0.5)
        pids = dict(p.split(":") for p in s.wait(r"pids: ([0-9: ]+)", 10).group(1).split())
        if single_step:
            s.send("step")
            time.sleep(0.3)
        victim = int(pids[str(node)])
        os.kill(victim, signal.SIGSTOP)
        time.sleep(HELD_S)
        try:
            os.kill(victim, signal.SIGCONT)
        except ProcessLookupError:
            try:
                s.wait(r"the run ended", 20, at)
            except AssertionError:
                pass
            faults = re.findall(r"^.*(?:no data from node|took no data|failure:).*$", s.text, re.M)
            return ["the run ended while paused, the held partition with it:\n  " + "\n  ".join(faults[:6])]
        time.sleep(0.5)
        s.send("resume")
        m = s.wait(r"master: RUN mode at step (\d+)$", 30, at)
        want = paused + (2 if single_step else 1)
        bad = []
        if int(m.group(1)) != want:
            bad.append("resumed at step %s, not %d" % (m.group(1), want))
        at = m.end()
        s.send("stop")
        at = s.wait(r"the run ended", 20, at).end()
        s.wait(r"nothing left behind|left behind:", 20, at)
        s.proc.stdin.close()
        s.proc.wait(30)
        faults = re.findall(r"^.*(?:no data from node|took no data|failure:).*$", s.text, re.M)
        if faults:
            bad.append("link faults while paused:\n  " + "\n  ".join(faults[:6]))
        if "nothing left behind" not in s.text:
            bad.append("left behind:\n" + s.text[-2000:])
        return bad
    except AssertionError as e:
        return [str(e)]
    finally:
        s.end()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", required=True)
    opts = ap.parse_args()
    bad = []
    # (what, the partition held, after one step from the pause)
    for what, node, single_step in [("a slave held after one step", 4, True), ("the master held in a pause", 1, False)]:
        bad += ["%s: %s" % (what, b) for b in held_run(opts.build, node, single_step)]
    for b in bad:
        print("grid pause stall: FAILED: %s" % b)
    if not bad:
        print("grid pause stall: a partition held %g s in a pause (and after one step) leaves the run paused, then resumed"
              % HELD_S)
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
