#!/usr/bin/env python3
"""The controller stand-in's end of a run, with plain processes in place of partitions: once one
partition has ended well, the others end by themselves (their last frames and prints reach their
consoles), a later failure among them still fails the run, and one that does not end within the
grace is stopped."""
import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "platform", "controller"))
import tavo_controller  # noqa: E402


def controller(scripts):
    """A controller whose partitions at nodes 1, 2, ... run the shell scripts given."""
    ctl = tavo_controller.Controller.__new__(tavo_controller.Controller)
    ctl.nodes = list(range(1, len(scripts) + 1))
    ctl.parts = {}
    ctl.reported = set()
    for n, script in zip(ctl.nodes, scripts):
        p = tavo_controller.Partition(n, n == 1)
        p.program = ("ss_%d" % n, "/bin/sh")
        p.proc = subprocess.Popen(["/bin/sh", "-c", script])
        ctl.parts[n] = p
    return ctl


def main():
    bad = []
    # (the others' scripts, the run's result, each other's exit status, the longest the end may take)
    cases = [
        (["sleep 0.4; exit 0", "sleep 0.2; exit 0"], 0, [0, 0], 2.5),
        (["sleep 0.3; exit 3"], 1, [3], 2.5),
        (["trap '' TERM; exec sleep 30"], 1, [-9], 8.0),
        (["exec sleep 30"], 0, [-15], 5.0),
    ]
    # A short grace keeps the last two cases quick; the first two end well within it.
    tavo_controller.END_GRACE = 1.0
    for others, want, statuses, bound in cases:
        ctl = controller(["exit 0"] + others)
        first = ctl.parts[1].proc
        first.wait()
        t0 = time.monotonic()
        got = ctl.ended([1])
        took = time.monotonic() - t0
        codes = [ctl.parts[n].proc.returncode for n in ctl.nodes[1:]]
        if got != want or codes != statuses or took > bound:
            bad.append("%s: result %d (want %d), statuses %s (want %s), %.2f s" % (others, got, want, codes,
                                                                                  statuses, took))
        for p in ctl.parts.values():
            if p.proc.poll() is None:
                p.proc.kill()
                p.proc.wait()
    for b in bad:
        print("FAILED: %s" % b)
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
